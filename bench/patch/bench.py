#!/usr/bin/env python3
"""Times `rsctool apply` on a 600 MB resource file against its baselines.

Called by run.sh, which builds the programs. Makes OLD (entries of 1 KB to
2 MB, sizes log-uniform), NEW with 5 % of the entries replaced, the patch
(`rsctool diff`) and an xdelta3 delta between the same files, checks that
every contestant produces its expected output, then times the contestants in
alternation, each output deleted (and the disk synced) before its run. The
bare loop copies NEW, the bytes that the applier reads and writes; cp copies
OLD.
"""
import argparse
import math
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MB = 1 << 20


def make_entries(rng, total):
    sizes = []
    while sum(sizes) < total:
        sizes.append(int(math.exp(rng.uniform(math.log(1024), math.log(2 * MB)))))
    return sizes


def write_packed(path, contents):
    directory = []
    offset = 0
    with open(path, "wb") as f:
        for data in contents:
            f.write(data)
            directory.append((offset, len(data)))
            offset += len(data)
        f.write(b"".join(struct.pack("<ii", o, s) for o, s in directory))
        f.write(struct.pack("<ii", offset, len(directory)))


def make_files(work, size_mb, seed):
    rng = random.Random(seed)
    sizes = make_entries(rng, size_mb * MB)
    replaced = set(rng.sample(range(len(sizes)), max(1, round(len(sizes) * 0.05))))
    old = [rng.randbytes(s) for s in sizes]
    new = [rng.randbytes(int(math.exp(rng.uniform(math.log(1024), math.log(2 * MB))))) if i in replaced else e
           for i, e in enumerate(old)]
    write_packed(os.path.join(work, "old.rsc"), old)
    write_packed(os.path.join(work, "new.rsc"), new)
    return len(sizes), len(replaced), sum(len(new[i]) for i in replaced)


def read_directory(path):
    with open(path, "rb") as f:
        f.seek(-8, os.SEEK_END)
        offset, count = struct.unpack("<ii", f.read(8))
        f.seek(offset)
        raw = f.read(8 * count)
        return [struct.unpack_from("<ii", raw, 8 * i) for i in range(count)]


def describe(old, new):
    a, b = read_directory(old), read_directory(new)
    changed = []
    with open(old, "rb") as fa, open(new, "rb") as fb:
        for (oa, sa), (ob, sb) in zip(a, b):
            fa.seek(oa)
            fb.seek(ob)
            if sa != sb or fa.read(sa) != fb.read(sb):
                changed.append(sb)
    return len(a), len(changed), sum(changed)


def run(cmd, env=None):
    """Elapsed seconds and peak resident set (KiB) of one command."""
    # time(1) rather than wait4 here: a child forked from this big Python
    # process would report the parent's pages as its own peak. Errors go to a
    # file, not a pipe: services that Wine starts keep inherited pipes open.
    with tempfile.NamedTemporaryFile("r") as stats, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats.name] + cmd, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            err.seek(0)
            sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), err.read().decode(errors="replace")))
        return elapsed, int(stats.read().split()[-1])


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--rsctool", required=True)
    ap.add_argument("--copy4k", required=True)
    ap.add_argument("--rsctool-exe")
    ap.add_argument("--copy4k-exe")
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mb", type=int, default=600)
    ap.add_argument("--seed", type=int, default=20240501)
    args = ap.parse_args()

    w = args.work
    os.makedirs(w, exist_ok=True)
    old, new, patch, delta, out = (os.path.join(w, n) for n in ("old.rsc", "new.rsc", "patch.dat", "delta.vcdiff", "out.rsc"))
    stamp = os.path.join(w, "stamp")
    key = "%d %d\n" % (args.size_mb, args.seed)
    if os.path.exists(stamp) and open(stamp).read() == key and os.path.exists(new):
        print("reusing the resource files in %s" % w)
    else:
        print("making %d MB of resource files in %s ..." % (args.size_mb, w), flush=True)
        make_files(w, args.size_mb, args.seed)
        open(stamp, "w").write(key)
    count, changed, changed_bytes = describe(old, new)
    subprocess.run([args.rsctool, "diff", old, new, patch], check=True, stdout=subprocess.DEVNULL)
    # xdelta3 with its default source window: the changed sizes shift the
    # entries by a few MB at most, so it still finds every unchanged one (the
    # delta is no larger than the patch), and it decodes in less memory.
    if not os.path.exists(delta) or os.path.getmtime(delta) < os.path.getmtime(new):
        subprocess.run(["xdelta3", "-e", "-f", "-s", old, new, delta], check=True)
    print("OLD %d bytes, %d entries; %d replaced (%d bytes); patch %d bytes; xdelta3 delta %d bytes"
          % (os.path.getsize(old), count, changed, changed_bytes, os.path.getsize(patch), os.path.getsize(delta)))

    wine_env = dict(os.environ, WINEDEBUG="-all")
    z = lambda p: "Z:" + p.replace("/", "\\")
    contestants = [
        ("rsctool apply", [args.rsctool, "apply", old, patch, out], None, new),
        # The floor moves as many bytes as the applier: NEW's, read and written.
        ("4096-byte loop", [args.copy4k, new, out], None, new),
        # rsctool flushes its output before it puts it in place: the same
        # floor with that flush.
        ("4096-byte loop + flush", [args.copy4k, new, out, "--flush"], None, new),
        ("cp", ["cp", old, out], None, old),
        ("xdelta3 -d", ["xdelta3", "-d", "-f", "-s", old, delta, out], None, new),
    ]
    if args.rsctool_exe:
        contestants += [
            ("rsctool.exe apply (Wine)", [args.wine, args.rsctool_exe, "apply", z(old), z(patch), z(out)], wine_env, new),
            ("4096-byte loop .exe (Wine)", [args.wine, args.copy4k_exe, z(new), z(out)], wine_env, new),
            ("4096-byte loop + flush .exe (Wine)", [args.wine, args.copy4k_exe, z(new), z(out), "--flush"], wine_env, new),
        ]

    # Each contestant once, untimed: its output must be right, and the page
    # cache holds the inputs from here on.
    for name, cmd, env, expected in contestants:
        if os.path.exists(out):
            os.remove(out)
        run(cmd, env)
        if not same(out, expected):
            sys.exit("%s: wrong output" % name)

    times = {c[0]: [] for c in contestants}
    peaks = {c[0]: [] for c in contestants}
    for r in range(args.runs):
        order = contestants if r % 2 == 0 else contestants[::-1]
        for name, cmd, env, _ in order:
            if os.path.exists(out):
                os.remove(out)
            os.sync()
            elapsed, peak = run(cmd, env)
            times[name].append(elapsed)
            peaks[name].append(peak)
        print("run %d/%d done" % (r + 1, args.runs), flush=True)
    os.remove(out)

    # Peak memory must not follow the file's size: the same application on a
    # file a hundred times smaller.
    small = os.path.join(w, "small")
    os.makedirs(small, exist_ok=True)
    make_files(small, max(1, args.size_mb // 100), args.seed + 1)
    s_old, s_new, s_patch, s_out = (os.path.join(small, n) for n in ("old.rsc", "new.rsc", "patch.dat", "out.rsc"))
    subprocess.run([args.rsctool, "diff", s_old, s_new, s_patch], check=True, stdout=subprocess.DEVNULL)
    small_peaks = {"rsctool apply": run([args.rsctool, "apply", s_old, s_patch, s_out])[1]}
    if args.rsctool_exe:
        small_peaks["rsctool.exe apply (Wine)"] = run(
            [args.wine, args.rsctool_exe, "apply", z(s_old), z(s_patch), z(s_out)], wine_env)[1]
    small_size = os.path.getsize(s_old)

    med = {n: statistics.median(t) for n, t in times.items()}
    print()
    print("median of %d alternating runs, %d MB file:" % (args.runs, os.path.getsize(old) // MB))
    print("  %-36s %9s %9s   %s" % ("", "seconds", "peak RSS", "all runs (s)"))
    for n in times:
        print("  %-36s %9.3f %7.1f MB   %s" % (n, med[n], max(peaks[n]) / 1024, " ".join("%.3f" % t for t in times[n])))

    print("\npeak RSS whatever the size (%d MB file vs %.1f MB file):" % (os.path.getsize(old) // MB, small_size / MB))
    for n, kib in small_peaks.items():
        print("  %-28s %7.1f MB vs %7.1f MB" % (n, max(peaks[n]) / 1024, kib / 1024))

    def ratio(a, b):
        print("  %-62s %6.2f" % (a + " / " + b, med[a] / med[b]))

    print("\nratios (native):")
    ratio("rsctool apply", "4096-byte loop")
    ratio("rsctool apply", "4096-byte loop + flush")
    ratio("rsctool apply", "cp")
    ratio("rsctool apply", "xdelta3 -d")
    ratio("4096-byte loop", "cp")
    ratio("xdelta3 -d", "cp")
    if args.rsctool_exe:
        print("\nratios (Win32 build under Wine; cp and xdelta3 native):")
        ratio("rsctool.exe apply (Wine)", "4096-byte loop .exe (Wine)")
        ratio("rsctool.exe apply (Wine)", "4096-byte loop + flush .exe (Wine)")
        ratio("rsctool.exe apply (Wine)", "cp")
        ratio("rsctool.exe apply (Wine)", "xdelta3 -d")
        ratio("4096-byte loop .exe (Wine)", "cp")
    return 0


if __name__ == "__main__":
    sys.exit(main())
