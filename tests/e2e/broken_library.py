#!/usr/bin/env python3
"""Writes the C source of a stand-in for a shared library: every function the real one exports,
doing nothing, except the one named, which it lacks, as a broken or older release of the library
would. For the tests of a library whose own dependency lacks a function.

    broken_library.py REAL.so OUT.c WITHOUT
"""
import subprocess
import sys


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    real, out, without = argv[1:]
    symbols = subprocess.run(["readelf", "-W", "--dyn-syms", real], check=True, capture_output=True, text=True)
    names = set()
    for line in symbols.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[3] == "FUNC" and fields[6] != "UND" and fields[4] in ("GLOBAL", "WEAK"):
            names.add(fields[7].split("@")[0])
    names.discard(without)
    with open(out, "w") as f:
        f.write(f"// Made by broken_library.py from {real}, without {without}.\n")
        f.writelines(f"void {name}(void) {{}}\n" for name in sorted(names))


if __name__ == "__main__":
    main(sys.argv)
