#!/usr/bin/python3
"""Lays out a loopback npm registry in ROOT for the packages given as folders.

Each package folder is packed with GNU tar under "package/" (never with npm pack, whose prepack
scripts may change the tree) and described by a package document: the package.json fields, and a
"dist" member naming the tarball's address under BASE with its sha1 and sha512 digests.

Usage: make_registry.py ROOT BASE PACKAGE_DIR...
"""
import base64
import hashlib
import json
import os
import subprocess
import sys

root, base = sys.argv[1], sys.argv[2].rstrip("/")
for folder in sys.argv[3:]:
    with open(os.path.join(folder, "package.json")) as f:
        manifest = json.load(f)
    name, version = manifest["name"], manifest["version"]
    tarball_name = "%s-%s.tgz" % (name, version)
    os.makedirs(os.path.join(root, name, "-"), exist_ok=True)
    tarball = os.path.join(root, name, "-", tarball_name)
    subprocess.run(["tar", "-czf", tarball, "-C", folder, "--transform", "s,^\\.,package,", "."], check=True)
    data = open(tarball, "rb").read()
    version_document = dict(manifest)
    version_document["dist"] = {
        "tarball": "%s/%s/-/%s" % (base, name, tarball_name),
        "shasum": hashlib.sha1(data).hexdigest(),
        "integrity": "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode(),
    }
    document = {"name": name, "dist-tags": {"latest": version}, "versions": {version: version_document}}
    with open(os.path.join(root, name, "index.json"), "w") as f:
        json.dump(document, f)
