#!/usr/bin/python3
"""An independent LSP client, the oracle for what a language server answers about a position.

Usage: lsp_oracle.py ROOT SCRIPT_JSON -- SERVER ARGS...
The script: {"open": [paths], "requests": [{"method": M, "file": F, "position": {...}, ...}],
"wait_for_progress": seconds}. With "wait_for_progress" the client takes part in work-done progress and,
before the first request, waits until every progress the server began has ended, so a server's
background index is complete (giving up after that long, checked as each message arrives).
Each request is sent with "textDocument" {"uri"} of its file (when it names one), plus its other members
as params; a request with "item_from": [K, I] sends as its "item" the I-th element of the K-th answer (a
hierarchy walk from the items a prepare request gave), and when that answer has no such element it is
not sent and its answer is null. A request for "initialize" is not sent again: its
answer is the one the server gave at start. Prints one JSON list, one entry per request: definition-style
answers as {"locations": [{"file_path", "range"}]} (links give their target selection range), an error
answer as {"error": {"code", "message"}}, anything else as the raw result. The requests' times in seconds
go to standard error as {"timings": [...]}.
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


class Connection:
    """JSON-RPC over a server's standard streams, Content-Length framed."""

    def __init__(self, command, cwd):
        self.server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, cwd=cwd)
        self.last_id = 0

    def send(self, **message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.server.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.server.stdin.flush()

    def receive(self):
        headers = {}
        for line in iter(self.server.stdout.readline, b"\r\n"):
            if not line.strip():
                break
            key, _, value = line.decode().partition(":")
            headers[key.strip().lower()] = value.strip()
        return json.loads(self.server.stdout.read(int(headers.get("content-length", 0))))

    def answer_server_request(self, message):
        items = (message.get("params") or {}).get("items")
        wanted = message["method"] == "workspace/configuration" and items
        self.send(id=message["id"], result=[None] * len(items) if wanted else None)

    def request(self, method, params):
        self.last_id += 1
        self.send(id=self.last_id, method=method, params=params)
        while (message := self.receive()).get("id") != self.last_id or "method" in message:
            if "id" in message and "method" in message:  # a server request: answer it emptily
                self.answer_server_request(message)
        return {"error": message["error"]} if "error" in message else message.get("result")

    def wait_for_progress(self, seconds):
        """Reads messages until the progress begun by the server has all ended, or `seconds` pass."""
        deadline = time.monotonic() + seconds
        active, seen = set(), False
        while time.monotonic() < deadline and (active or not seen):
            message = self.receive()
            if "id" in message and "method" in message:
                self.answer_server_request(message)
            elif message.get("method") == "$/progress":
                token, kind = message["params"]["token"], message["params"]["value"].get("kind")
                if kind == "begin":
                    active.add(token)
                    seen = True
                elif kind == "end":
                    active.discard(token)


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    root, script = argv[0], json.loads(argv[1])
    connection = Connection(argv[split + 1:], root)

    def uri(path):
        return pathlib.Path(path).resolve().as_uri()

    def path_of(text):
        return urllib.parse.unquote(text[len("file://"):]) if text.startswith("file://") else text

    def locations(result):
        if result is None:
            return []
        if "error" in result:
            return result
        items = result if isinstance(result, list) else [result]
        out = []
        for item in items:
            if "targetUri" in item:
                out.append({"file_path": path_of(item["targetUri"]), "range": item["targetSelectionRange"]})
            else:
                out.append({"file_path": path_of(item["uri"]), "range": item["range"]})
        return {"locations": out}

    waiting = script.get("wait_for_progress")
    capabilities = {"window": {"workDoneProgress": True}} if waiting else {}
    initialized = connection.request("initialize", {
        "processId": None, "rootUri": pathlib.Path(root).resolve().as_uri(), "capabilities": capabilities,
        "workspaceFolders": None})
    connection.send(method="initialized", params={})
    for path in script.get("open", []):
        connection.send(method="textDocument/didOpen", params={"textDocument": {
            "uri": uri(path), "languageId": LANGUAGES.get(pathlib.Path(path).suffix, "plaintext"), "version": 1,
            "text": pathlib.Path(path).read_text()}})
    if waiting:
        connection.wait_for_progress(waiting)
    answers, timings = [], []
    for item in script["requests"]:
        params = {key: value for key, value in item.items() if key not in ("method", "file", "item_from")}
        if "file" in item:
            params["textDocument"] = {"uri": uri(item["file"])}
        if "item_from" in item:
            answer, index = item["item_from"]
            given = answers[answer] if isinstance(answers[answer], list) else []
            params["item"] = given[index] if index < len(given) else None
        start = time.monotonic()
        if item["method"] == "initialize":
            result = initialized
        elif "item_from" in item and params["item"] is None:
            result = None
        else:
            result = connection.request(item["method"], params)
        timings.append(time.monotonic() - start)
        answers.append(locations(result) if item["method"] in LOCATION_METHODS else result)
    connection.request("shutdown", None)
    connection.send(method="exit")
    connection.server.wait(timeout=10)
    print(json.dumps(answers))
    print(json.dumps({"timings": timings}), file=sys.stderr)


if __name__ == "__main__":
    main()
