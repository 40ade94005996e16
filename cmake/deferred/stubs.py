#!/usr/bin/env python3
"""Writes the entry points of a shared library that is loaded on the first call of one of its
functions instead of at start.

    stubs.py OUT.c LIBRARY.so [--exclude OTHER.so ...]

Every function LIBRARY.so exports gets an entry point of the same name (hidden, so the libraries
loaded later never bind to it). It jumps to the function through a slot; while the slot is empty
it saves the argument registers, has the program's resolver (src/platform/process/deferred_resolver.c)
open the library and look the function up (at the version this build saw as the default, the one a
link would have recorded), and jumps on with the registers as they came, so any signature (variadic
ones too) passes unchanged. Functions the --exclude libraries export as well (the C library's) are
left to them.

Each entry point sits in a section of its own, and beside it, in the section
norvanta_deferred_used, a record (library, index) tied to the entry's section (SHF_LINK_ORDER):
a link with --gc-sections drops the entry points nothing calls, and their records with them. The
records left are exactly the functions the program calls, the ones a normal link would have bound:
the resolver binds those when it opens every library at once (norvanta_deferred_load_all), and the
build reads them off the linked program for packagers (runtime_libraries.py), with the list of the
library's functions in index order that this script writes beside OUT (<library>.functions).

x86-64 (System V) only. The program then starts without the library's symbol look-ups and
relocations, and a command that never calls into the library never loads it.
"""
import os
import re
import subprocess
import sys


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def soname(path):
    found = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", readelf("-d", path))
    if not found:
        sys.exit(f"stubs.py: {path} has no SONAME")
    return found.group(1)


def exported_functions(path):
    """Each exported function's name, with the version a link would bind ("" for none)."""
    names = {}
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or fields[3] not in ("FUNC", "IFUNC") or fields[6] == "UND":
            continue
        if fields[4] not in ("GLOBAL", "WEAK") or fields[5] != "DEFAULT":
            continue
        name, version = fields[7], ""
        if "@" in name:
            name, _, version = name.partition("@")
            if not version.startswith("@"):
                continue  # an older version kept for old binaries; the linker never picks it
            version = version[1:]
        names[name] = version
    return names


SLOW_PATH = """\
  .p2align 4
  .type {slow}, @function
{slow}:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  pushq %r10
  subq $128, %rsp
{save}
  leaq {library}(%rip), %rdi
  movl %r11d, %esi
  call norvanta_deferred_resolve
  movq %rax, %r11
{restore}
  addq $128, %rsp
  popq %r10
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  .cfi_def_cfa %rsp, 8
  jmp *%r11
  .cfi_endproc
  .size {slow}, .-{slow}
"""

ENTRY = """\
  .section .text.{library}.{index},"ax",@progbits
  .globl {name}
  .hidden {name}
  .type {name}, @function
  .p2align 4
{name}:
  .cfi_startproc
  movq {slots}+{offset}(%rip), %r11
  testq %r11, %r11
  jz 1f
  jmp *%r11
1:
  movl ${index}, %r11d
  jmp {slow}
  .cfi_endproc
  .size {name}, .-{name}
  .section norvanta_deferred_used,"ao",@progbits,.text.{library}.{index}
  .p2align 2
  .long {library} - .
  .long {index}
"""


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out, path = argv[1], argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    excluded = set()
    rest = argv[3:]
    while rest:
        if rest[0] != "--exclude" or len(rest) < 2:
            sys.exit(__doc__)
        excluded |= set(exported_functions(rest[1]))
        rest = rest[2:]
    name = soname(path)
    exported = exported_functions(path)
    functions = sorted(set(exported) - excluded)
    if not functions:
        sys.exit(f"stubs.py: {path} exports no functions")
    ident = re.sub(r"\W", "_", name)
    library = f"norvanta_deferred_{ident}"
    slots = f"{library}_slots"
    slow = f"{library}_slow"

    offsets, at = [], 0
    for function in functions:
        offsets.append(at)
        at += len(function) + len(exported[function]) + 2
    names = "".join(f"{f}\\0{exported[f]}\\0" for f in functions)

    asm = [f'  .section .text.{library},"ax",@progbits']
    asm.append(SLOW_PATH.format(
        slow=slow, library=library,
        save="\n".join(f"  movdqu %xmm{i}, {16 * i}(%rsp)" for i in range(8)),
        restore="\n".join(f"  movdqu {16 * i}(%rsp), %xmm{i}" for i in range(8))))
    for index, function in enumerate(functions):
        asm.append(ENTRY.format(name=function, slots=slots, offset=8 * index, index=index, slow=slow,
                                library=library))
    asm.append("  .text")

    with open(out, "w") as f:
        f.write(f"// Generated by cmake/deferred/stubs.py from {name}; do not edit.\n")
        f.write('#include "deferred_resolver.h"\n\n')
        f.write(f'static const char names[] = "{names}";\n')
        f.write(f"static const unsigned offsets[] = {{{', '.join(map(str, offsets))}}};\n")
        f.write(f'__attribute__((visibility("hidden"), used)) void* {slots}[{len(functions)}];\n')
        f.write(f'__attribute__((visibility("hidden"), used)) struct norvanta_deferred_library {library} = '
                f'{{"{name}", {len(functions)}, names, offsets, {slots}, 0}};\n\n')
        f.write("__asm__(\n")
        for line in "\n".join(asm).splitlines():
            escaped = line.replace('"', '\\"')
            f.write(f'    "{escaped}\\n"\n')
        f.write(");\n")
    # What the build reads off the linked program: the library, and its functions in index order.
    with open(os.path.join(os.path.dirname(os.path.abspath(out)), ident + ".functions"), "w") as f:
        f.write(f"# {name} {os.path.realpath(path)}\n")
        f.writelines(f"{function} {exported[function] or '-'}\n" for function in functions)


if __name__ == "__main__":
    main(sys.argv)
