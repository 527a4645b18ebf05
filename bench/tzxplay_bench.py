#!/usr/bin/env python3
"""Benchmark: renders a 100-minute tape of standard speed blocks with tzxplay
and with Debian's tape2wav in turns, and prints each one's median wall time and
peak memory, and the ratios (targets: tzxplay at most a third of tape2wav's
time and at most 16 MB).

Usage: bench/tzxplay_bench.py [--tzxplay PATH] [--runs N] [--minutes M]
Needs /usr/bin/time (package `time`) and tape2wav (package fuse-emulator-utils).
"""
import argparse
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

TSTATES_PER_SECOND = 3_500_000


def standard_block(data, pause_ms=1000):
    return b"\x10" + struct.pack("<HH", pause_ms, len(data)) + data


def with_checksum(flag, payload):
    checksum = flag
    for b in payload:
        checksum ^= b
    return bytes([flag]) + payload + bytes([checksum])


def block_seconds(data, pause_ms):
    pilots = 8063 if data[0] < 128 else 3223
    tstates = pilots * 2168 + 667 + 735
    ones = sum(bin(b).count("1") for b in data)
    tstates += ones * 2 * 1710 + (len(data) * 8 - ones) * 2 * 855
    return tstates / TSTATES_PER_SECOND + pause_ms / 1000


def long_tape(minutes, seed=1, payload_size=40000):
    """Header and data block pairs of random bytes, until the tape plays `minutes`."""
    rng = random.Random(seed)
    blocks, seconds, n = [], 0.0, 0
    while seconds < minutes * 60:
        payload = bytes(rng.getrandbits(8) for _ in range(payload_size))
        name = f"part{n:03d}".encode().ljust(10)
        header = with_checksum(0, bytes([3]) + name + struct.pack("<HHH", len(payload), 32768, 32768))
        data = with_checksum(0xFF, payload)
        for part in (header, data):
            blocks.append(standard_block(part))
            seconds += block_seconds(part, 1000)
        n += 1
    return b"ZXTape!\x1a\x01\x14" + b"".join(blocks), seconds


def measure(command):
    """Wall seconds and peak resident kilobytes of one run, from GNU time."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    hours, minutes, secs = int(wall.group(1) or 0), int(wall.group(2)), float(wall.group(3))
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    return hours * 3600 + minutes * 60 + secs, int(peak.group(1))


def parse_arguments(doc, minutes, tools, more=lambda parser: None):
    """The benchmarks' command line, --tzxplay and --minutes and those that
    `more` adds; exits when /usr/bin/time, one of `tools` or tzxplay is missing."""
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--tzxplay", default=str(here.parent / "build" / "bin" / "tzxplay"))
    parser.add_argument("--minutes", type=float, default=minutes)
    more(parser)
    args = parser.parse_args()
    for tool in ("/usr/bin/time", *tools, args.tzxplay):
        if not shutil.which(tool):
            sys.exit(f"missing: {tool}")
    return args


def write_long_tape(folder, minutes, **options):
    """long.tzx in `folder`, from long_tape; its path, size and seconds played."""
    image, seconds = long_tape(minutes, **options)
    tape = folder / "long.tzx"
    tape.write_bytes(image)
    return tape, len(image), seconds


def main():
    args = parse_arguments(__doc__, 100, ["tape2wav"],
                           lambda parser: parser.add_argument("--runs", type=int, default=3))

    with tempfile.TemporaryDirectory(prefix="tzxplay-bench-") as folder:
        folder = Path(folder)
        tape, size, seconds = write_long_tape(folder, args.minutes)
        print(f"tape: {size} bytes, plays {seconds / 60:.1f} minutes; {args.runs} runs each, in turns")
        commands = {
            "tzxplay": [args.tzxplay, "-o", str(folder / "ours.wav"), str(tape)],
            "tape2wav": ["tape2wav", str(tape), str(folder / "theirs.wav")],
        }
        results = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                results[name].append(measure(command))
                (folder / ("ours.wav" if name == "tzxplay" else "theirs.wav")).unlink()

    medians = {}
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        peak = statistics.median(r[1] for r in runs) / 1024
        medians[name] = (wall, peak)
        print(f"{name:9s} median wall {wall:7.2f} s   median peak memory {peak:8.1f} MB"
              f"   (runs: {', '.join(f'{r[0]:.2f} s' for r in runs)})")
    ours, theirs = medians["tzxplay"], medians["tape2wav"]
    print(f"ratio tzxplay/tape2wav: wall {ours[0] / theirs[0]:.3f} (target <= 0.333), "
          f"peak memory {ours[1] / theirs[1]:.3f}; tzxplay peak {ours[1]:.1f} MB (target <= 16 MB)")


if __name__ == "__main__":
    main()
