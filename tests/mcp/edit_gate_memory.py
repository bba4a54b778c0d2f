#!/usr/bin/env python3
"""The edit gate's freshness check on large files, measured by /usr/bin/time -v on the MCP server.

A 1 GiB sparse file against a short original_content answers stale with a peak far below the file
size; a 64 MiB file against an original_content of the same length that differs in its last byte
answers stale with a peak within a few MiB of a call that carries the same argument but is refused
before the file is opened (so holds only the argument's own copies).

Usage: edit_gate_memory.py BINARY
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


def call_once(binary, db, arguments):
    """Runs the server for one validate_file_edit call; returns its answer text and peak RSS bytes."""
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                    "clientInfo": {"name": "memory-check", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
         "params": {"name": "validate_file_edit", "arguments": arguments}},
    ]
    stdin = "".join(json.dumps(m) + "\n" for m in messages).encode()
    # The server's working folder is its workspace: the files it may read.
    run = subprocess.run(["/usr/bin/time", "-v", binary, "-d", db, "mcp"], input=stdin, cwd=os.path.dirname(db),
                         capture_output=True, timeout=120, check=False)
    peak = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    assert peak, run.stderr.decode(errors="replace")[-2000:]
    answer = None
    for line in run.stdout.decode().splitlines():
        message = json.loads(line)
        if message.get("id") == 2:
            answer = message
    assert answer is not None, run.stdout[-2000:]
    return answer, int(peak.group(1)) * 1024


def text_of(answer):
    if "error" in answer:
        return answer["error"]["message"]
    return json.loads(answer["result"]["content"][0]["text"])


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="larkspindle-gate-memory-") as work:
        db = os.path.join(work, "index.db")
        sparse = os.path.join(work, "sparse.bin")
        with open(sparse, "wb") as f:
            f.truncate(1024 * MIB)
        answer, peak = call_once(binary, db, {"file_path": sparse, "original_content": "short"})
        assert text_of(answer)["stale"] is True, answer
        assert peak < 64 * MIB, peak
        print(f"1 GiB sparse file: stale, peak {peak / MIB:.1f} MiB")

        size = 64 * MIB
        big = os.path.join(work, "big.txt")
        with open(big, "wb") as f:
            f.write(b"a" * size)
        original = "a" * (size - 1) + "b"
        # The two servers run side by side; each one's peak is its own.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            checked = pool.submit(call_once, binary, db, {"file_path": big, "original_content": original})
            refused_call = pool.submit(call_once, binary, db, {"file_path": "/nonexistent-folder/big.txt",
                                                               "original_content": original})
            (answer, peak), (refused, baseline) = checked.result(), refused_call.result()
        assert text_of(answer)["stale"] is True, answer
        assert "outside workspace" in text_of(refused), refused
        print(f"64 MiB file: stale, peak {peak / MIB:.1f} MiB; refused call with the same argument "
              f"{baseline / MIB:.1f} MiB")
        assert peak <= baseline + 8 * MIB, (peak, baseline)
    print("ok")


if __name__ == "__main__":
    main()
