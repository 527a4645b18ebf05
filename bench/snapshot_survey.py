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

Usage: bench/snapshot_survey.py FOLDER... [--build DIR] [--jobs N]
(after a build; ../shared/games and ../shared/realtapes are the real files).
"""
import argparse
import collections
import concurrent.futures
import re
import subprocess
from pathlib import Path


def run(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                timeout=60)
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
    """('snapshot', ''), ('tape', format) or ('refused', reason)."""
    code, out, err = run([tzxplay, "--list", str(path)])
    if code == 0:
        return "tape", f"{len(out.splitlines())} blocks, {len(err.splitlines())} warning lines"
    if "add --turbo" not in err:
        return "refused", first_line(err).split(": ", 2)[-1]
    code, out, err = run([tzxplay, "--turbo", "--list", str(path)])
    if code == 0 and '"snapshot"' in out:
        return "snapshot", ""
    return "refused", first_line(err).split(": ", 2)[-1]


def survey(tzxplay, path):
    return path, snapdump_machine(path), ours(tzxplay, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="+", type=Path)
    parser.add_argument("--build", type=Path, default=Path("build"))
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    tzxplay = str(args.build / "bin" / "tzxplay")
    files = sorted(p for folder in args.folders for p in folder.iterdir()
                   if p.is_file() and p.suffix.lower() not in (".md", ".tsv"))
    counts = collections.Counter()
    reasons = collections.Counter()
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
    print()
    for group in sorted({g for g, _ in counts}):
        total = sum(n for (g, _), n in counts.items() if g == group)
        parts = ", ".join(f"{kind} {counts[(group, kind)]}"
                          for kind in ("snapshot", "refused", "tape") if counts[(group, kind)])
        print(f"{group}: {total} files: {parts}")
        for (g, reason), n in reasons.most_common():
            if g == group:
                print(f"    {n:4d}  {reason}")


if __name__ == "__main__":
    main()
