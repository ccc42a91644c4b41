#!/usr/bin/python3
"""Checks our PE version reader against Debian's python3-pefile on real PE
files: every PE32 and PE32+ file that the wine packages install.

    check_real_pe_versions.py PE_VERSION_DUMP [FOLDER...]

pefile is an independent reader: for each file its first VS_FIXEDFILEINFO
(or none) must be what pe_version_dump prints. Exits 77 (skipped) when
pefile or the folders are not there."""
import glob
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("python3-pefile is not installed")
    sys.exit(77)

FOLDERS = sys.argv[2:] or [
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
    "/usr/lib/i386-linux-gnu/wine/i386-windows",
]


def pefile_version(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    kind = {0x10B: "PE32", 0x20B: "PE32+"}.get(pe.OPTIONAL_HEADER.Magic, "?")
    infos = getattr(pe, "VS_FIXEDFILEINFO", None)
    pe.close()
    if not infos:
        return kind, "none"
    return kind, "%08x %08x" % (infos[0].FileVersionMS, infos[0].FileVersionLS)


def main():
    files = sorted(f for d in FOLDERS for f in glob.glob(os.path.join(d, "*")) if os.path.isfile(f))
    if not files:
        print("no PE files in", FOLDERS)
        sys.exit(77)
    ours = {}
    for start in range(0, len(files), 200):
        out = subprocess.run([sys.argv[1]] + files[start:start + 200], check=True, capture_output=True, text=True)
        for line in out.stdout.splitlines():
            path, version = line.split("\t")
            ours[path] = version
    counts = {}
    failures = 0
    for path in files:
        try:
            kind, theirs = pefile_version(path)
        except pefile.PEFormatError:
            kind, theirs = "not PE", "none"
        key = (kind, theirs != "none")
        counts[key] = counts.get(key, 0) + 1
        if ours.get(path) != theirs:
            failures += 1
            print("MISMATCH %s: ours %s, pefile %s" % (path, ours.get(path), theirs))
    for (kind, versioned), n in sorted(counts.items()):
        print("%-6s %s: %d" % (kind, "with a version" if versioned else "without one", n))
    print("%d files, %d mismatches" % (len(files), failures))
    sys.exit(1 if failures else 0)


main()
