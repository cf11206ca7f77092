#!/usr/bin/env python3
"""How whisper.cpp's compute threads should wait, and how many there should be.

    bench/thread_sweep.py [--build build] [--rounds 4] [--passes 2] [--threads 4,5,6]
                          [--settings PASSIVE,1000,10000] [--busy 0,1]

libgomp reads how its idle threads wait (OMP_WAIT_POLICY, GOMP_SPINCOUNT) once, when it is
loaded, so each wait setting needs a process of its own. Each round starts the recognition
bench's thread comparison once per setting (and per busy case), in an order that turns from
round to round, so that a change in the machine's other load falls on every setting alike.
Each start runs a warm 5 s dictation window PASSES times on every thread count. The table
gives, per setting and thread count, the median seconds per pass over all rounds, for the
machine as it is (busy 0) and with a busy-spinning thread on every usable core (busy 1), with
the load average beside each round.

A setting is PASSIVE, ACTIVE, "default" (neither variable set: libgomp's own spinning) or a
number of spinning rounds, which becomes GOMP_SPINCOUNT with OMP_WAIT_POLICY=ACTIVE, as the
program sets it (so that the count holds however many compute threads the process has). Run
inside the build environment (scripts/env.sh run).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def environment(setting):
    env = dict(os.environ)
    env.pop("OMP_WAIT_POLICY", None)
    env.pop("GOMP_SPINCOUNT", None)
    if setting in ("PASSIVE", "ACTIVE"):
        env["OMP_WAIT_POLICY"] = setting
    elif setting != "default":
        env["OMP_WAIT_POLICY"] = "ACTIVE"
        env["GOMP_SPINCOUNT"] = setting
    return env


def run_once(bench, setting, busy, threads, passes):
    env = environment(setting)
    env["VOXTELL_BENCH_THREADS"] = threads
    env["VOXTELL_BENCH_ROUNDS"] = str(passes)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([bench, f"--benchmark_filter=^Threads/busy:{busy}/",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = json.load(open(out.name))
    (entry,) = [b for b in report["benchmarks"] if "error_occurred" not in b]
    return {int(k[1:-2]): v for k, v in entry.items() if k.startswith("t") and k.endswith("_s")
            and not k.endswith("_worst_s")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--passes", type=int, default=2)
    parser.add_argument("--threads", default="4,5,6")
    parser.add_argument("--settings", default="PASSIVE,300,1000,3000,10000")
    parser.add_argument("--busy", default="0,1")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "voxtell_recognition_bench")
    cases = [(s, int(b)) for b in args.busy.split(",") for s in args.settings.split(",")]
    times = {}  # (setting, busy, threads) -> [seconds per pass, one per round]
    for r in range(args.rounds):
        order = cases[r % len(cases):] + cases[:r % len(cases)]
        before = os.getloadavg()[0]
        for setting, busy in order:
            got = run_once(bench, setting, busy, args.threads, args.passes)
            for n, t in got.items():
                times.setdefault((setting, busy, n), []).append(t)
            print(f"  {setting} busy {busy}: " + " ".join(f"{n} thr {t:.3f}" for n, t in sorted(got.items())),
                  flush=True)
        print(f"round {r + 1}: load {before:.1f} -> {os.getloadavg()[0]:.1f}", flush=True)
    counts = sorted({n for (_, _, n) in times})
    for busy in sorted({b for (_, b) in cases}):
        print(f"\nbusy {busy}: median s per pass (rounds {args.rounds}, passes {args.passes} each)")
        print("setting   " + "".join(f"{n:>8} thr" for n in counts))
        for setting in args.settings.split(","):
            row = [statistics.median(times[(setting, busy, n)]) for n in counts]
            print(f"{setting:<10}" + "".join(f"{v:>12.3f}" for v in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
