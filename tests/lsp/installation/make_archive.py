#!/usr/bin/python3
"""Writes the archives of the unpacking tests.

Usage: make_archive.py KIND OUT [OUTSIDE]

OUTSIDE is the absolute path of a sentinel folder next to the destination; the hostile kinds aim
their links at it. ZIP files are written by hand where zipfile cannot say what the test needs (a
code page 437 name, the encryption flag, a Zstandard entry, a wrong CRC).
"""
import gzip
import io
import os
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

kind, out = sys.argv[1], sys.argv[2]
outside = sys.argv[3] if len(sys.argv) > 3 else "/nonexistent"


def raw_zip(entries, original_size=None, crc=None):
    """entries: (name bytes, method, stored bytes, original bytes, flags, unix mode or None). With
    original_size and crc the one entry's original bytes are not given but described (Zip64)."""
    body, central = io.BytesIO(), io.BytesIO()
    for name, method, stored, original, flags, mode in entries:
        entry_crc = crc if crc is not None else zlib.crc32(original) & 0xFFFFFFFF
        offset = body.tell()
        size, extra, version = len(original), b"", 20
        if original_size is not None:
            size, version = 0xFFFFFFFF, 45
            extra = struct.pack("<HHQQ", 1, 16, original_size, len(stored))
        stored_size = 0xFFFFFFFF if extra else len(stored)
        body.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, 0, 0x21, entry_crc, stored_size,
                               size, len(name), len(extra)))
        body.write(name + extra + stored)
        made_by = (3 << 8 | version) if mode is not None else version
        attributes = (mode << 16) if mode is not None else 0
        central.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, version, flags, method, 0, 0x21, entry_crc,
                                  stored_size, size, len(name), len(extra), 0, 0, 0, attributes, offset))
        central.write(name + extra)
    count, size, start = len(entries), central.tell(), body.tell()
    with open(out, "wb") as f:
        f.write(body.getvalue() + central.getvalue())
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, start, 0))


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def tar_of(members):
    """members: (TarInfo fields as a dict, data bytes or None)."""
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as t:
        for fields, data in members:
            info = tarfile.TarInfo(fields.pop("name"))
            info.mtime = fields.pop("mtime", 1700000000)
            info.mode = fields.pop("mode", 0o644)
            for key, value in fields.items():
                setattr(info, key, value)
            if data is not None:
                info.size = len(data)
            t.addfile(info, io.BytesIO(data) if data is not None else None)


def file(name, data=b"x\n", **fields):
    return (dict(name=name, **fields), data)


def link(name, target):
    return (dict(name=name, type=tarfile.SYMTYPE, linkname=target), None)


def hard(name, target):
    return (dict(name=name, type=tarfile.LNKTYPE, linkname=target), None)


if kind == "zip-layout":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a/./b.txt", b"b\n")
        z.writestr("./c", b"c\n")
        z.writestr("dir/", b"")
        tool = zipfile.ZipInfo("bin/tool")
        tool.external_attr = (0o100755 << 16)
        z.writestr(tool, b"#!/bin/sh\necho tool\n")
        plain = zipfile.ZipInfo("doc.txt")
        z.writestr(plain, b"doc\n")
        symlink = zipfile.ZipInfo("link")
        symlink.external_attr = (0o120777 << 16)
        z.writestr(symlink, b"target/text")
        z.writestr("b.bz2", b"bzip2 " * 100, compress_type=zipfile.ZIP_BZIP2)
elif kind == "zip-backslash":
    raw_zip([(b"lib\\", 0, b"", b"", 0, None), (b"dir\\file", 0, b"f\n", b"f\n", 0, None), (b"u8\\file", 0, b"u\n", b"u\n", 0x800, None)])
elif kind == "zip-cp437":
    # 0x82 is "e" with an acute accent in code page 437; 0xC3A9 is the same letter in UTF-8.
    raw_zip([(b"caf\x82.txt", 0, b"1\n", b"1\n", 0, None), (b"caf\xc3\xa9-utf8.txt", 0, b"2\n", b"2\n", 0x800, None)])
elif kind == "zip-zstd":
    original = b"zstandard entry " * 64
    packed = subprocess.run(["zstd", "-q", "-c"], input=original, capture_output=True, check=True).stdout
    raw_zip([(b"z.txt", 93, packed, original, 0, 0o100644)])
elif kind == "zip-encrypted":
    raw_zip([(b"ok.txt", 0, b"ok\n", b"ok\n", 0, None), (b"secret.txt", 0, b"xxxxxxxxxxxxyy", b"yy", 1, None)])
elif kind == "zip-4gib":
    # One Deflate entry of 4 GiB of zero bytes: a fully flushed block for 4 MiB of zeros repeated,
    # then an empty final block.
    chunk = b"\0" * (4 << 20)
    packer = zlib.compressobj(1, zlib.DEFLATED, -15)
    block = packer.compress(chunk) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(1024):
        crc = zlib.crc32(chunk, crc)
    raw_zip([(b"big.bin", 8, block * 1024 + b"\x03\x00", b"", 0, 0o100644)], original_size=4 << 30, crc=crc)
elif kind == "zip-bad-crc":
    good = b"the right bytes\n"
    entries = [(b"bad.txt", 8, deflated(good), good, 0, None)]
    raw_zip(entries)
    data = bytearray(open(out, "rb").read())
    data[14] ^= 0xFF  # the local header's CRC
    crc_at = data.find(b"PK\x01\x02") + 16
    data[crc_at] ^= 0xFF  # and the central directory's
    open(out, "wb").write(bytes(data))
elif kind.startswith("zip-unsafe:"):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("first.txt", b"first\n")
        info = zipfile.ZipInfo("placeholder")
        info.filename = kind.split(":", 1)[1]  # zipfile would rewrite the name on the way in
        z.writestr(info, b"evil\n")
elif kind == "zip-through-link":
    # A symbolic-link entry becomes a plain file, so "out/x" after it cannot leave.
    with zipfile.ZipFile(out, "w") as z:
        symlink = zipfile.ZipInfo("out")
        symlink.external_attr = (0o120777 << 16)
        z.writestr(symlink, outside.encode())
        z.writestr("out/x", b"evil\n")
elif kind == "tar-layout":
    tar_of([
        file("lib/tool", b"#!/bin/sh\n", mode=0o4755),
        file("old", b"old\n", mtime=0),
        link("bin/tool", "../lib/tool"),
        link("current", "lib"),
        file("current/more", b"more\n"),
        hard("hard", "old"),
        (dict(name="dev", type=tarfile.CHRTYPE, devmajor=1, devminor=3), None),
        (dict(name="fifo", type=tarfile.FIFOTYPE), None),
        (dict(name="sub", type=tarfile.DIRTYPE, mode=0o755), None),
    ])
elif kind.startswith("tar-unsafe:"):
    tar_of([file("first.txt"), file(kind.split(":", 1)[1], b"evil\n")])
elif kind == "tar-link-out":
    tar_of([link("out", outside), file("out/x", b"evil\n")])
elif kind == "tar-link-out-existing":
    # The entry beyond the link names a file that exists outside.
    tar_of([link("out", outside), file("out/secret", b"evil\n")])
elif kind == "zip-existing-beyond-link":
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("out/secret", b"evil\n")
elif kind == "tar-link-out-folder":
    tar_of([link("out", outside), (dict(name="out/", type=tarfile.DIRTYPE, mode=0o777), None)])
elif kind == "tar-link-chain":
    tar_of([link("b", outside), link("a", "b"), file("a/x", b"evil\n")])
elif kind == "tar-hard-out":
    tar_of([hard("h", "../outside/secret")])
elif kind == "tar-hard-through-link":
    tar_of([link("s", os.path.join(outside, "secret")), hard("h", "s")])
elif kind == "tar-file-over-link":
    tar_of([link("f", os.path.join(outside, "secret")), file("f", b"replaced\n")])
elif kind == "tar-truncated":
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as t:
        for name, size in (("first.txt", 10), ("second.bin", 300000)):
            info = tarfile.TarInfo(name)
            info.size = size
            t.addfile(info, io.BytesIO(os.urandom(size) if size > 10 else b"0123456789"))
    data = buffer.getvalue()
    open(out, "wb").write(data[: len(data) // 2])
elif kind == "zip-tree":
    # OUTSIDE names a folder; it is stored under its own name with every file's mode.
    base = os.path.dirname(outside)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for folder, dirs, files in os.walk(outside):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                z.write(path, os.path.relpath(path, base))
elif kind.startswith("tar-zeros:"):
    # A small file, then one of SIZE zero bytes (a multiple of 4 MiB), gzip-compressed at the
    # deflate format's best ratio in well under a second: the zeros are one fully flushed block
    # for 4 MiB of them, repeated.
    size, chunk = int(kind.split(":", 1)[1]), b"\0" * (4 << 20)
    first = tarfile.TarInfo("first.txt")
    first.size = 6
    big = tarfile.TarInfo("zeros.bin")
    big.size = size
    head = first.tobuf(tarfile.GNU_FORMAT) + b"first\n".ljust(512, b"\0") + big.tobuf(tarfile.GNU_FORMAT)
    tail = b"\0" * 1024  # the two end blocks
    opener, packer, closer = (zlib.compressobj(9, zlib.DEFLATED, -15) for _ in range(3))
    block = packer.compress(chunk) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = zlib.crc32(head)
    for _ in range(size // len(chunk)):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(tail, crc)
    with open(out, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        f.write(opener.compress(head) + opener.flush(zlib.Z_FULL_FLUSH))
        for _ in range(size // len(chunk)):
            f.write(block)
        f.write(closer.compress(tail) + closer.flush())
        f.write(struct.pack("<II", crc & 0xFFFFFFFF, (len(head) + size + len(tail)) & 0xFFFFFFFF))
elif kind.startswith("zip-zeros:"):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("first.txt", b"first\n")
        with z.open("zeros.bin", "w", force_zip64=True) as entry:
            for _ in range(int(kind.split(":", 1)[1]) // (1 << 20)):
                entry.write(b"\0" * (1 << 20))
elif kind.startswith("gz-zeros:"):
    with gzip.open(out, "wb", compresslevel=1) as g:
        for _ in range(int(kind.split(":", 1)[1]) // (1 << 20)):
            g.write(b"\0" * (1 << 20))
elif kind == "tar-dot-mode-000":
    tar_of([(dict(name=".", type=tarfile.DIRTYPE, mode=0, mtime=0), None), file("bin/tool", b"tool\n")])
elif kind == "gz":
    with gzip.open(out, "wb") as g:
        g.write(b"#!/bin/sh\necho unpacked\n")
elif kind == "gz-truncated":
    data = gzip.compress(os.urandom(100000))
    open(out, "wb").write(data[: len(data) // 2])
else:
    sys.exit("unknown kind " + kind)
