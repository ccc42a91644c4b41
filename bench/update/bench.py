#!/usr/bin/env python3
"""The update benchmark's measuring half (bench/update/run.sh sets it up).

`make` builds the content once: the server's tree (music.rsc of 52,894,196
bytes, the patches of vrn.rsc and voices.rsc, the three executables at their
sizes), the type 0 installation it updates and the folder that the update
must leave. `measure` times, alternating, the Linux build's whole update,
the curl/cp/sync script and the Win32 build under Wine, each on a fresh copy
of the installation made (and synced) before its timer starts, checks every
result, and prints the medians, the ratios and the peak memory.
"""
import argparse
import filecmp
import hashlib
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MB = 1 << 20
MUSIC_SIZE = 52894196
# The executables' sizes in a release, and the demo programs padded to them.
PROGRAMS = {"uninstall.exe": 65536, "config.exe": 1455104, "vrnwin.exe": 269312}
VRN_SIZE = 44 * MB
VOICES_SIZE = 30 * MB
REPLACED = 0.03
LINUX_TARGET = 1.15
MEMORY_TARGET_KB = 8 * 1024


def entry_size(rng):
    return int(math.exp(rng.uniform(math.log(1024), math.log(2 * MB))))


def write_entries(folder, datas):
    os.makedirs(folder)
    for i, data in enumerate(datas):
        with open(os.path.join(folder, str(i)), "wb") as f:
            f.write(data)


def pack(rsctool, folder, out):
    subprocess.run([rsctool, "pack", folder, out], check=True, stdout=subprocess.DEVNULL)


def resource_pair(rng, rsctool, work, name, total):
    """OLD and NEW resource files of about `total` bytes, NEW with a few
    percent of the entries replaced (new sizes too), and the patch."""
    sizes = []
    while sum(sizes) < total:
        sizes.append(entry_size(rng))
    old = [rng.randbytes(s) for s in sizes]
    replaced = sorted(rng.sample(range(len(old)), max(2, round(len(old) * REPLACED))))
    new = list(old)
    for i in replaced:
        new[i] = rng.randbytes(entry_size(rng))
    entries = os.path.join(work, "entries")
    write_entries(os.path.join(entries, name + "-old"), old)
    write_entries(os.path.join(entries, name + "-new"), new)
    pack(rsctool, os.path.join(entries, name + "-old"), os.path.join(work, "base", name + ".rsc"))
    pack(rsctool, os.path.join(entries, name + "-new"), os.path.join(work, "expected", name + ".rsc"))
    patch = os.path.join(work, "content", "patches", name + ".rsc.patch")
    subprocess.run([rsctool, "diff", os.path.join(work, "base", name + ".rsc"),
                    os.path.join(work, "expected", name + ".rsc"), patch], check=True, stdout=subprocess.DEVNULL)
    return len(old), len(replaced), sum(len(new[i]) for i in replaced)


def music(rng, rsctool, work):
    """music.rsc of exactly MUSIC_SIZE bytes: data, 8 bytes of directory per
    entry and an 8-byte trailer, the last entry sized to fit."""
    while True:
        sizes = []
        while sum(sizes) + 8 * len(sizes) + 8 < MUSIC_SIZE:
            sizes.append(entry_size(rng))
        sizes.pop()
        last = MUSIC_SIZE - 8 - 8 * (len(sizes) + 1) - sum(sizes)
        if 1024 <= last <= 2 * MB:
            break
    sizes.append(last)
    folder = os.path.join(work, "entries", "music")
    write_entries(folder, [rng.randbytes(s) for s in sizes])
    out = os.path.join(work, "content", "music", "music.rsc")
    pack(rsctool, folder, out)
    shutil.copyfile(out, os.path.join(work, "expected", "music.rsc"))
    assert os.path.getsize(out) == MUSIC_SIZE
    return len(sizes)


def padded(rng, src, dst, size):
    """The demo program with bytes appended after its PE image (the version
    reader ignores them) up to `size`."""
    data = open(src, "rb").read()
    if len(data) > size:
        sys.exit("bench: %s is larger than %d bytes" % (src, size))
    with open(dst, "wb") as f:
        f.write(data + rng.randbytes(size - len(data)))


def make(a):
    work, rng = a.work, random.Random(a.seed)
    stamp = os.path.join(work, "stamp")
    key = "%d %d %d\n" % (a.seed, VRN_SIZE, VOICES_SIZE)
    if os.path.exists(stamp) and open(stamp).read() == key:
        print("reusing the content in %s" % work)
        write_manifest(work)
        return
    print("making the content in %s ..." % work, flush=True)
    for d in ("entries", "content", "base", "expected"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
    for d in ("content/music", "content/patches", "content/programs/R", "content/programs/T", "base", "expected"):
        os.makedirs(os.path.join(work, d))
    n_music = music(rng, a.rsctool, work)
    vrn = resource_pair(rng, a.rsctool, work, "vrn", VRN_SIZE)
    voices = resource_pair(rng, a.rsctool, work, "voices", VOICES_SIZE)
    shutil.rmtree(os.path.join(work, "entries"))

    demo = lambda n: os.path.join(a.demo_programs, n)
    programs = os.path.join(work, "content", "programs")
    for name, size in PROGRAMS.items():
        stem = name[:-4]
        padded(rng, demo(stem + "-old.exe"), os.path.join(work, "base", name), size)
        if name == "uninstall.exe":
            padded(rng, demo("uninstall-new.exe"), os.path.join(programs, name), size)
        else:
            for v in "RT":
                padded(rng, demo("%s-new-%s.exe" % (stem, v)), os.path.join(programs, v, name), size)
    # A type 0 installation becomes variant R.
    shutil.copyfile(os.path.join(programs, "uninstall.exe"), os.path.join(work, "expected", "uninstall.exe"))
    for name in ("config.exe", "vrnwin.exe"):
        shutil.copyfile(os.path.join(programs, "R", name), os.path.join(work, "expected", name))
    with open(os.path.join(work, "summary"), "w") as f:
        for name, (count, changed, changed_bytes) in (("vrn.rsc", vrn), ("voices.rsc", voices)):
            base = os.path.join(work, "base", name)
            patch = os.path.join(work, "content", "patches", name + ".patch")
            f.write("%s %d bytes, %d entries; patch replaces %d (%d bytes), %d bytes\n"
                    % (name, os.path.getsize(base), count, changed, changed_bytes, os.path.getsize(patch)))
        f.write("music.rsc %d bytes, %d entries; uninstall.exe %d, config.exe %d, vrnwin.exe %d bytes\n"
                % ((MUSIC_SIZE, n_music) + tuple(PROGRAMS.values())))
    write_manifest(work)
    open(stamp, "w").write(key)


# What each file request of the server is, in the content tree.
REQUESTS = [("MARBLE", "music/music.rsc"), ("PHYSICS", "patches/vrn.rsc.patch"),
            ("BLAHNESS", "patches/voices.rsc.patch"), ("BAILED", "programs/uninstall.exe"),
            ("CHOOSYT", "programs/T/config.exe"), ("CHOOSYR", "programs/R/config.exe"),
            ("SUNDRIEDT", "programs/T/vrnwin.exe"), ("SUNDRIEDR", "programs/R/vrnwin.exe")]


# The files a type 0 update leaves, in the order of its steps, with the
# request that brings each whole (the resource files are published as
# patches only).
GAME_FILES = [("music.rsc", "MARBLE"), ("vrn.rsc", None), ("voices.rsc", None), ("uninstall.exe", "BAILED"),
              ("config.exe", "CHOOSYR"), ("vrnwin.exe", "SUNDRIEDR")]


def stated(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return "%d %s" % (os.path.getsize(path), digest.hexdigest())


def write_manifest(work):
    """The updater's content manifest for this content: REQUEST SIZE SHA256,
    and the type 0 game files as a release states them, so that the update
    checks each file it patches as it would for a player. Rewritten only
    when it changes, so the builds that compile it in are not redone."""
    lines = ["vrn/netup.php?f=%s&v=1 %s\n" % (code, stated(os.path.join(work, "content", path)))
             for code, path in REQUESTS]
    for name, whole in GAME_FILES:
        base = os.path.join(work, "base", name)
        old = stated(base).replace(" ", ":") if os.path.exists(base) else "absent"
        lines.append("#game 0 %s %s %s %s\n" % (name, stated(os.path.join(work, "expected", name)), old,
                                                "vrn/netup.php?f=%s&v=1" % whole if whole else "none"))
    path = os.path.join(work, "content-manifest.txt")
    if os.path.exists(path) and open(path).read() == "".join(lines):
        return
    with open(path + ".tmp", "w") as f:
        f.writelines(lines)
    os.replace(path + ".tmp", path)


def fresh_game(work):
    game = os.path.join(work, "game")
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(os.path.join(work, "base"), game)
    os.sync()  # neither the copy nor the last run's deletions land in the next timing
    return game


def check_updated(work, game, who):
    expected = os.path.join(work, "expected")
    names, wanted = sorted(os.listdir(game)), sorted(os.listdir(expected))
    if names != wanted:
        sys.exit("bench: %s left %s, not %s" % (who, names, wanted))
    for n in names:
        if not filecmp.cmp(os.path.join(game, n), os.path.join(expected, n), shallow=False):
            sys.exit("bench: %s left a wrong %s" % (who, n))


def check_baseline(work, game):
    # The same files in place, by size: the script copies the resource files
    # where the applier patches them.
    for n in os.listdir(os.path.join(work, "base")) + ["music.rsc"]:
        if not os.path.exists(os.path.join(game, n)):
            sys.exit("bench: the baseline left no %s" % n)
    for n in ("music.rsc",) + tuple(PROGRAMS):
        if os.path.getsize(os.path.join(game, n)) != os.path.getsize(os.path.join(work, "expected", n)):
            sys.exit("bench: the baseline put a wrong %s in place" % n)
    if os.path.exists(os.path.join(game, "tempfile.dat")):
        sys.exit("bench: the baseline left tempfile.dat")


def timed(cmd, stdin=None, env=None):
    """Wall seconds, peak resident set (KiB, from time(1)) and output of one
    command. Errors go to a file: Wine's services keep inherited pipes open."""
    with tempfile.NamedTemporaryFile("r") as stats, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd, input=stdin, env=env,
                           stdout=subprocess.PIPE, stderr=err)
        took = time.perf_counter() - start
        err.seek(0)
        return took, int(stats.read().split()[-1]), p.returncode, p.stdout.decode(errors="replace"), \
            err.read().decode(errors="replace")


def proc_status(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return {l.split(":")[0]: int(l.split()[1]) for l in f if l.startswith(("VmHWM", "RssAnon", "RssFile"))}
    except (OSError, ValueError, IndexError):
        return {}


def linux_memory(netupdate, game, server):
    """The Linux build's peak resident set (VmHWM, read while the final
    message waits for OK) and, sampled every millisecond, its peak of
    anonymous memory (heap, stacks, buffers: the program's own pages, apart
    from the libraries' mapped files)."""
    p = subprocess.Popen([netupdate, "--loc=" + game, server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    peak_anon, done = [0], threading.Event()

    def sample():
        while not done.is_set():
            peak_anon[0] = max(peak_anon[0], proc_status(p.pid).get("RssAnon", 0))
            time.sleep(0.001)
    sampler = threading.Thread(target=sample)
    sampler.start()
    p.stdin.write(b"start\n")
    p.stdin.flush()
    last = b""
    for line in p.stdout:
        last = line
        if line.startswith(b"message:"):
            break
    status = proc_status(p.pid)
    done.set()
    sampler.join()
    p.stdin.write(b"ok\n")
    p.stdin.close()
    p.stdout.read()
    if p.wait() != 0 or b"Update is complete!" not in last:
        sys.exit("bench: the Linux build failed in the memory run: %s" % last.decode(errors="replace"))
    return status["VmHWM"], max(peak_anon[0], status["RssAnon"]), status["RssFile"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=("make", "measure"))
    ap.add_argument("--work", required=True)
    ap.add_argument("--rsctool")
    ap.add_argument("--demo-programs")
    ap.add_argument("--seed", type=int, default=20241218)
    ap.add_argument("--port", type=int)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--netupdate")
    ap.add_argument("--curl-floor")
    ap.add_argument("--baseline")
    ap.add_argument("--wine")
    ap.add_argument("--driver")
    ap.add_argument("--netupdate-exe")
    a = ap.parse_args()
    if a.command == "make":
        make(a)
        return

    work, port = a.work, a.port
    server = "--server=127.0.0.1:%d" % port
    z = lambda p: "Z:" + p.replace("/", "\\")
    game = os.path.join(work, "game")
    wine_env = dict(os.environ, WINEDEBUG="-all")

    def linux():
        t, peak, rc, out, err = timed([a.netupdate, "--loc=" + game, server], stdin=b"start\nok\n")
        if rc != 0 or "Update is complete!" not in out:
            sys.exit("bench: the Linux build failed (%d):\n%s%s" % (rc, out, err))
        check_updated(work, game, "the Linux build")
        return t, peak, None

    def script():
        t, peak, rc, out, err = timed(["bash", a.baseline, game, str(port)])
        if rc != 0:
            sys.exit("bench: the baseline failed (%d): %s" % (rc, err))
        check_baseline(work, game)
        return t, peak, None

    def wine():
        t, _, rc, out, err = timed([a.wine, a.driver, z(a.netupdate_exe), "--loc=" + z(game), server], env=wine_env)
        fields = out.split(None, 5)
        if rc != 0 or len(fields) < 6 or fields[0] != "ok" or fields[5].strip() != "Update is complete!":
            sys.exit("bench: the Win32 build failed (%d): %s%s" % (rc, out, err))
        check_updated(work, game, "the Win32 build")
        return t, int(fields[3]), float(fields[2])

    contestants = [("Linux build", linux), ("script (curl, cp, sync)", script)]
    if a.wine:
        contestants.append(("Win32 build under Wine", wine))

    print(open(os.path.join(work, "summary")).read(), end="")
    # Each once, untimed: the results must be right, and the page cache and
    # the server are warm from here on.
    for name, run in contestants:
        fresh_game(work)
        run()
    times = {n: [] for n, _ in contestants}
    peaks = {n: [] for n, _ in contestants}
    inner = []
    for r in range(a.runs):
        order = contestants if r % 2 == 0 else contestants[::-1]
        for name, run in order:
            fresh_game(work)
            t, peak, update = run()
            times[name].append(t)
            peaks[name].append(peak)
            if update is not None:
                inner.append(update)
        print("run %d/%d done" % (r + 1, a.runs), flush=True)
    shutil.rmtree(game)

    # Memory: three runs of their own, outside the timings.
    mem = []
    for _ in range(3):
        mem.append(linux_memory(a.netupdate, fresh_game(work), server))
        check_updated(work, game, "the Linux build")
    shutil.rmtree(game)
    floor = timed([a.curl_floor, "http://127.0.0.1:%d/vrn/netup.php?f=MARBLE&v=1" % port])
    if floor[2] != 0:
        sys.exit("bench: curl_floor failed")

    med = {n: statistics.median(t) for n, t in times.items()}
    base = med["script (curl, cp, sync)"]
    print("\ncomplete type 0 update, median of %d alternating runs:" % a.runs)
    print("  %-26s %8s %8s %10s   %s" % ("", "seconds", "ratio", "peak RSS", "all runs (s)"))
    for n in times:
        print("  %-26s %8.3f %8.3f %7.0f KB   %s" % (n, med[n], med[n] / base, max(peaks[n]),
                                                     " ".join("%.3f" % t for t in times[n])))
    if inner:
        print("  Win32 build, Start to the final message box: median %.3f s (ratio %.3f); peak working set"
              " %d KB (Wine's own pages included)" % (statistics.median(inner), statistics.median(inner) / base,
                                                     max(peaks["Win32 build under Wine"])))
    hwm, anon, files = max(m[0] for m in mem), max(m[1] for m in mem), max(m[2] for m in mem)
    print("\nLinux build's memory (3 runs of their own): peak resident set %d KB, of which the libraries' mapped"
          " files %d KB (at the end) and anonymous memory (heap, stacks, buffers) %d KB at most" % (hwm, files, anon))
    print("  floor: a bare C program downloading music.rsc with the same libcurl peaks at %d KB; curl itself"
          " (in the script) at %d KB" % (floor[1], max(peaks["script (curl, cp, sync)"])))
    ratio = med["Linux build"] / base
    # The memory judged is the updater's own: the resident set also counts
    # the pages of libcurl and OpenSSL, which alone come to more than the
    # target (the floor above), and which every process using them shares.
    ok_time, ok_mem = ratio <= LINUX_TARGET, anon < MEMORY_TARGET_KB
    print("\nLinux build: time %.3f x the script (target <= %.2f): %s; its own memory at most %d KB (target < %d KB):"
          " %s; peak resident set %d KB with the libraries" % (ratio, LINUX_TARGET, "met" if ok_time else "MISSED", anon,
                                                            MEMORY_TARGET_KB, "met" if ok_mem else "MISSED",
                                                            max(max(peaks["Linux build"]), hwm)))
    sys.exit(0 if ok_time and ok_mem else 1)


if __name__ == "__main__":
    main()
