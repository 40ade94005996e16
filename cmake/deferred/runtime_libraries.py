#!/usr/bin/env python3
"""Writes the shared libraries a linked program opens on first use, one soname a line, as its
entry points recorded them in the section .norvanta.runtime_libraries (stubs.py).

    runtime_libraries.py PROGRAM OUT.txt
"""
import re
import subprocess
import sys


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    dump = subprocess.run(["readelf", "-W", "-p", ".norvanta.runtime_libraries", argv[1]],
                          check=True, capture_output=True, text=True).stdout
    names = sorted({m.group(1) for m in re.finditer(r"^\s*\[\s*[0-9a-f]+\]\s+(\S+)\s*$", dump, re.M)})
    with open(argv[2], "w") as out:
        out.writelines(f"{name}\n" for name in names)


if __name__ == "__main__":
    main(sys.argv)
