#!/usr/bin/env python3
"""Reads off a linked program the functions it calls in the libraries it opens on first use (the
records stubs.py puts beside each entry point, which the link keeps only for the entry points
something calls), and writes what a packager needs, which neither the program's dynamic section
nor ldd shows:

    runtime_libraries.py PROGRAM STUBS_DIR OUT_DIR CC

- OUT_DIR/runtime-libraries.txt: the libraries' sonames, one a line;
- OUT_DIR/runtime-functions.txt: "soname function version" for every function bound;
- OUT_DIR/packaging/PROGRAM-needs.so: a small shared object, never run, that needs exactly those
  libraries and refers to exactly those functions at the versions the build linked against, for
  the usual tools (dpkg-shlibdeps) to derive versioned dependencies from.
"""
import os
import struct
import subprocess
import sys

PREFIX = "norvanta_deferred_"


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def section(program, name):
    """(address, bytes) of a section of the program, or None."""
    for line in readelf("-S", program).splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 6 and fields[1] == name:
            address, offset, size = int(fields[3], 16), int(fields[4], 16), int(fields[5], 16)
            with open(program, "rb") as f:
                f.seek(offset)
                return address, f.read(size)
    return None


def library_symbols(program):
    """Address -> identifier of each library record the program holds."""
    found = {}
    for line in readelf("-s", program).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[3] == "OBJECT" and fields[7].startswith(PREFIX):
            found[int(fields[1], 16)] = fields[7][len(PREFIX):]
    return found


def functions_of(stubs_dir, ident):
    """(soname, library path, [(function, version)] in index order) of one library."""
    with open(os.path.join(stubs_dir, ident + ".functions")) as f:
        _, soname, path = f.readline().split()
        return soname, path, [tuple(line.split()) for line in f if line.strip()]


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    program, stubs_dir, out_dir, cc = argv[1:]
    used = {}  # soname -> (path, {function: version})
    records = section(program, "norvanta_deferred_used")
    if records:
        address, data = records
        libraries = library_symbols(program)
        for at in range(0, len(data) - len(data) % 8, 8):
            offset, index = struct.unpack_from("<iI", data, at)
            ident = libraries.get(address + at + offset)
            if ident is None:
                sys.exit(f"runtime_libraries.py: a record of {program} names no library")
            soname, path, functions = functions_of(stubs_dir, ident)
            function, version = functions[index]
            used.setdefault(soname, (path, {}))[1][function] = "" if version == "-" else version

    with open(os.path.join(out_dir, "runtime-libraries.txt"), "w") as out:
        out.writelines(f"{soname}\n" for soname in sorted(used))
    with open(os.path.join(out_dir, "runtime-functions.txt"), "w") as out:
        for soname in sorted(used):
            out.writelines(f"{soname} {f} {v or '-'}\n" for f, v in sorted(used[soname][1].items()))

    packaging = os.path.join(out_dir, "packaging")
    os.makedirs(packaging, exist_ok=True)
    source = os.path.join(packaging, "needs.c")
    with open(source, "w") as c:
        c.write("// Made by cmake/deferred/runtime_libraries.py: refers to every function the program binds.\n")
        names = sorted({f for _, functions in used.values() for f in functions})
        c.writelines(f"extern void {f}(void);\n" for f in names)
        c.write("void (*const norvanta_needs[])(void) = {\n")
        c.writelines(f"    {f},\n" for f in names)
        c.write("    0};\n")
    needs = os.path.join(packaging, os.path.basename(program) + "-needs.so")
    paths = [used[soname][0] for soname in sorted(used)]
    subprocess.run([cc, "-shared", "-fPIC", "-o", needs, source, "-Wl,--no-as-needed", *paths], check=True)


if __name__ == "__main__":
    main(sys.argv)
