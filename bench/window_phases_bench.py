#!/usr/bin/env python3
"""Benchmark: times phases A, B and C of the real window (offscreen) on a tape of
small programs, against the same tool runs from a plain shell loop, taken in
turns, and prints each phase's median wall time and the ratio window / loop
(target: at most 1.15 for phases B and C).

Usage: bench/window_phases_bench.py [--build DIR] [--programs N] [--runs N] [--work DIR]
Needs a build with the tests on (`make test`), which builds build/bench/window_phase_timer.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def with_checksum(flag, payload):
    checksum = flag
    for b in payload:
        checksum ^= b
    return bytes([flag]) + payload + bytes([checksum])


def standard_block(data, pause_ms=1000):
    return b"\x10" + struct.pack("<HH", pause_ms, len(data)) + data


def tape_of_programs(count):
    """`count` small programs, each a ROM header and a few bytes of code."""
    blocks = []
    for n in range(count):
        code = bytes([0x3E, n & 0xFF, 0xC9])
        name = f"prog{n:04d}".encode().ljust(10)
        header = with_checksum(0, bytes([3]) + name + struct.pack("<HHH", len(code), 32768, 32768))
        blocks += [standard_block(header), standard_block(with_checksum(0xFF, code))]
    return b"ZXTape!\x1a\x01\x14" + b"".join(blocks)


# The loop's side: each phase's tool runs as the window makes them, with the
# same folders emptied first, and nothing else (no forks beside the tools).
LOOP_PHASES = {
    "A": 'rm -f tzxsplit/*.tzx; mkdir -p tzxsplit; tzxsplit -d "$PWD/tzxsplit" "$PWD/tape.tzx"',
    "B": 'mkdir -p wav; for chunk in "$PWD"/tzxsplit/*.tzx; do name=${chunk##*/};'
         ' tzxplay -o "$PWD/wav/${name%.tzx}.wav" "$chunk"; done',
    "C": 'rm -f tap/*.tap; mkdir -p tap; for chunk in "$PWD"/tzxsplit/*.tzx; do name=${chunk##*/};'
         ' tzxtap -o "$PWD/tap/${name%.tzx}.tap" "$chunk"; done',
}


def window_round(timer, work, environment):
    result = subprocess.run([str(timer), str(work / "tape.tzx"), "ABC"], env=environment,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"window_phase_timer failed:\n{result.stdout}{result.stderr}")
    times = {}
    for line in result.stdout.splitlines():
        letter, seconds = line.split()
        times[letter] = float(seconds)
    return times


def loop_round(work, environment):
    times = {}
    for letter, script in LOOP_PHASES.items():
        start = time.perf_counter()
        result = subprocess.run(["sh", "-c", script], cwd=work, env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times[letter] = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"loop phase {letter} failed:\n{result.stderr}")
    return times


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(here.parent / "build"))
    parser.add_argument("--programs", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="folder to work in (default: a new temporary folder)")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    timer = build / "bench" / "window_phase_timer"
    for needed in [timer] + [build / "bin" / tool for tool in ("tzxsplit", "tzxplay", "tzxtap")]:
        if not needed.exists():
            sys.exit(f"missing: {needed} (run `make test` first)")
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       PATH=f"{build / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}")

    work = Path(args.work or tempfile.mkdtemp(prefix="window_phases_bench-")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    (work / "tape.tzx").write_bytes(tape_of_programs(args.programs))
    print(f"tape of {args.programs} programs in {work}; {args.runs} runs of each, in turns")

    samples = {"window": {p: [] for p in "ABC"}, "loop": {p: [] for p in "ABC"}}
    try:
        # One round beforehand, not counted, so that both start with full folders.
        loop_round(work, environment)
        for run in range(args.runs):
            sides = [("window", lambda: window_round(timer, work, environment)),
                     ("loop", lambda: loop_round(work, environment))]
            if run % 2:
                sides.reverse()
            for side, measure in sides:
                for letter, seconds in measure().items():
                    samples[side][letter].append(seconds)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    print(f"{'phase':<6}{'window s':>10}{'loop s':>10}{'ratio':>8}")
    for letter in "ABC":
        window = statistics.median(samples["window"][letter])
        loop = statistics.median(samples["loop"][letter])
        print(f"{letter:<6}{window:>10.3f}{loop:>10.3f}{window / loop:>8.3f}")


if __name__ == "__main__":
    main()
