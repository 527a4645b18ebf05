#!/usr/bin/env python3
"""Figures of tzxplay's turbo loader: loads two test programs of about 41 KB
each (BASIC, a SCREEN$ picture with text and 34 KB of code) through an
emulated 48K Spectrum fed the 44.1 kHz WAV and its copies resampled to 48 kHz,
low-passed at 15 kHz, 6 dB quieter, inverted and high-passed at 100 Hz, at
each --turbo-speed, and prints how much each block packs, the time of each
stage, the seconds from the start of the audio to the program running, the
bits a second and the timing margins. One program's code is game-like and
packs to about 60 %; the other's is pseudo-random and goes as it is.

Then the same for two whole 48K machine states through the state loader
(state_tape): one whose RAM is all pseudo-random bytes and one whose RAM
packs as a game's, to about half. bench/ear_bench.py tells how far off the
middle a real EAR input's threshold may lie for the same WAVs to load.

The seconds are emulated Spectrum time, a property of the audio, not of this
machine's speed. With --tapes DIR it writes the two programs as TZX files and
the two states as .z80 snapshots instead, to try on a real Spectrum.

Usage: bench/turbo_bench.py [--build DIR] [--tapes DIR]   (after `make test`)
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
    parser.add_argument("--tapes", type=Path,
                        help="write the test programs as TZX files to this folder instead")
    args = parser.parse_args()
    figures = args.build / "tape" / "tests" / "turbo_figures"
    if not figures.exists():
        sys.exit(f"{figures} is missing: build the tests first (make test)")
    command = [str(figures)]
    if args.tapes:
        args.tapes.mkdir(parents=True, exist_ok=True)
        command += ["--tapes", str(args.tapes)]
    return subprocess.run(command, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
