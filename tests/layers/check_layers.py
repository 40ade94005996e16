#!/usr/bin/env python3
"""Checks that every library and test folder includes only headers of what it links.

Reads the table the build writes (layers.txt: "target|folder;folder|dep;dep", lowest target
first; a "folder" may also be a single file that its target owns apart from the folder's) and
every #include "..." under the folders it names. An include belongs to the folder
whose path it starts with; it is allowed when that folder's target is the includer's own or
one it links, directly or through others. A target may link only targets recorded before it,
so the arrows point down.

With --rooms FOLDER (any number of times), the folders directly under FOLDER are rooms whose
includes of one another must form no circle, so that they stand in floors, each including only
rooms below it: a circle names each of its includes, file by file.

usage: check_layers.py PROJECT_ROOT LAYERS_FILE [--rooms FOLDER]...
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


def room_circles(root, house):
    """The circles among the rooms (first-level folders) of `house`, with the includes that tie them."""
    ties = {}  # room -> {room it includes: [(file, include), ...]}
    top = os.path.join(root, house)
    for dirpath, _, files in os.walk(top):
        for fname in sorted(files):
            if not fname.endswith((".hpp", ".cpp", ".h", ".c")):
                continue
            path = os.path.join(dirpath, fname)
            rel = os.path.relpath(path, top).split(os.sep)
            if len(rel) < 2:
                continue
            room = rel[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                inc_rel = os.path.relpath(os.path.join(root, "src", inc), top).split(os.sep)
                if len(inc_rel) < 2 or inc_rel[0] in (room, os.pardir):
                    continue
                ties.setdefault(room, {}).setdefault(inc_rel[0], []).append(
                    (os.path.relpath(path, root), inc))
    # Strongly connected rooms (Tarjan), walked without recursion.
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    for start in sorted(ties):
        if start in index:
            continue
        work = [(start, iter(sorted(ties.get(start, {}))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            room, nexts = work[-1]
            advanced = False
            for other in nexts:
                if other not in index:
                    index[other] = low[other] = len(index)
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(ties.get(other, {})))))
                    advanced = True
                    break
                if other in on_stack:
                    low[room] = min(low[room], index[other])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[room])
            if low[room] == index[room]:
                circle = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    circle.append(member)
                    if member == room:
                        break
                if len(circle) > 1:
                    circles.append(sorted(circle))
    problems = []
    for circle in circles:
        problems.append(f"{house}: the rooms {', '.join(circle)} include one another in a circle:")
        for room in circle:
            for other, sites in sorted(ties.get(room, {}).items()):
                if other in circle:
                    problems.extend(f"  {path} includes \"{inc}\"" for path, inc in sites)
    return problems


def main(root, layers, houses=()):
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
    for house in houses:
        problems.extend(room_circles(root, house))
    for p in problems:
        print(p)
    print(f"layer check: {len(problems)} problem(s) in {len(order)} targets")
    return 1 if problems else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    houses = []
    while len(args) > 2 and args[-2] == "--rooms":
        houses.insert(0, args[-1])
        args = args[:-2]
    if len(args) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(args[0], args[1], houses))
