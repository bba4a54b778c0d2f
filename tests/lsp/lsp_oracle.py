#!/usr/bin/python3
"""An independent LSP client, the oracle for what a language server answers about a position.

Usage: lsp_oracle.py ROOT SCRIPT_JSON -- SERVER ARGS...
The script: {"open": [paths], "requests": [{"method": M, "file": F, "position": {...}, ...}]}.
Each request is sent with "textDocument" {"uri"} of its file, plus its other members as params. Prints
one JSON list, one entry per request: definition-style answers as {"locations": [{"file_path",
"range"}]} (links give their target selection range), anything else as the raw result. The
requests' times in seconds go to standard error as {"timings": [...]}.
"""
import json
import pathlib
import subprocess
import sys
import time
import urllib.parse

LOCATION_METHODS = {"textDocument/definition", "textDocument/typeDefinition", "textDocument/implementation",
                    "textDocument/references"}
LANGUAGES = {".c": "c", ".h": "c", ".py": "python", ".ts": "typescript", ".sh": "shellscript"}


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    root, script = argv[0], json.loads(argv[1])
    server = subprocess.Popen(argv[split + 1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, cwd=root)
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
            if "id" in message and "method" in message:  # a server request: answer it emptily
                items = (message.get("params") or {}).get("items")
                result = [None] * len(items) if message["method"] == "workspace/configuration" and items else None
                send({"jsonrpc": "2.0", "id": message["id"], "result": result})

    def uri(path):
        return pathlib.Path(path).resolve().as_uri()

    def path_of(text):
        return urllib.parse.unquote(text[len("file://"):]) if text.startswith("file://") else text

    def locations(result):
        if result is None:
            return []
        items = result if isinstance(result, list) else [result]
        out = []
        for item in items:
            if "targetUri" in item:
                out.append({"file_path": path_of(item["targetUri"]), "range": item["targetSelectionRange"]})
            else:
                out.append({"file_path": path_of(item["uri"]), "range": item["range"]})
        return {"locations": out}

    request("initialize", {"processId": None, "rootUri": pathlib.Path(root).resolve().as_uri(),
                           "capabilities": {}, "workspaceFolders": None})
    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    for path in script.get("open", []):
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": uri(path), "languageId": LANGUAGES.get(pathlib.Path(path).suffix, "plaintext"), "version": 1,
            "text": pathlib.Path(path).read_text()}}})
    answers, timings = [], []
    for item in script["requests"]:
        params = {key: value for key, value in item.items() if key not in ("method", "file")}
        params["textDocument"] = {"uri": uri(item["file"])}
        start = time.monotonic()
        result = request(item["method"], params)
        timings.append(time.monotonic() - start)
        answers.append(locations(result) if item["method"] in LOCATION_METHODS else result)
    request("shutdown", None)
    send({"jsonrpc": "2.0", "method": "exit"})
    server.wait(timeout=10)
    print(json.dumps(answers))
    print(json.dumps({"timings": timings}), file=sys.stderr)


if __name__ == "__main__":
    main()
