#!/usr/bin/python3
"""A scripted language server for the cases real servers will not produce.

Usage: fake_server.py SCRIPT_JSON. The script's keys (all optional):
  log             file that receives every message read, one JSON text a line
  stderr_lines    number of lines "stderr line N" written to standard error at start
  stderr_invalid  write a line of invalid UTF-8 to standard error after those lines
  exit_at_start   exit with this status right after the standard-error lines
  initialize      "answer" (default), "silent", "null", or an error code to answer with
  content_modified  {method: n}: answer the first n requests of method with -32801
  silent_methods  methods that are never answered
  capabilities    the capabilities of the initialize answer
  after_initialized  actions run on "initialized", in order:
      {"notifications": n}   n "window/logMessage" notifications
      {"body_bytes": n}      one notification whose body is exactly n bytes
      {"request": {...}}     a server request (method, params) with id "srv-1"
      {"progress": ["begin", "end", ...], "pause": seconds}
  exit_status     status on "exit" (default 0); "ignore" keeps running
  initialize_delay  seconds to wait before answering "initialize"
  initialize_log  file (shared by several servers) that gets "begin" and "end" around that wait
  answers         {method: result}: the result of every request of method
  close_input_after  a method of answers: after answering it, standard input is closed and the
                  server stays (a server that no longer reads)
  publish         pushes sent on each didOpen and didChange, in order: {"diagnostics": [...]} with an
                  optional "uri" (default the document's) and "delay" (seconds before it); "{sync}" in
                  a text becomes the count of didOpen and didChange received so far
  publish_on      the notifications that get those pushes (default both): ["textDocument/didOpen"]
                  is a server that pushes nothing for a change
"""
import json
import os
import sys
import time

script = (json.loads(sys.argv[1]) if len(sys.argv) > 1 else None) or {}
stdin = sys.stdin.buffer
stdout = sys.stdout.buffer
log = open(script["log"], "a", encoding="utf-8") if "log" in script else None


def send(message):
    body = json.dumps(message, separators=(",", ":")).encode()
    stdout.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    stdout.flush()


def send_body(body):
    stdout.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    stdout.flush()


def read_message():
    length = None
    while True:
        line = stdin.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode().partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return json.loads(stdin.read(length))


def publish(document_uri, syncs):
    for push in script.get("publish", []):
        time.sleep(push.get("delay", 0))
        diagnostics = json.loads(json.dumps(push["diagnostics"]).replace("{sync}", str(syncs)))
        send({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
              "params": {"uri": push.get("uri", document_uri), "diagnostics": diagnostics}})


def run_actions():
    for action in script.get("after_initialized", []):
        if "notifications" in action:
            for i in range(action["notifications"]):
                send({"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 4, "message": str(i)}})
        if "body_bytes" in action:
            head = b'{"jsonrpc":"2.0","method":"x/big","params":"'
            tail = b'"}'
            send_body(head + b"a" * (action["body_bytes"] - len(head) - len(tail)) + tail)
        if "request" in action:
            send(dict(action["request"], jsonrpc="2.0", id="srv-1"))
        if "progress" in action:
            for kind in action["progress"]:
                send({"jsonrpc": "2.0", "method": "$/progress", "params": {"token": "t", "value": {"kind": kind}}})
                time.sleep(action.get("pause", 0))


for i in range(script.get("stderr_lines", 0)):
    sys.stderr.write("stderr line %d\n" % (i + 1))
if script.get("stderr_invalid"):
    sys.stderr.flush()
    sys.stderr.buffer.write(b"bad \xff\xfe line\n")
sys.stderr.flush()
if "exit_at_start" in script:
    sys.exit(script["exit_at_start"])

modified = dict(script.get("content_modified", {}))
syncs = 0
while True:
    message = read_message()
    if message is None:
        break
    if log:
        log.write(json.dumps(message) + "\n")
        log.flush()
    method = message.get("method")
    if "id" in message and method is None:
        continue  # an answer to our own request, logged above
    if method == "initialized":
        run_actions()
        continue
    if method == "exit":
        if script.get("exit_status") == "ignore":
            continue
        sys.exit(script.get("exit_status", 0))
    if method in ("textDocument/didOpen", "textDocument/didChange"):
        syncs += 1
        if method in script.get("publish_on", [method]):
            publish(message["params"]["textDocument"]["uri"], syncs)
        continue
    if "id" not in message or method in script.get("silent_methods", []):
        continue
    if modified.get(method, 0) > 0:
        modified[method] -= 1
        send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32801, "message": "content modified"}})
        continue
    if method in script.get("answers", {}):
        send({"jsonrpc": "2.0", "id": message["id"], "result": script["answers"][method]})
        if method == script.get("close_input_after"):
            os.close(0)
            time.sleep(60)
        continue
    if method == "initialize":
        if "initialize_log" in script:
            with open(script["initialize_log"], "a") as shared:
                shared.write("begin\n")
        time.sleep(script.get("initialize_delay", 0))
        if "initialize_log" in script:
            with open(script["initialize_log"], "a") as shared:
                shared.write("end\n")
        mode = script.get("initialize", "answer")
        if mode == "silent":
            continue
        if mode == "null":
            send({"jsonrpc": "2.0", "id": message["id"], "result": None})
        elif isinstance(mode, int):
            send({"jsonrpc": "2.0", "id": message["id"], "error": {"code": mode, "message": "refused"}})
        else:
            result = {"capabilities": script.get("capabilities", {}), "serverInfo": {"name": "fake"}}
            send({"jsonrpc": "2.0", "id": message["id"], "result": result})
        continue
    send({"jsonrpc": "2.0", "id": message["id"], "result": None})
