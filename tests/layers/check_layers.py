#!/usr/bin/env python3
"""Checks that every library and test folder includes only headers of what it links.

Reads the table the build writes (layers.txt: "target|folder;folder|dep;dep", lowest target
first; a "folder" may also be a single file that its target owns apart from the folder's) and
every #include "..." under the folders it names. An include belongs to the folder
whose path it starts with; it is allowed when that folder's target is the includer's own or
one it links, directly or through others. A target may link only targets recorded before it,
so the arrows point down.

usage: check_layers.py PROJECT_ROOT LAYERS_FILE
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def load(path):
    order, folders, deps = [], {}, {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, dirs, links = line.split("|")
            order.append(name)
            folders[name] = [d for d in dirs.split(";") if d]
            deps[name] = [d for d in links.split(";") if d]
    return order, folders, deps


def closure(name, deps, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(name, []):
        if d not in seen:
            seen.add(d)
            closure(d, deps, seen)
    return seen


def owner_of(rel, folders):
    """The target whose folder is the longest prefix of a path relative to the root."""
    best, best_len = None, -1
    for name, dirs in folders.items():
        for d in dirs:
            if (rel == d or rel.startswith(d + "/")) and len(d) > best_len:
                best, best_len = name, len(d)
    return best


def main(root, layers):
    order, folders, deps = load(layers)
    problems = []
    for i, name in enumerate(order):
        for d in deps[name]:
            if d not in order[:i]:
                problems.append(f"{name} links {d}, which is not below it")
    for name in order:
        allowed = closure(name, deps) | {name}
        for d in folders[name]:
            where = os.path.join(root, d)
            # A library may own single files of a folder, which another library owns the rest of.
            walk = [(os.path.dirname(where), [], [os.path.basename(where)])] if os.path.isfile(where) \
                else os.walk(where)
            for dirpath, _, files in walk:
                for fname in files:
                    if not fname.endswith((".hpp", ".cpp", ".h")):
                        continue
                    path = os.path.join(dirpath, fname)
                    rel_file = os.path.relpath(path, root)
                    if owner_of(rel_file, folders) != name:
                        continue
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for inc in INCLUDE.findall(text):
                        if os.path.exists(os.path.join(dirpath, inc)):
                            continue  # beside the includer
                        target = None
                        for base in ("src", "tests"):
                            if os.path.exists(os.path.join(root, base, inc)):
                                target = owner_of(f"{base}/{inc}", folders)
                                break
                        if target is not None and target not in allowed:
                            problems.append(f"{rel_file}: includes \"{inc}\" of {target}, "
                                            f"which {name} does not link")
    for p in problems:
        print(p)
    print(f"layer check: {len(problems)} problem(s) in {len(order)} targets")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
