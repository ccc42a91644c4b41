#!/usr/bin/env python3
"""The update benchmark's measuring half (bench/update/run.sh sets it up).

`make` builds the content once for a scale N: the server's tree (music.rsc
of N x 52,894,196 bytes, the patches of vrn.rsc and voices.rsc of N x 44 and
N x 30 MiB, the three executables at their sizes), the type 0 installation
it updates and the folder that the update must leave. `measure` times,
alternating, the Linux build's whole update, the curl/cp/sync script and
the Win32 build under Wine, each on a fresh copy of the installation made
(and synced) before its timer starts, checks every result, prints the
medians with their spread, the ratios, where each one's time goes (its
steps) and the Linux build's memory, and keeps the figures in a file.
`summary` puts the figures of every scale measured side by side and judges
them: the time at every scale, the memory at every scale and its growth.
"""
import argparse
import filecmp
import hashlib
import json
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
LINUX_TARGET = 0.9
MEMORY_TARGET_KB = 3 * 1024
# The updater's own memory may not follow the content's size: the largest
# scale's within this of the smallest's.
MEMORY_GROWTH_KB = 512


def entry_size(rng):
    return int(math.exp(rng.uniform(math.log(1024), math.log(2 * MB))))


def write_entries(folder, rng, sizes):
    """Entries 0..n-1 of random bytes, written one at a time: at scale 16 a
    resource file's entries would not fit in this process."""
    os.makedirs(folder, exist_ok=True)
    for i, size in enumerate(sizes):
        with open(os.path.join(folder, str(i)), "wb") as f:
            f.write(rng.randbytes(size))


def pack(rsctool, folder, out):
    subprocess.run([rsctool, "pack", folder, out], check=True, stdout=subprocess.DEVNULL)


def resource_pair(rng, rsctool, work, name, total):
    """OLD and NEW resource files of about `total` bytes, NEW with a few
    percent of the entries replaced (new sizes too), and the patch. NEW's
    other entries are OLD's files under a second name."""
    sizes, size = [], 0
    while size < total:
        sizes.append(entry_size(rng))
        size += sizes[-1]
    entries = os.path.join(work, "entries")
    old_dir, new_dir = os.path.join(entries, name + "-old"), os.path.join(entries, name + "-new")
    write_entries(old_dir, rng, sizes)
    replaced = sorted(rng.sample(range(len(sizes)), max(2, round(len(sizes) * REPLACED))))
    os.makedirs(new_dir)
    new_sizes = {}
    for i in replaced:
        new_sizes[i] = entry_size(rng)
        with open(os.path.join(new_dir, str(i)), "wb") as f:
            f.write(rng.randbytes(new_sizes[i]))
    for i in range(len(sizes)):
        if i not in new_sizes:
            os.link(os.path.join(old_dir, str(i)), os.path.join(new_dir, str(i)))
    pack(rsctool, os.path.join(entries, name + "-old"), os.path.join(work, "base", name + ".rsc"))
    pack(rsctool, os.path.join(entries, name + "-new"), os.path.join(work, "expected", name + ".rsc"))
    patch = os.path.join(work, "content", "patches", name + ".rsc.patch")
    subprocess.run([rsctool, "diff", os.path.join(work, "base", name + ".rsc"),
                    os.path.join(work, "expected", name + ".rsc"), patch], check=True, stdout=subprocess.DEVNULL)
    return len(sizes), len(replaced), sum(new_sizes.values())


def music(rng, rsctool, work, music_size):
    """music.rsc of exactly `music_size` bytes: data, 8 bytes of directory
    per entry and an 8-byte trailer, the last entry sized to fit."""
    while True:
        sizes, size = [], 0
        while size + 8 * len(sizes) + 8 < music_size:
            sizes.append(entry_size(rng))
            size += sizes[-1]
        size -= sizes.pop()
        last = music_size - 8 - 8 * (len(sizes) + 1) - size
        if 1024 <= last <= 2 * MB:
            break
    sizes.append(last)
    folder = os.path.join(work, "entries", "music")
    write_entries(folder, rng, sizes)
    out = os.path.join(work, "content", "music", "music.rsc")
    pack(rsctool, folder, out)
    shutil.copyfile(out, os.path.join(work, "expected", "music.rsc"))
    assert os.path.getsize(out) == music_size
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
    work, rng, n = a.work, random.Random(a.seed), a.scale
    stamp = os.path.join(work, "stamp")
    key = "%d %d %d %d\n" % (a.seed, n * MUSIC_SIZE, n * VRN_SIZE, n * VOICES_SIZE)
    if os.path.exists(stamp) and open(stamp).read() == key:
        print("reusing the content in %s" % work)
        write_manifest(work)
        return
    print("making the content in %s ..." % work, flush=True)
    for d in ("entries", "content", "base", "expected"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
    for d in ("content/music", "content/patches", "content/programs/R", "content/programs/T", "base", "expected"):
        os.makedirs(os.path.join(work, d))
    n_music = music(rng, a.rsctool, work, n * MUSIC_SIZE)
    vrn = resource_pair(rng, a.rsctool, work, "vrn", n * VRN_SIZE)
    voices = resource_pair(rng, a.rsctool, work, "voices", n * VOICES_SIZE)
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
                % ((n * MUSIC_SIZE, n_music) + tuple(PROGRAMS.values())))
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
    """Wall seconds, peak resident set (KiB, from time(1)), output and errors
    of one command, and when each line of its output came (seconds from the
    start). Errors go to a file: Wine's services keep inherited pipes open."""
    with tempfile.NamedTemporaryFile("r") as stats, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd, env=env,
                             stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=err)
        if stdin:
            p.stdin.write(stdin)
            p.stdin.close()
        lines = [(time.perf_counter() - start, line.decode(errors="replace")) for line in p.stdout]
        rc = p.wait()
        took = time.perf_counter() - start
        err.seek(0)
        return took, int(stats.read().split()[-1]), rc, "".join(l for _, l in lines), \
            err.read().decode(errors="replace"), lines


def linux_steps(lines):
    """The Linux build's steps and their seconds: from one status line to the
    next, the last one to the final message."""
    steps, since, name = [], 0.0, "start"
    for at, line in lines:
        if line.startswith(("status: ", "message: ")):
            steps.append((name, at - since))
            since, name = at, line.split(": ", 1)[1].strip()
            if line.startswith("message: "):
                break
    return [(n, t) for n, t in steps if n != "start" or t > 0.0005]


def script_steps(err):
    """The script's steps and their seconds, from its "step SECONDS NAME"
    lines on standard error, the last one its end."""
    marks = []
    for line in err.splitlines():
        if line.startswith("step "):
            _, at, name = line.split(" ", 2)
            marks.append((float(at), name))
    return [(name, marks[i + 1][0] - at) for i, (at, name) in enumerate(marks[:-1])]


def proc_status(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return {l.split(":")[0]: int(l.split()[1]) for l in f if l.startswith(("VmHWM", "RssAnon", "RssFile"))}
    except (OSError, ValueError, IndexError):
        return {}


def own_lock(work):
    """The environment for the Linux build with a runtime folder of its own,
    so that its one-copy lock is not the one of an updater that something
    else on the machine runs meanwhile (a test suite)."""
    folder = os.path.join(work, "runtime")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    return dict(os.environ, XDG_RUNTIME_DIR=folder)


def linux_memory(netupdate, game, server, env):
    """The Linux build's peak resident set (VmHWM, read while the final
    message waits for OK) and, sampled every millisecond, its peak of
    anonymous memory (heap, stacks, buffers: the program's own pages, apart
    from the libraries' mapped files)."""
    p = subprocess.Popen([netupdate, "--loc=" + game, server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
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


def spread(values, form="%.3f"):
    return (form + " [" + form + "-" + form + "]") % (statistics.median(values), min(values), max(values))


def median_steps(runs):
    """Each step's median over the runs, in the order of the first run."""
    names = [n for n, _ in runs[0]]
    return [(n, statistics.median([dict(r).get(n, 0.0) for r in runs])) for n in names]


LINUX, SCRIPT, WINE = "Linux build", "script (curl, cp, sync)", "Win32 build under Wine"


def measure(a):
    work, port = a.work, a.port
    server = "--server=127.0.0.1:%d" % port
    z = lambda p: "Z:" + p.replace("/", "\\")
    game = os.path.join(work, "game")
    wine_env = dict(os.environ, WINEDEBUG="-all")
    linux_env = own_lock(work)

    def linux():
        t, peak, rc, out, err, lines = timed([a.netupdate, "--loc=" + game, server], stdin=b"start\nok\n",
                                             env=linux_env)
        if rc != 0 or "Update is complete!" not in out:
            sys.exit("bench: the Linux build failed (%d):\n%s%s" % (rc, out, err))
        check_updated(work, game, "the Linux build")
        return t, peak, None, linux_steps(lines)

    def script():
        t, peak, rc, out, err, _ = timed(["bash", a.baseline, game, str(port)])
        if rc != 0:
            sys.exit("bench: the baseline failed (%d): %s" % (rc, err))
        check_baseline(work, game)
        return t, peak, None, script_steps(err)

    def wine():
        t, _, rc, out, err, _ = timed([a.wine, a.driver, z(a.netupdate_exe), "--loc=" + z(game), server],
                                      env=wine_env)
        fields = out.split(None, 5)
        if rc != 0 or len(fields) < 6 or fields[0] != "ok" or fields[5].strip() != "Update is complete!":
            sys.exit("bench: the Win32 build failed (%d): %s%s" % (rc, out, err))
        check_updated(work, game, "the Win32 build")
        return t, int(fields[3]), float(fields[2]), None

    contestants = [(LINUX, linux), (SCRIPT, script)]
    if a.wine:
        contestants.append((WINE, wine))

    print(open(os.path.join(work, "summary")).read(), end="")
    # Each once, untimed: the results must be right, and the page cache and
    # the server are warm from here on.
    for name, run in contestants:
        fresh_game(work)
        run()
    times = {n: [] for n, _ in contestants}
    peaks = {n: [] for n, _ in contestants}
    steps = {n: [] for n, _ in contestants}
    inner = []
    for r in range(a.runs):
        order = contestants if r % 2 == 0 else contestants[::-1]
        for name, run in order:
            fresh_game(work)
            t, peak, update, parts = run()
            times[name].append(t)
            peaks[name].append(peak)
            if update is not None:
                inner.append(update)
            if parts is not None:
                steps[name].append(parts)
        print("run %d/%d done" % (r + 1, a.runs), flush=True)
    shutil.rmtree(game)

    # Memory: three runs of their own, outside the timings.
    mem = []
    for _ in range(3):
        mem.append(linux_memory(a.netupdate, fresh_game(work), server, linux_env))
        check_updated(work, game, "the Linux build")
    shutil.rmtree(game)
    floor = timed([a.curl_floor, "http://127.0.0.1:%d/vrn/netup.php?f=MARBLE&v=1" % port])
    if floor[2] != 0:
        sys.exit("bench: curl_floor failed")

    med = {n: statistics.median(t) for n, t in times.items()}
    base = med[SCRIPT]
    rounds = [l / s for l, s in zip(times[LINUX], times[SCRIPT])]
    print("\ncomplete type 0 update at scale %d, median [min-max] of %d alternating runs:" % (a.scale, a.runs))
    print("  %-26s %-24s %8s %10s" % ("", "seconds", "ratio", "peak RSS"))
    for n in times:
        print("  %-26s %-24s %8.3f %7.0f KB" % (n, spread(times[n]), med[n] / base, max(peaks[n])))
    print("  each run's own ratio, Linux build / script: %s" % spread(rounds))
    if inner:
        print("  Win32 build, Start to the final message box: median %.3f s (ratio %.3f); peak working set"
              " %d KB (Wine's own pages included)" % (statistics.median(inner), statistics.median(inner) / base,
                                                     max(peaks[WINE])))
    for n in (LINUX, SCRIPT):
        print("  where the %s's time goes (median seconds of each step):" % n)
        for step, t in median_steps(steps[n]):
            print("    %7.3f  %s" % (t, step))
    hwm, anon, files = max(m[0] for m in mem), max(m[1] for m in mem), max(m[2] for m in mem)
    print("\nLinux build's memory (3 runs of their own): peak resident set %d KB, of which the libraries' mapped"
          " files %d KB (at the end) and anonymous memory (heap, stacks, buffers) %d KB at most" % (hwm, files, anon))
    print("  floor: a bare C program downloading music.rsc with the same libcurl peaks at %d KB; curl itself"
          " (in the script) at %d KB" % (floor[1], max(peaks[SCRIPT])))
    ratio = med[LINUX] / base
    result = {"scale": a.scale, "ratio": ratio, "rounds": rounds, "linux": times[LINUX], "script": times[SCRIPT],
              "anon_kb": anon, "anon_runs_kb": [m[1] for m in mem], "hwm_kb": hwm}
    if a.result:
        with open(a.result, "w") as f:
            json.dump(result, f)
    judge([result])  # the scale's own verdict; summary gives the one over every scale


def judge(results):
    """The verdict over every scale measured: the time at each, the
    updater's own memory at each and its growth from the smallest to the
    largest. The memory judged is the updater's own: the resident set also
    counts the pages of libcurl and OpenSSL, which alone come to more than
    the target, and which every process using them shares."""
    ok = True
    for r in results:
        ok_time, ok_mem = r["ratio"] <= LINUX_TARGET, r["anon_kb"] <= MEMORY_TARGET_KB
        noise = "; within the spread of the runs" if min(r["rounds"]) <= LINUX_TARGET <= max(r["rounds"]) else ""
        print("scale %2d: time %.3f x the script (runs %s; target <= %.2f): %s%s; its own memory at most %d KB"
              " (target <= %d KB): %s" % (r["scale"], r["ratio"], spread(r["rounds"]), LINUX_TARGET,
                                          "met" if ok_time else "MISSED", noise, r["anon_kb"], MEMORY_TARGET_KB,
                                          "met" if ok_mem else "MISSED"))
        ok = ok and ok_time and ok_mem
    if len(results) > 1:
        small, large = min(results, key=lambda r: r["scale"]), max(results, key=lambda r: r["scale"])
        growth = large["anon_kb"] - small["anon_kb"]
        print("memory from scale %d to %d: %+d KB (target within %d KB): %s"
              % (small["scale"], large["scale"], growth, MEMORY_GROWTH_KB,
                 "met" if growth <= MEMORY_GROWTH_KB else "MISSED"))
        ok = ok and growth <= MEMORY_GROWTH_KB
    return ok


def summary(a):
    results = []
    for path in a.results:
        with open(path) as f:
            results.append(json.load(f))
    results.sort(key=lambda r: r["scale"])
    print("\nthe whole update against the script, by scale (median [min-max] seconds of the runs):")
    print("  %5s %-24s %-24s %-32s %10s" % ("scale", "Linux build", "script", "ratio", "own memory"))
    for r in results:
        print("  %5d %-24s %-24s %-32s %7d KB" % (r["scale"], spread(r["linux"]), spread(r["script"]),
                                                 "%.3f (runs %s)" % (r["ratio"], spread(r["rounds"], "%.2f")),
                                                 r["anon_kb"]))
    sys.exit(0 if judge(results) else 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=("make", "measure", "summary"))
    ap.add_argument("--work")
    ap.add_argument("--rsctool")
    ap.add_argument("--demo-programs")
    ap.add_argument("--seed", type=int, default=20241218)
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--port", type=int)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--netupdate")
    ap.add_argument("--curl-floor")
    ap.add_argument("--baseline")
    ap.add_argument("--wine")
    ap.add_argument("--driver")
    ap.add_argument("--netupdate-exe")
    ap.add_argument("--result", help="measure: where the figures are kept for summary")
    ap.add_argument("results", nargs="*", help="summary: the figures kept by measure")
    a = ap.parse_args()
    if a.command == "make":
        make(a)
    elif a.command == "measure":
        measure(a)
    else:
        summary(a)


if __name__ == "__main__":
    main()
