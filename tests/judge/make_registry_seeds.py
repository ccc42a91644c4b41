#!/usr/bin/env python3
"""Seeds for the system.reg reader's fuzzer, cut from the real system.reg of
the registry tests' Wine prefixes (make_reg_prefix.sh): for each test key, its
header and the sections of that key in either view, after the key path and
the value name that the fuzz target reads first.
  make_registry_seeds.py OUT PREFIX..."""
import os
import re
import sys

out, prefixes = sys.argv[1], sys.argv[2:]
os.makedirs(out, exist_ok=True)
section = re.compile(rb"^\[Software\\\\(?:Wow6432Node\\\\)?JudgeTest\\\\([^\]\\]+)\]")
made = 0
for prefix in prefixes:
    path = os.path.join(prefix, "system.reg")
    if not os.path.exists(path):
        continue  # no wine, no prefix: the fuzzer starts from nothing
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    first = next((i for i, line in enumerate(lines) if line.startswith(b"[")), len(lines))
    header = lines[:first]
    cases = {}
    i = first
    while i < len(lines):
        m = section.match(lines[i])
        end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith(b"[")), len(lines))
        if m:
            cases.setdefault(m.group(1), []).extend(lines[i:end])
        i = end
    for name, body in sorted(cases.items()):
        seed = b"Software\\JudgeTest\\" + name + b"\nInstallDir\n" + b"\n".join(header + body) + b"\n"
        with open(os.path.join(out, os.path.basename(prefix) + "-" + name.decode("latin-1")), "wb") as f:
            f.write(seed)
        made += 1
print(f"{made} seeds in {out}")
