#!/usr/bin/python3
"""A loopback server for the installation tests: files of a folder over HTTP or HTTPS.

Prints its port on the first line of standard output and appends "METHOD PATH USER-AGENT" for each
request to the log ("-" when no User-Agent came). A folder answers with its index.json. Made-up
paths shape the answer:
  /status/N              status N with a small HTML body
  /announce/N            announces N body bytes, sends none and closes
  /stream/N              N zero bytes without a Content-Length
  /redirect/PATH         302 to /PATH

Usage: install_server.py ROOT LOG [--cert PEM --key PEM]
"""
import argparse
import http.server
import os
import ssl

args = argparse.ArgumentParser()
args.add_argument("root")
args.add_argument("log")
args.add_argument("--cert")
args.add_argument("--key")
options = args.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *_):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        path = self.path.split("?", 1)[0]
        with open(options.log, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("User-Agent", "-")))
        parts = path.strip("/").split("/")
        if parts[0] == "status":
            body = b"<html><body>status %s</body></html>\n" % parts[1].encode()
            self.send_response(int(parts[1]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return
        if parts[0] == "announce":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            return
        if parts[0] == "stream":
            self.send_response(200)
            self.end_headers()
            left, chunk = int(parts[1]), b"\0" * (1 << 20)
            while left > 0 and not head:
                piece = chunk[: min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            return
        if parts[0] == "redirect":
            self.send_response(302)
            self.send_header("Location", "/" + "/".join(parts[1:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.join(options.root, path.lstrip("/"))
        if os.path.isdir(file):
            file = os.path.join(file, "index.json")
        if not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        if file.endswith(".json"):
            self.send_header("Content-Type", "application/json")
        self.end_headers()
        if not head:
            self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if options.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
