#!/usr/bin/env python3
"""Benchmark: times phases A, B and C of the real window (offscreen) on a tape of
small programs, against the same tool runs from a plain shell loop, taken in
turns, and prints each phase's median wall time and the ratio window / loop
(target: at most 1.15 for phases B and C), and the same for the best run of each.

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


def window_phase(timer, work, environment, letter):
    result = subprocess.run([str(timer), str(work / "tape.tzx"), letter], env=environment,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"window_phase_timer failed:\n{result.stdout}{result.stderr}")
    _, seconds = result.stdout.split()
    return float(seconds)


def loop_phase(work, environment, letter):
    start = time.perf_counter()
    result = subprocess.run(["sh", "-c", LOOP_PHASES[letter]], cwd=work, env=environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"loop phase {letter} failed:\n{result.stderr}")
    return seconds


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
        for letter in "ABC":
            loop_phase(work, environment, letter)
        # Each phase of the window next to the same phase of the loop, the
        # order swapped every run, so that a change in the machine's load
        # falls on both.
        for run in range(args.runs):
            for letter in "ABC":
                sides = [("window", lambda: window_phase(timer, work, environment, letter)),
                         ("loop", lambda: loop_phase(work, environment, letter))]
                if run % 2:
                    sides.reverse()
                for side, measure in sides:
                    samples[side][letter].append(measure())
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    # The median is the figure; the best run of each side shows the cost
    # without other programs' load, which a shared machine adds unevenly.
    print(f"{'phase':<6}{'window s':>10}{'loop s':>10}{'ratio':>8}{'best window':>13}{'best loop':>11}{'ratio':>8}")
    for letter in "ABC":
        window, loop = samples["window"][letter], samples["loop"][letter]
        median_window, median_loop = statistics.median(window), statistics.median(loop)
        print(f"{letter:<6}{median_window:>10.3f}{median_loop:>10.3f}{median_window / median_loop:>8.3f}"
              f"{min(window):>13.3f}{min(loop):>11.3f}{min(window) / min(loop):>8.3f}")


if __name__ == "__main__":
    main()
