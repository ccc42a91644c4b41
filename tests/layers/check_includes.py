#!/usr/bin/env python3
"""The layers, held to: every quoted include of a folder of the program's
code names a header of its own folder or of a folder that its README's
"may use" line names. An upward include (platform/ reaching for update/),
a folder of code without such a line, or a line that names a folder that
is not there fails.

    check_includes.py SOURCE_DIR     the tree; exit 1 with one line a fault
    check_includes.py --self-test    the check itself, over a small tree

A folder of code is one that holds .c, .cpp or .h files and a README.md;
its files are those directly in it. tests/, bench/ and demo/ measure or
feed the program and may use any of it. Includes without a folder
(string_ids.h, the generated tables, a .rc file's own) are the build's.
"""
import os
import re
import sys
import tempfile

NOT_LAYERED = {"tests", "bench", "demo", "build", "server", "scripts", "cmake", ".git", ".ci"}
SOURCE = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MAY_USE = re.compile(r"\bmay\s+use\b(.*)", re.S)
FOLDER = re.compile(r"(?<![\w./])([a-z0-9_]+(?:/[a-z0-9_]+)*)/")


def may_use(readme_text):
    """The folders of the first "may use" sentence, up to its end or a ';'."""
    m = MAY_USE.search(readme_text)
    if not m:
        return None
    sentence = re.split(r";|\.(?:\s|$)", m.group(1), maxsplit=1)[0]
    return set(FOLDER.findall(sentence))


def layered_folders(root):
    folders = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        top = rel.split("/")[0]
        if top in NOT_LAYERED:
            dirnames[:] = []
            continue
        sources = [f for f in filenames if f.endswith(SOURCE)]
        if rel == "." or not sources:
            continue
        folders[rel] = sorted(sources)
    return folders


def owner_of(include, folders):
    """The folder of the code that `include` names; None for the build's own."""
    parts = include.split("/")[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in folders or os.path.isdir(candidate):
            return candidate
        parts.pop()
    return None


def check(root):
    root = os.path.abspath(root)
    folders = layered_folders(root)
    faults = []
    rules = {}
    for folder in folders:
        readme = os.path.join(root, folder, "README.md")
        text = open(readme, encoding="utf-8").read() if os.path.exists(readme) else ""
        allowed = may_use(text)
        if allowed is None:
            faults.append(f"{folder}/: its README has no \"may use\" line")
            continue
        for name in sorted(allowed):
            if not os.path.isdir(os.path.join(root, name)):
                faults.append(f"{folder}/README.md: may use {name}/, which is not there")
        rules[folder] = allowed | {folder}
    cwd = os.getcwd()
    os.chdir(root)
    try:
        for folder, allowed in sorted(rules.items()):
            for name in folders[folder]:
                path = f"{folder}/{name}"
                text = open(path, encoding="utf-8", errors="replace").read()
                for include in INCLUDE.findall(text):
                    used = owner_of(include, folders)
                    if used is not None and used not in allowed:
                        faults.append(f"{path}: includes {include}, and {folder}/ may not use {used}/")
    finally:
        os.chdir(cwd)
    return faults


def self_test():
    """An upward include and a folder without its line are caught; the
    rest of the small tree passes."""
    with tempfile.TemporaryDirectory() as root:
        def put(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        put("low/README.md", "# low/\n\nIt may use the standard library only.\n")
        put("low/a.h", '#include "low/b.h"\n#include "high/c.h"\n#include "string_ids.h"\n')
        put("low/b.h", "\n")
        put("high/README.md", "# high/\n\nIt may use low/ and\nplatform's kin; high/ uses nothing else.\n")
        put("high/c.h", '#include "low/a.h"\n')
        put("stray/d.cpp", '#include "low/a.h"\n')
        put("tests/t.cpp", '#include "high/c.h"\n')
        faults = check(root)
    expected = ["stray/: its README has no \"may use\" line",
                "low/a.h: includes high/c.h, and low/ may not use high/"]
    if sorted(faults) != sorted(expected):
        print("the check found:", *faults, sep="\n  ")
        return 1
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0])
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
