#!/usr/bin/python3
"""A minimal LSP client, the oracle for what a server announces and how fast it answers.

Usage: minimal_client.py ROOT [--options JSON] [--file F --repeat N --line L --character C] -- SERVER ARGS...
Prints one JSON object: {"capabilities": ..., "timings": {"documentSymbol": [...], "hover": [...]},
"symbols": the last documentSymbol answer} with the times in seconds.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import time
import urllib.parse


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--options")
    parser.add_argument("--file")
    parser.add_argument("--repeat", type=int, default=0)
    parser.add_argument("--line", type=int, default=0)
    parser.add_argument("--character", type=int, default=0)
    args = parser.parse_args(argv[:split])
    server = subprocess.Popen(argv[split + 1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, cwd=args.root)
    next_id = [0]

    def send(message):
        body = json.dumps(message).encode()
        server.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        server.stdin.flush()

    def read():
        length = 0
        while True:
            line = server.stdout.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode().partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        return json.loads(server.stdout.read(length))

    def request(method, params):
        next_id[0] += 1
        send({"jsonrpc": "2.0", "id": next_id[0], "method": method, "params": params})
        while True:
            message = read()
            if message.get("id") == next_id[0] and "method" not in message:
                return message.get("result")
            if "id" in message and "method" in message:  # a server request: answer as the client does
                items = (message.get("params") or {}).get("items")
                result = [None] * len(items) if message["method"] == "workspace/configuration" and items else None
                send({"jsonrpc": "2.0", "id": message["id"], "result": result})

    root_uri = "file://" + urllib.parse.quote(os.path.realpath(args.root))
    params = {"processId": os.getpid(), "rootUri": root_uri,
              "capabilities": {"general": {"positionEncodings": ["utf-16"]}, "window": {"workDoneProgress": True}},
              "workspaceFolders": [{"uri": root_uri, "name": pathlib.Path(args.root).name or "workspace"}],
              "clientInfo": {"name": "larkspindle-lsp", "version": "1.3.1"}}
    if args.options:
        params["initializationOptions"] = json.loads(args.options)
    result = request("initialize", params)
    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    timings = {"documentSymbol": [], "hover": []}
    symbols = None
    if args.file:
        path = os.path.realpath(args.file)
        uri = "file://" + urllib.parse.quote(path)
        text = pathlib.Path(path).read_text()
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
              "params": {"textDocument": {"uri": uri, "languageId": "c", "version": 1, "text": text}}})
        document = {"textDocument": {"uri": uri}}
        position = dict(document, position={"line": args.line, "character": args.character})
        for _ in range(args.repeat):
            start = time.perf_counter()
            symbols = request("textDocument/documentSymbol", document)
            timings["documentSymbol"].append(time.perf_counter() - start)
            start = time.perf_counter()
            request("textDocument/hover", position)
            timings["hover"].append(time.perf_counter() - start)
    request("shutdown", None)
    send({"jsonrpc": "2.0", "method": "exit"})
    try:
        server.wait(5)
    except subprocess.TimeoutExpired:
        server.kill()
    print(json.dumps({"capabilities": result["capabilities"], "timings": timings, "symbols": symbols}))


main()
