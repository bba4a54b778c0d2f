"""A long MCP session: mixed calls of 23 core tools over stdio, a background analysis every 2,000
calls, and the server's resident memory (VmRSS) after each step. A session's memory must level
off: what a call leaves behind (results, caches, statements) must be bounded, not grow with the
number of calls. Each tool is paced to the rate limiter's 10 calls a second.
Usage: python3 bench/mcp_soak.py BUILD_DIR [STEPS] (STEPS: call counts, default 5000,15000,30000)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
steps = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "5000,15000,30000").split(",")]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
work = tempfile.mkdtemp(prefix="larkspindle-soak-")
tree = os.path.join(work, "semver")
shutil.copytree(os.path.join(root, "third_party/node_modules/semver"), tree)
closed = "http://127.0.0.1:9/model"
env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"), LARKSPINDLE_HF_BASE_URL=closed,
           LARKSPINDLE_MODEL_MIRROR_URL=closed)
# The server's workspace is its working folder: the tree it scans and reads lies inside it.
server = subprocess.Popen([os.path.join(build, "larkspindle"), "-d", os.path.join(work, "index.db"), "mcp"], cwd=work,
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
next_id = 0


def request(method, params=None):
    global next_id
    next_id += 1
    server.stdin.write((json.dumps({"jsonrpc": "2.0", "id": next_id, "method": method, "params": params or {}}) +
                        "\n").encode())
    server.stdin.flush()
    while True:
        line = server.stdout.readline()
        if not line:
            raise SystemExit("the server ended")
        answer = json.loads(line)
        if answer.get("id") == next_id:
            return answer


def call(name, arguments):
    return request("tools/call", {"name": name, "arguments": arguments})


def rss_mib():
    with open(f"/proc/{server.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


names = ["satisfies", "Range", "compare", "parse", "SemVer", "coerce", "valid", "inc"]
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs if f.endswith(".js"))
tools = [
    ("search_entities", lambda i: {"query": names[i % 8]}),
    ("search_functions", lambda i: {"query": names[i % 8]}),
    ("search_classes", lambda i: {"query": names[i % 8]}),
    ("fuzzy_search", lambda i: {"query": names[i % 8][:-1]}),
    ("get_entity_details", lambda i: {"entity_type": "function", "name": names[i % 8]}),
    ("get_relationships", lambda i: {"entity_name": names[i % 8]}),
    ("get_statistics", lambda i: {}),
    ("health_check", lambda i: {}),
    ("list_analysis_jobs", lambda i: {"limit": 5}),
    ("describe_file", lambda i: {"file_path": files[i % len(files)]}),
    ("get_file_context", lambda i: {"file_path": files[i % len(files)], "context_lines": 3}),
    ("validate_file_edit", lambda i: {"file_path": files[i % len(files)], "original_content": "x"}),
    ("describe_modification", lambda i: {"file_path": files[i % len(files)], "original_content": "a\nb\n",
                                         "modified_content": f"a\nc{i}\n"}),
    ("query_with_context", lambda i: {"query": names[i % 8]}),
    ("add_context_note", lambda i: {"note_type": "observation", "title": f"note {i}",
                                    "content": f"{names[i % 8]} seen in call {i}", "tags": ["soak"]}),
    ("search_context", lambda i: {"query": names[i % 8], "search_type": "keyword"}),
    ("get_related_context", lambda i: {"entity_type": "function", "entity_name": names[i % 8]}),
    ("get_context_statistics", lambda i: {}),
    ("find_dead_code", lambda i: {"limit": 10}),
    ("analyze_complexity", lambda i: {"top_n": 5}),
    ("analyze_code", lambda i: {"analysis_type": "complexity", "path": tree}),
    ("get_watch_status", lambda i: {}),
    ("get_analysis_progress", lambda i: {"job_id": last_job or "none"}),
]
last_job = None
try:
    request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                           "clientInfo": {"name": "soak", "version": "1"}})
    server.stdin.write(b'{"jsonrpc": "2.0", "method": "notifications/initialized"}\n')
    server.stdin.flush()
    answer = call("scan_codebase", {"path": tree})
    if "result" not in answer or answer["result"].get("isError"):
        raise SystemExit(f"scan_codebase failed: {json.dumps(answer)[:500]}")
    scan = json.loads(answer["result"]["content"][0]["text"])
    print(f"scan: {scan.get('files_scanned')} files, {scan.get('entities_found')} entities")
    print(f"mcp soak: {len(tools)} tools in turn, an analysis every 2,000 calls, each tool at most 10 calls a second")
    print(f"after the scan: {rss_mib():.0f} MiB")
    done = 0
    started = time.monotonic()
    last_call = {}
    for step in steps:
        while done < step:
            name, arguments = tools[done % len(tools)]
            wait = last_call.get(name, 0) + 0.1 - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            last_call[name] = time.monotonic()
            if done % 2000 == 0:
                answer = call("start_analysis", {"path": tree})
                text = answer.get("result", {}).get("content", [{}])[0].get("text", "{}")
                last_job = json.loads(text).get("job_id", last_job)
            call(name, arguments(done))
            done += 1
        print(f"after {done} calls ({time.monotonic() - started:.0f} s): {rss_mib():.0f} MiB")
finally:
    server.stdin.close()
    server.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)
