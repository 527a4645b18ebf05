#!/usr/bin/env python3
"""What tzxplay takes for a snapshot, against Fuse's snapdump: every file of
the folders given is read by snapdump (the machine it names, or its error)
and by tzxplay --list, first without --turbo (a snapshot is told apart by
"add --turbo", a tape by its listing, anything else by its error), then, for
what tzxplay takes for a snapshot, with --turbo (the state loader's tape, or
the refusal). Prints a line a file that snapdump reads as a snapshot or that
tzxplay takes for one, and the counts: of the files snapdump reads as 48K
snapshots, how many tzxplay takes as snapshots, refuses (by reason) or
reads as a tape; and the same for snapdump's other machines.

With --load ROM, each snapshot taken is also rendered with --turbo and loaded
on the emulated 48K with that ROM (tests/spectrum_run, LOAD "" typed): the
screens around the moment the program starts (half a second and a tenth
before the audio's end, and half a second after) are compared with the one
in the snapshot, as Fuse's snapconv reads it: the share of the 6,912 bytes
that are the same, at the moment they match best, since a game may clear its
screen as soon as it runs. Prints the count that show their own screen (90 %
of its bytes or more), and the median and 90th percentile seconds of audio to
the program running.

Usage: bench/snapshot_survey.py FOLDER... [--build DIR] [--jobs N] [--load ROM]
(after a build; ../shared/games and ../shared/realtapes are the real files,
../shared/roms/48.rom the original 48K ROM).
"""
import argparse
import collections
import concurrent.futures
import os
import re
import statistics
import subprocess
import tempfile
import wave
from pathlib import Path

SCREEN = 6912
# The RAM page of a .szx that holds the screen, and a RAMP block's header.
SCREEN_PAGE, RAMP_HEADER = 5, 3
# The state loader's tape ends with a pause this long after the program starts.
STATE_TAPE_PAUSE = 0.1
# Seconds from the audio's end at which the screen is compared.
SCREEN_MOMENTS = ("-0.5", "-0.3", "-0.1", "0.5")


def run(command, env=None):
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                timeout=120, env=env and {**os.environ, **env})
    except subprocess.TimeoutExpired:
        return None, "", "timed out"
    return result.returncode, result.stdout, result.stderr


def snapdump_machine(path):
    """The machine snapdump names, or None where it reads no snapshot."""
    code, out, _ = run(["snapdump", str(path)])
    match = re.search(r"^machine: (.*)$", out, re.M)
    return match.group(1).strip() if code == 0 and match else None


def first_line(text):
    return text.strip().splitlines()[0] if text.strip() else ""


def ours(tzxplay, path):
    """('snapshot', ''), ('tape', its blocks and warnings) or ('refused', why)."""
    code, out, err = run([tzxplay, "--list", str(path)])
    if code == 0:
        return "tape", f"{len(out.splitlines())} blocks, {len(err.splitlines())} warning lines"
    if "add --turbo" not in err:
        return "refused", first_line(err).split(": ", 2)[-1]
    code, out, err = run([tzxplay, "--turbo", "--list", str(path)])
    if code == 0 and '"snapshot"' in out:
        return "snapshot", ""
    return "refused", first_line(err).split(": ", 2)[-1]


def szx_screen(szx):
    """The screen in an uncompressed .szx's RAM page 5."""
    at = 8
    while at + 8 <= len(szx):
        size = int.from_bytes(szx[at + 4:at + 8], "little")
        body = szx[at + 8:at + 8 + size]
        if szx[at:at + 4] == b"RAMP" and body[2] == SCREEN_PAGE:
            return body[RAMP_HEADER:RAMP_HEADER + SCREEN]
        at += 8 + size
    return None


def loaded(build, rom, path):
    """(share of the screen the same, seconds to the program running) for the
    snapshot at `path`, or a string saying why not."""
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        code, _, err = run(["snapconv", "-n", str(path), str(scratch / "theirs.szx")])
        theirs = szx_screen((scratch / "theirs.szx").read_bytes()) if code == 0 else None
        if theirs is None:
            return "snapconv: " + (first_line(err) or "no screen")
        wav = scratch / "turbo.wav"
        code, _, err = run([str(build / "bin" / "tzxplay"), "--turbo", "-o", str(wav), str(path)])
        if code != 0:
            return first_line(err)
        code, out, err = run([str(build / "tape" / "tests" / "spectrum_run"), str(rom), str(wav),
                              *SCREEN_MOMENTS], env={"SPECTRUM_RUN_SCREENS": str(scratch / "at")})
        if code != 0:
            return "spectrum_run: " + first_line(err)
        same = max(sum(a == b for a, b in zip(theirs, (scratch / f"at-{n}.scr").read_bytes()))
                   for n in range(1, len(SCREEN_MOMENTS) + 1)) / SCREEN
        with wave.open(str(wav)) as audio:
            seconds = audio.getnframes() / audio.getframerate() - STATE_TAPE_PAUSE
        return same, seconds


def survey(tzxplay, path):
    return path, snapdump_machine(path), ours(tzxplay, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="+", type=Path)
    parser.add_argument("--build", type=Path, default=Path("build"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--load", type=Path, metavar="ROM")
    args = parser.parse_args()
    tzxplay = str(args.build / "bin" / "tzxplay")
    files = sorted(p for folder in args.folders for p in folder.iterdir()
                   if p.is_file() and p.suffix.lower() not in (".md", ".tsv"))
    counts = collections.Counter()
    reasons = collections.Counter()
    taken = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, machine, (kind, detail) in pool.map(lambda p: survey(tzxplay, p), files):
            if machine is None and kind != "snapshot":
                continue
            group = "48K" if machine in ("Spectrum 48K", "Spectrum 48K (NTSC)") else \
                machine or "not read by snapdump"
            print(f"{path.name}\t{machine}\t{kind}\t{detail}")
            counts[(group, kind)] += 1
            if kind == "refused":
                reasons[(group, re.sub(r"\d+", "N", detail))] += 1
            if kind == "snapshot":
                taken.append(path)
        loads = list(pool.map(lambda p: loaded(args.build, args.load, p), taken)) \
            if args.load else []
    print()
    for group in sorted({g for g, _ in counts}):
        total = sum(n for (g, _), n in counts.items() if g == group)
        parts = ", ".join(f"{kind} {counts[(group, kind)]}"
                          for kind in ("snapshot", "refused", "tape") if counts[(group, kind)])
        print(f"{group}: {total} files: {parts}")
        for (g, reason), n in reasons.most_common():
            if g == group:
                print(f"    {n:4d}  {reason}")
    if not args.load:
        return
    print()
    ran = [(path, load) for path, load in zip(taken, loads) if not isinstance(load, str)]
    for path, load in zip(taken, loads):
        if isinstance(load, str):
            print(f"{path.name}\tnot loaded: {load}")
        else:
            same, seconds = load
            print(f"{path.name}\tscreen {same:.0%} the same\t{seconds:.1f} s")
    own = sum(1 for _, (same, _) in ran if same >= 0.9)
    seconds = sorted(load[1] for _, load in ran)
    print(f"loaded on {args.load.name}: {len(ran)} of {len(taken)}; their own screen {own}")
    if seconds:
        print(f"seconds to the program running: median {statistics.median(seconds):.1f}, "
              f"90th percentile {seconds[int(0.9 * (len(seconds) - 1))]:.1f}")


if __name__ == "__main__":
    main()
