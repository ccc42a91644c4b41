#!/usr/bin/env python3
"""The check benchmark's measuring half (bench/verify/run.sh sets it up).

Times whole processes over the same files, in the page cache for every one
alike: the driver (one check of the game files), `sha256sum FILES` and
`openssl dgst -sha256 FILES`, each once to warm, then alternating; prints the
medians and the ratios. Then the driver's peak memory at the 60 MB and the
600 MB installation. sha256sum's digests are the ones the check is given, so
every file must come out as the new version.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

# In the order of the check's table.
NAMES = ["vrn.rsc", "voices.rsc", "music.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"]
TARGET = 1.2


def run(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("bench: %s failed (%d): %s%s" % (cmd[0], r.returncode, r.stdout, r.stderr))
    return took, r.stdout


def digests_sha256sum(out):
    return {os.path.basename(l.split(None, 1)[1].lstrip("*")): l.split()[0] for l in out.splitlines()}


def digests_openssl(out):
    # "SHA2-256(PATH)= HEX"
    d = {}
    for l in out.splitlines():
        head, hex_ = l.rsplit("= ", 1)
        d[os.path.basename(head[head.index("(") + 1:-1])] = hex_
    return d


class Check:
    def __init__(self, driver, folder, digests, memory=False):
        self.cmd = [driver] + (["--memory"] if memory else []) + [folder, digests]

    def __call__(self):
        took, out = run(self.cmd)
        lines = out.splitlines()
        fields = lines[0].split()
        if fields[0] != "ok":
            sys.exit("bench: the check failed: %s" % out)
        verdicts = dict(l.split(": ", 1) for l in lines[1:])
        if sorted(verdicts) != sorted(NAMES) or set(verdicts.values()) != {"new version"}:
            sys.exit("bench: the check found %s" % verdicts)
        return took, {"inside": float(fields[1]), "peak": int(fields[2]), "anon": int(fields[3]),
                      "bytes": int(fields[4])}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()

    def files(size):
        return [os.path.join(a.work, size, n) for n in NAMES]

    # sha256sum's digests, once (this run warms the cache for it too), are
    # the ones the check is given and the others must give.
    expected = {}
    for size in ("60", "600"):
        _, out = run(["sha256sum"] + files(size))
        expected[size] = digests_sha256sum(out)
        with open(os.path.join(a.work, size + ".sha256"), "w") as f:
            f.write(out)
    big = files("600")
    check = Check(a.driver, os.path.join(a.work, "600"), os.path.join(a.work, "600.sha256"))

    def sha256sum():
        took, out = run(["sha256sum"] + big)
        if digests_sha256sum(out) != expected["600"]:
            sys.exit("bench: sha256sum gave other digests")
        return took, None

    def openssl():
        took, out = run(["openssl", "dgst", "-sha256"] + big)
        if digests_openssl(out) != expected["600"]:
            sys.exit("bench: openssl gave other digests: %s" % out)
        return took, None

    contestants = [("check (verify_bench)", check), ("sha256sum", sha256sum), ("openssl dgst -sha256", openssl)]
    for _, c in contestants:
        c()
    times = {n: [] for n, _ in contestants}
    inside = []
    for r in range(a.runs):
        for name, c in (contestants if r % 2 == 0 else contestants[::-1]):
            took, extra = c()
            times[name].append(took)
            if extra:
                inside.append(extra["inside"])
                total = extra["bytes"]

    med = {n: statistics.median(t) for n, t in times.items()}
    print("\nhashing a %d-byte installation (6 files), page cache warm, median of %d alternating runs:"
          % (total, a.runs))
    print("  %-22s %8s %9s   %s" % ("", "seconds", "MB/s", "all runs (s)"))
    for n, t in times.items():
        print("  %-22s %8.3f %9.0f   %s" % (n, med[n], total / med[n] / 1e6, " ".join("%.3f" % x for x in t)))
    print("  the check inside RunUpdate: median %.3f s" % statistics.median(inside))
    ratio_sum = med["check (verify_bench)"] / med["sha256sum"]
    ratio_ssl = med["check (verify_bench)"] / med["openssl dgst -sha256"]
    print("\n  check / sha256sum            %.3f (target <= %.1f: %s)"
          % (ratio_sum, TARGET, "met" if ratio_sum <= TARGET else "MISSED"))
    print("  check / openssl dgst -sha256 %.3f" % ratio_ssl)

    # Memory: three runs at each size, outside the timings, read by the
    # check's own process (bench/peak_memory.h).
    peaks, anons = {}, {}
    for size in ("60", "600"):
        c = Check(a.driver, os.path.join(a.work, size), os.path.join(a.work, size + ".sha256"), memory=True)
        runs = [c()[1] for _ in range(3)]
        peaks[size] = max(r["peak"] for r in runs)
        anons[size] = max(r["anon"] for r in runs)
    print("\nmemory of the check (its own process, most of 3 runs): peak resident set 60 MB installation %d KB,"
          " 600 MB installation %d KB; anonymous memory %d KB and %d KB"
          % (peaks["60"], peaks["600"], anons["60"], anons["600"]))
    sys.exit(0 if ratio_sum <= TARGET else 1)


if __name__ == "__main__":
    main()
