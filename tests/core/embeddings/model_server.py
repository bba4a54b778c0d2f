#!/usr/bin/python3
"""A loopback model host for the download tests: serves files from a folder over HTTP/1.0.

Prints its port on the first line of standard output, then appends each request's path to the
request log. Options shape the answers: --missing NAME answers 404 for that file, --redirect answers
every "/r/..." path with a 302 to the path without "/r", --no-length omits Content-Length, --delay S
sleeps before each body, --die-after N sends N body bytes of the first file of the run that is
longer than that, then exits without closing the answer properly.

Usage: model_server.py ROOT LOG [--missing NAME]... [--redirect] [--no-length] [--delay S] [--die-after N]
"""
import argparse
import http.server
import os
import sys
import time

args = argparse.ArgumentParser()
args.add_argument("root")
args.add_argument("log")
args.add_argument("--missing", action="append", default=[])
args.add_argument("--redirect", action="store_true")
args.add_argument("--no-length", action="store_true")
args.add_argument("--delay", type=float, default=0.0)
args.add_argument("--die-after", type=int, default=0)
options = args.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(options.log, "a") as log:
            log.write(self.path + "\n")
        if options.redirect and path.startswith("/r/"):
            self.send_response(302)
            self.send_header("Location", path[2:])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = path.lstrip("/")
        file = os.path.join(options.root, name)
        if name in options.missing or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        if not options.no_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        time.sleep(options.delay)
        if options.die_after and len(body) > options.die_after:
            self.wfile.write(body[: options.die_after])
            self.wfile.flush()
            os._exit(0)
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
