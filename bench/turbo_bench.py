#!/usr/bin/env python3
"""Figures of tzxplay's turbo loader: loads the test program of about 41 KB
(a SCREEN$ picture with text and 34 KB of mostly pseudo-random code, sent
without compression) through an emulated 48K Spectrum fed the 44.1 kHz WAV
and its copies resampled to 48 kHz, low-passed at 15 kHz, 6 dB quieter and
inverted, at each --turbo-speed, and prints the seconds from the start of the
audio to the program running, the bits a second and the timing margin
(targets: at most 20 s at the standard speed).

The seconds are emulated Spectrum time, a property of the audio, not of this
machine's speed.

Usage: bench/turbo_bench.py [--build DIR]   (after `make test`)
Needs sox, libz80ex and the opense-basic ROM (`scripts/install-deps.sh test`).
"""
import argparse
import subprocess
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=Path(__file__).resolve().parent.parent / "build",
                        type=Path, help="the build folder (default: build)")
    args = parser.parse_args()
    figures = args.build / "tape" / "tests" / "turbo_figures"
    if not figures.exists():
        sys.exit(f"{figures} is missing: build the tests first (make test)")
    return subprocess.run([str(figures)], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
