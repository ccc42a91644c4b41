#!/usr/bin/env python3
"""The Windows updater's static imports, read from the exe with Debian's
python3-pefile: only KnownDLLs, which Windows always takes from its own
folder. Any other DLL named there is looked for beside the exe first, and
loaded before the program's first line, where it is elevated and often sits
in the Downloads folder (cmake/delay_load.cmake).

    imports_test.py EXE...
"""
import sys

import pefile

# The KnownDLLs of every Windows the updater runs on, 7 to 11 alike
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs): a DLL
# listed on one version only would be looked for beside the exe on another.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll",
    "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "wldap32.dll", "ws2_32.dll",
}


def static_imports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT"],
    ])
    names = [entry.dll.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    names += [entry.name.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", [])]
    return names


def main(paths):
    failed = False
    for path in paths:
        names = static_imports(path)
        others = sorted(set(names) - KNOWN_DLLS)
        print(f"{path}: imports {', '.join(sorted(set(names)))}")
        if not names:
            print(f"{path}: no import table read", file=sys.stderr)
            failed = True
        if others:
            print(f"{path}: imports DLLs that are not KnownDLLs, which Windows looks for beside it first: "
                  f"{', '.join(others)}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
