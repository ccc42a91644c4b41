#!/usr/bin/env python3
"""The Windows updater under Wine, started from a "Downloads" folder where a
DLL waits under the name of each DLL that the updater loads, every one of
them let in first (WINEDLLOVERRIDES native-then-builtin, which is how
Windows treats a DLL that is not one of its KnownDLLs): none of them runs,
and the run ends as the same run without them does.

The names are those that a run without the DLLs loads, read from Wine's
loader trace, and the DLLs the program links (cmake/delay_load.cmake), some
of which a run does not reach. Two kinds are left out, and said so:
- what loads before the program's first line: its static imports and
  theirs, KnownDLLs (imports_test.py), which Windows never looks for beside
  a program; Wine has no KnownDLLs, so a DLL planted at such a name would
  show Wine's loader, not the program's;
- the helpers that Wine's own winhttp loads as its delayed imports for the
  proxy's detection: Wine's loader looks for those along the process's
  first search path, past the default directories that the program set
  (measured with Wine 8: "looking for L"iphlpapi.dll" in (null)"), where
  Windows' loader keeps to them.

    planted_dlls_test.py BUILD_DIR BIN_DIR SOURCE_DIR PLANTED_DLL LINKED_DLL...
"""
import os
import re
import shutil
import subprocess
import sys

build, bindir, source, planted_dll = sys.argv[1:5]
linked = {name.lower() + ".dll" for name in sys.argv[5:]}

WINE_RUN = os.path.join(source, "scripts", "wine-run.sh")
# Loaded before the program's first line: kernel32, msvcrt and advapi32,
# and what Wine's own copies of them import.
BEFORE_FIRST_LINE = {"kernel32.dll", "kernelbase.dll", "ntdll.dll", "msvcrt.dll", "ucrtbase.dll",
                     "advapi32.dll", "sechost.dll"}
# Wine's winhttp's delayed imports.
WINES_OWN = {"iphlpapi.dll", "dnsapi.dll", "dhcpcsvc.dll", "nsi.dll"}
# A crash ends the run at once rather than in Wine's debugger, which waits.
NO_DEBUGGER = "winedbg.exe=d"

work = os.path.join(build, "planted-dlls")
downloads = os.path.join(work, "Downloads")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def installation(name):
    """A type 0 installation of the demo that the end-to-end server serves."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    base = os.path.join(build, "e2e", "demo", "base")
    for f in ("vrnwin.exe", "config.exe", "uninstall.exe", "vrn.rsc", "voices.rsc"):
        shutil.copy(os.path.join(base, f), folder)
    return folder


def run(name, env):
    """One unattended update: its exit code, its log's last lines, its game folder, Wine's stderr."""
    game = installation("game-" + name)
    log = os.path.join(work, name + ".log")
    # Alone in the shared prefix (RUN_SERIAL), against the first lane's server.
    port = open(os.path.join(build, "e2e", "lane-0", "server.port")).read().strip()
    try:
        done = subprocess.run(
            [WINE_RUN, os.path.join(downloads, "netupdate.exe"), "/silent", "/log=" + windows_path(log),
             "--server=127.0.0.1:" + port, "--loc=" + windows_path(game)],
            env=dict(os.environ, **env), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, timeout=120)
        code, trace = done.returncode, done.stderr.decode("utf-8", errors="replace")
    except subprocess.TimeoutExpired:
        code, trace = "no end within 120 s", ""
    lines = open(log, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(log) else []
    # The timestamp goes; the message and the exit code stay.
    end = [line.split(" ", 1)[-1] for line in lines[-2:]]
    return code, end, game, trace


def folder_contents(folder):
    contents = {}
    for root, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            contents[os.path.relpath(path, folder)] = open(path, "rb").read()
    return contents


LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:build_module Loaded L"([^"]+)" at')


def loaded(trace):
    """The names of the DLLs that the updater's process loaded."""
    pid = None
    names = set()
    for line in trace.splitlines():
        m = LOADED.match(line)
        if not m:
            continue
        name = m.group(2).lower().rsplit("\\", 1)[-1]
        if pid is None and name == "netupdate.exe":
            pid = m.group(1)
        elif m.group(1) == pid and name.endswith(".dll"):
            names.add(name)
    return names


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(downloads)
    shutil.copy(os.path.join(bindir, "netupdate.exe"), downloads)

    code, end, game, trace = run("clean", {"WINEDEBUG": "+pid,+loaddll", "WINEDLLOVERRIDES": NO_DEBUGGER})
    seen = loaded(trace)
    if not seen:
        print(f"no loader trace of netupdate.exe in Wine's output (the run ended {code} {end})", file=sys.stderr)
        return 1
    names = sorted((seen | linked) - BEFORE_FIRST_LINE - WINES_OWN)
    print(f"not planted, loaded before the program's first line: {', '.join(sorted(seen & BEFORE_FIRST_LINE))}")
    print(f"not planted, Wine's winhttp's own: {', '.join(sorted(seen & WINES_OWN)) or 'none'}")
    print(f"planted: {', '.join(names)}")
    for name in names:
        shutil.copy(planted_dll, os.path.join(downloads, name))

    overrides = ",".join(n[:-4] for n in names) + "=n,b;" + NO_DEBUGGER
    planted_code, planted_end, planted_game, _ = run("planted", {"WINEDLLOVERRIDES": overrides})

    failed = False
    ran = sorted(f[:-4] for f in os.listdir(downloads) if f.endswith(".ran"))
    if ran:
        print(f"planted DLLs that ran: {', '.join(ran)}", file=sys.stderr)
        failed = True
    if (planted_code, planted_end) != (code, end):
        print(f"with the DLLs planted the run ended {planted_code} {planted_end}, "
              f"without them {code} {end}", file=sys.stderr)
        failed = True
    if folder_contents(planted_game) != folder_contents(game):
        print("with the DLLs planted the game folder ended otherwise", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
