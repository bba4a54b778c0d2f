"""Runs one MCP start_analysis job to its end and prints the job as get_analysis_progress last showed it.

Usage: analysis_job.py PROGRAM DATABASE FOLDER
"""
import json
import subprocess
import sys
import time

program, database, folder = sys.argv[1:4]
server = subprocess.Popen([program, "-d", database, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def send(message):
    server.stdin.write(json.dumps({"jsonrpc": "2.0", **message}) + "\n")
    server.stdin.flush()


def answer(request_id):
    for line in server.stdout:
        message = json.loads(line)
        if message.get("id") == request_id:
            return message
    sys.exit("the server ended before answering request %d" % request_id)


def call(request_id, name, arguments):
    send({"id": request_id, "method": "tools/call", "params": {"name": name, "arguments": arguments}})
    return json.loads(answer(request_id)["result"]["content"][0]["text"])


send({"id": 0, "method": "initialize",
      "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
answer(0)
send({"method": "notifications/initialized"})
job = call(1, "start_analysis", {"path": folder})
request_id = 2
while True:
    job = call(request_id, "get_analysis_progress", {"job_id": job["job_id"], "wait": True, "timeout": 120})
    request_id += 1
    if job["status"] not in ("pending", "running"):
        break
    time.sleep(0.05)
server.stdin.close()
server.wait()
print(json.dumps(job))
