#!/usr/bin/env python3
"""The download benchmark's measuring half (bench/net/run.sh sets it up).

Times whole processes, each output file deleted before its run: the driver
(one DownloadFile) and `curl -s -o`, alternating, and prints the medians and
their ratio; then the driver's memory for the 5 MB and the 50 MB body, as
its own process reads it (the peak resident set, and the peak of anonymous
memory beside it);
then the verified download against its floor, several downloads a sample,
with the spread of every figure.
"""
import argparse
import hashlib
import math
import os
import statistics
import subprocess
import sys
import time

MUSIC = "vrn/netup.php?f=MARBLE&v=1"       # 52,894,196 bytes
VOICES = "vrn/netup.php?f=BLAHNESS&v=1"    # 5 MB
MUSIC_SIZE = 52894196


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def timed(cmd, out):
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    took = time.perf_counter() - start
    if r.returncode != 0 or os.path.getsize(out) != MUSIC_SIZE:
        sys.exit("bench: %s failed (%d): %s" % (cmd[0], r.returncode, r.stdout.strip()))
    return took, r.stdout


def peak_kb(cmd, out):
    """The driver's peak resident set and peak of anonymous memory (KiB), as
    its own process reads them: a child's getrusage would carry this
    process's peak."""
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) != 4 or fields[0] != "ok":
        sys.exit("bench: %s failed: %s" % (cmd[0], r.stdout.strip()))
    return int(fields[2]), int(fields[3])


def compare(name, driver, port, runs, out):
    url = "http://127.0.0.1:%d/%s" % (port, MUSIC)
    curl = ["curl", "-s", "-o", out, url]
    ours, theirs, inner = [], [], []
    timed(driver(MUSIC), out)  # warm the page cache and the server
    for _ in range(runs):
        t, text = timed(driver(MUSIC), out)
        ours.append(t)
        inner.append(float(text.split()[1]))
        theirs.append(timed(curl, out)[0])
    m_ours, m_curl = statistics.median(ours), statistics.median(theirs)
    print("%s: DownloadFile %.3f s (inside the call %.3f s), curl -s -o %.3f s, ratio %.3f (median of %d)"
          % (name, m_ours, statistics.median(inner), m_curl, m_ours / m_curl, runs))
    return m_ours / m_curl


SAMPLE_SECONDS = 2.0  # the least a sample of the verified download lasts
VERIFIED_TARGET = 1.10  # the verified download against its floor


def spread(values):
    return "%.3f [%.3f-%.3f]" % (statistics.median(values), min(values), max(values))


def verification(name, driver, check, runs, out, hash_alone):
    """DownloadFile with the size and SHA-256 checked against without,
    alternating; and the file hashed alone, with no download. A verified
    download takes at least the longer of the two: the hash runs beside the
    transfer, but no faster than the system's SHA-256.

    One download lasts about a tenth of a second on Linux, within the noise of
    a shared machine: each sample is as many downloads (and hashes) in one
    process as make up SAMPLE_SECONDS, and every figure comes with its
    spread over the rounds, [min-max] beside the median, the ratio with each
    round's own (on against the longer of that round's two)."""
    warm = float(timed(driver(MUSIC) + check, out)[1].split()[1])
    times = max(1, int(math.ceil(SAMPLE_SECONDS / max(warm, 1e-3))))
    off, on, alone, rounds = [], [], [], []
    for _ in range(runs):
        off.append(float(timed(driver(MUSIC, times), out)[1].split()[1]) / times)
        on.append(float(timed(driver(MUSIC, times) + check, out)[1].split()[1]) / times)
        r = subprocess.run(hash_alone(times), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if r.returncode != 0 or not r.stdout.startswith("ok "):
            sys.exit("bench: %s --hash failed (%d): %s" % (hash_alone(times)[0], r.returncode, r.stdout.strip()))
        alone.append(float(r.stdout.split()[1]) / times)
        rounds.append(on[-1] / max(off[-1], alone[-1]))
    m_off, m_on, m_alone = statistics.median(off), statistics.median(on), statistics.median(alone)
    floor = max(m_off, m_alone)
    print("%s: DownloadFile inside the call, verification off %.3f s, on %.3f s; SHA-256 of the file alone %.3f s;"
          " ratio on / the longer of the two %.3f (median of %d, samples of %d downloads)"
          % (name, m_off, m_on, m_alone, m_on / floor, runs, times))
    print("%s: the same, median [min-max] of a download: off %s s, on %s s, alone %s s; each round's ratio %s"
          % (name, spread(off), spread(on), spread(alone), spread(rounds)))
    return m_on / floor, rounds


def memory(name, driver, out):
    """The driver's memory for the 5 MB and the 50 MB body; the difference
    judged is the anonymous memory's, the program's own."""
    (small, small_anon), (large, large_anon) = peak_kb(driver(VOICES), out), peak_kb(driver(MUSIC), out)
    print("%s: peak resident set 5 MB body %d KB, 50 MB body %d KB; anonymous memory %d KB and %d KB,"
          " difference %d KB" % (name, small, large, small_anon, large_anon, large_anon - small_anon))
    return large_anon - small_anon


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--verify-runs", type=int, default=11)
    p.add_argument("--out", required=True)
    p.add_argument("--native", required=True)
    p.add_argument("--wine")
    p.add_argument("--exe")
    p.add_argument("--content", required=True)
    a = p.parse_args()
    def digest(*parts):
        # In pieces: a child's peak memory starts from this process's.
        h, size = hashlib.sha256(), 0
        with open(os.path.join(a.content, *parts), "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                h.update(piece)
                size += len(piece)
        return [str(size), h.hexdigest()]
    check = digest("music", "music.rsc")
    checks = {MUSIC: check, VOICES: digest("patches", "voices.rsc.patch")}
    out = os.path.join(a.out, "tempfile.dat")

    # The driver's command line for a download of `path`, made `times` over.
    many = lambda times: ["--times", str(times)] if times > 1 else []
    native = lambda path, times=1: [a.native] + many(times) + ["127.0.0.1", str(a.port), path, out]
    # The memory runs sample the anonymous memory; the timed ones go without.
    sampled = lambda cmd: cmd[:1] + ["--memory"] + cmd[1:]
    ratio = compare("Linux build", native, a.port, a.runs, out)
    growth = memory("Linux build", lambda path: sampled(native(path)), out)
    music = os.path.join(a.content, "music", "music.rsc")
    verified, rounds = verification("Linux build", native, check, a.verify_runs, out,
                            lambda times: [a.native] + many(times) + ["--hash", music])
    verified_growth = memory("Linux build, verified", lambda path: sampled(native(path)) + checks[path], out)
    # A target inside the rounds' spread is met or missed by the noise as much as by the code.
    noise = "; within the spread of the rounds" if min(rounds) <= VERIFIED_TARGET <= max(rounds) else ""
    print("Linux build: verification within %.2f x: %s%s"
          % (VERIFIED_TARGET, "met" if verified <= VERIFIED_TARGET else "MISSED", noise))
    ok = ratio <= 1.05 and growth < 1024 and verified <= VERIFIED_TARGET and verified_growth < 1024
    print("Linux build: target time <= 1.05 x curl: %s; memory difference < 1 MB: %s"
          % ("met" if ratio <= 1.05 else "MISSED", "met" if growth < 1024 else "MISSED"))

    if a.wine:
        wine = lambda path, times=1: [a.wine, a.exe] + many(times) + ["127.0.0.1", str(a.port), path, windows_path(out)]
        compare("Win32 build under Wine", wine, a.port, a.runs, out)
        memory("Win32 build under Wine", lambda path: wine(path)[:1] + sampled(wine(path)[1:]), out)
        verification("Win32 build under Wine", wine, check, a.verify_runs, out,
                     lambda times: [a.wine, a.exe] + many(times) + ["--hash", windows_path(music)])
    if os.path.exists(out):
        os.remove(out)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
