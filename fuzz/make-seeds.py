#!/usr/bin/python3
"""Writes the starting corpus of every harness into OUT/<harness>/, from real files of the
repository: test fixtures, strings of the tests' tables of cases, configuration and ignore files
of the npm packages under third_party/, a real language server's output, and what fuzz/seeds/NAME/
keeps (entity records a scan wrote; inputs that once crashed). Each harness's input form is
described at the top of its source file."""
import gzip
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = Path(sys.argv[1])
MAX_SEED = 64 * 1024


def files(*patterns, limit=None, max_size=MAX_SEED):
    found = []
    for pattern in patterns:
        for path in sorted(ROOT.glob(pattern)):
            if path.is_file() and not path.is_symlink() and path.stat().st_size <= max_size:
                found.append(path)
    return found[:limit] if limit else found


def write(harness, name, data):
    folder = OUT / harness
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / re.sub(r"[^A-Za-z0-9._-]", "_", name)).write_bytes(data)


def cpp_strings(path):
    """The raw and ordinary string literals of a C++ test file, escapes decoded."""
    text = path.read_text(errors="replace")
    found = [m.group(2) for m in re.finditer(r'R"([^(\s]*)\((.*?)\)\1"', text, re.S)]
    for m in re.finditer(r'(?<![R\w])"((?:[^"\\\n]|\\.)*)"', text):
        try:
            found.append(m.group(1).encode().decode("unicode_escape").encode("latin-1").decode("utf-8"))
        except (UnicodeError, ValueError):
            pass
    return [s for s in found if len(s) > 3]


def kept(harness):
    folder = ROOT / "fuzz/seeds" / harness
    for path in sorted(folder.iterdir()) if folder.is_dir() else []:
        write(harness, path.name, path.read_bytes())


def entity_data():
    pass  # all of it is kept


def config_yaml():
    for path in files("tests/core/config/*_test.cpp", "tests/cli/*config*_test.cpp"):
        for i, text in enumerate(cpp_strings(path)):
            if ":" in text and "\n" in text:
                write("config_yaml", f"{path.stem}-{i}", text)
    for path in files("third_party/node_modules/**/*.yml", "third_party/node_modules/**/*.yaml", limit=40, max_size=8192):
        write("config_yaml", str(path.relative_to(ROOT / "third_party")), path.read_bytes())


def lsp_toml():
    for path in files("tests/lsp/*_test.cpp", "tests/lsp/**/*_test.cpp"):
        for i, text in enumerate(cpp_strings(path)):
            if "=" in text and ("[" in text or "\n" in text):
                write("lsp_toml", f"{path.stem}-{i}", text)
    for path in files("third_party/**/*.toml", limit=20):
        write("lsp_toml", str(path.relative_to(ROOT / "third_party")), path.read_bytes())


def gitignore():
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True, text=True).stdout.split("\n")
    folders = sorted({p.rsplit("/", 1)[0] + "/" for p in listed if "/" in p})
    paths = "\n".join(listed[:300] + folders[:100])
    for path in files(".gitignore", "third_party/node_modules/**/.gitignore", "third_party/node_modules/**/.npmignore",
                      limit=40, max_size=8192):
        write("gitignore", str(path.relative_to(ROOT)), path.read_bytes() + b"\0" + paths.encode())
    for path in files("tests/core/processing/*_test.cpp"):
        strings = cpp_strings(path)
        for i, text in enumerate(strings):
            write("gitignore", f"{path.stem}-{i}", text + "\0" + "\n".join(s for s in strings if "/" in s or "." in s))


def parser():
    sources = files("tests/fixtures/parser/**/*", "tests/fixtures/extract/**/*", "tests/fixtures/relations/**/*",
                    "tests/fixtures/search/**/*.py", "README.md", "src/core/parser/*.cpp", "scripts/*.py",
                    "scripts/*.sh", "Makefile", "CMakeLists.txt", ".clang-format")
    # The runaway fixtures keep tree-sitter's error recovery busy until the parse's time budget ends
    # it: as seeds, under the program's 5-s budget, they and their mutations took two thirds of the
    # harness's time.
    for path in sources:
        if path.is_relative_to(ROOT / "tests/fixtures/parser/runaway"):
            continue
        write("parser", str(path.relative_to(ROOT)), path.name.encode() + b"\n" + path.read_bytes())


def mcp_request():
    tools = json.loads((ROOT / "tests/fixtures/mcp/tools_list.json").read_text())
    tools = tools.get("tools", tools) if isinstance(tools, dict) else tools
    handshake = ('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",'
                 '"capabilities":{},"clientInfo":{"name":"seed","version":"1"}}}\n'
                 '{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    filler = {"string": "src", "integer": 3, "number": 0.5, "boolean": True, "array": ["a"], "object": {}}
    calls = []
    for n, tool in enumerate(tools, start=1):
        props = tool.get("inputSchema", {}).get("properties", {})
        args = {k: filler.get(v.get("type"), "x") for k, v in props.items()}
        calls.append(json.dumps({"jsonrpc": "2.0", "id": n, "method": "tools/call",
                                 "params": {"name": tool["name"], "arguments": args}}))
    for i in range(0, len(calls), 8):
        write("mcp_request", f"calls-{i}", b"\0" + "\n".join(calls[i:i + 8]).encode() + b"\n")
    write("mcp_request", "list", b'\0{"jsonrpc":"2.0","id":"a","method":"tools/list"}\n'
                                 b'{"jsonrpc":"2.0","id":7,"method":"ping"}\n[1]\n{"id":1}\nnot json\n')
    write("mcp_request", "handshake", b"\1" + handshake.encode() + calls[0].encode() + b"\n")
    # Arguments nested past the endpoint's bound, and just within it.
    nested = ('{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"get_hover","arguments":{"x":%s%s}}}\n')
    write("mcp_request", "nested-deep", b"\0" + (nested % ("[" * 20000, "]" * 20000)).encode())
    write("mcp_request", "nested-at-bound", b"\0" + (nested % ("[" * 125, "]" * 125)).encode())


def frame(body):
    data = json.dumps(body, separators=(",", ":")).encode()
    return b"Content-Length: %d\r\n\r\n" % len(data) + data


def lsp_framing():
    answers = json.loads((ROOT / "tests/fixtures/lsp/server_answers.json").read_text())
    n = 0
    for server, by_method in answers.items():
        for method, result in by_method.items():
            n += 1
            write("lsp_framing", f"answer-{n}", bytes([n % 8]) + frame({"jsonrpc": "2.0", "id": n, "result": result}))
    write("lsp_framing", "mixed", b"\7" + frame({"jsonrpc": "2.0", "id": "c1", "method": "workspace/configuration",
                                                 "params": {"items": [{"section": "python"}]}})
          + b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n"
          + frame({"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 3, "message": "hi"}})[0:]
          + frame({"jsonrpc": "2.0", "id": 2, "error": {"code": -32601, "message": "nope"}}))
    # A real server's output for a short session.
    session = b"".join(frame(m) for m in [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"processId": None, "rootUri": None, "capabilities": {}}},
        {"jsonrpc": "2.0", "method": "initialized", "params": {}},
        {"jsonrpc": "2.0", "id": 2, "method": "shutdown"},
        {"jsonrpc": "2.0", "method": "exit"}])
    try:
        out = subprocess.run(["clangd", "--log=error"], input=session, capture_output=True, timeout=30).stdout
        if out:
            write("lsp_framing", "clangd-session", b"\7" + out)
            write("lsp_framing", "clangd-session-small-buffer", b"\0" + out)
    except (OSError, subprocess.TimeoutExpired):
        pass


def tar_bytes(members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return buffer.getvalue()


def tar_member(name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.mode = kind, link, 0o644
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, data if kind == tarfile.REGTYPE else None


def zip_bytes(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method in members:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return buffer.getvalue()


def archive():
    real = [(str(p.relative_to(ROOT / "tests/fixtures")), p.read_bytes()) for p in files("tests/fixtures/parser/corpus/*", limit=6)]
    escapes = [("../outside/planted", b"x"), ("/tmp/absolute", b"x"), ("a/../../outside/new", b"x"), ("dir\\", b""),
               ("bin/", b""), ("bin/server", b"#!/bin/sh\n")]
    write("archive", "zip-real", b"\0" + zip_bytes([(n, d, zipfile.ZIP_DEFLATED) for n, d in real]))
    write("archive", "zip-stored", b"\0" + zip_bytes([(n, d, zipfile.ZIP_STORED) for n, d in real[:2] + escapes]))
    write("archive", "zip-bzip2", b"\0" + zip_bytes([(n, d, zipfile.ZIP_BZIP2) for n, d in real[:2]]))
    plain = [tar_member(n, d) for n, d in real]
    links = [tar_member("link", kind=tarfile.SYMTYPE, link="../outside"), tar_member("link/planted", b"through"),
             tar_member("hard", kind=tarfile.LNKTYPE, link="../outside/planted"),
             tar_member("bin", kind=tarfile.DIRTYPE), tar_member("bin/self", kind=tarfile.SYMTYPE, link="."),
             tar_member("bin/self/x", b"x"), tar_member("fifo", kind=tarfile.FIFOTYPE)]
    write("archive", "tar-real", b"\1" + tar_bytes(plain))
    write("archive", "tar-links", b"\1" + tar_bytes(plain[:1] + links))
    write("archive", "tar-escapes", b"\1" + tar_bytes([tar_member(n, d) for n, d in escapes]))
    write("archive", "targz-real", b"\2" + gzip.compress(tar_bytes(plain), mtime=0))
    write("archive", "gz-real", b"\3" + gzip.compress(real[0][1], mtime=0))


HARNESSES = {f.__name__: f for f in [entity_data, config_yaml, lsp_toml, gitignore, parser, mcp_request, lsp_framing, archive]}

if __name__ == "__main__":
    for name in sys.argv[2:] or HARNESSES:
        HARNESSES[name]()
        kept(name)
