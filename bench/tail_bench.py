#!/usr/bin/env python3
"""What the state loader's tail costs a snapshot: each 48K snapshot given (or
found in the folders given) is sent as tzxplay --turbo sends it and loaded
on the emulated 48K with ROM (build/tape/tests/tail_run), once with the tail
just below SP and once where the program, run on with MAP_ROM, writes before
it reads (tzxplay's choice). For each it prints the RAM bytes that differ
from the snapshot when the program starts, how many still differ SECONDS
later from the same load with every byte put right at that instant, and how
many of those lie outside the tail's own bytes (what the tail's bytes
changed in the program: 0 when they did not matter to it), and the counts:
of each placement, how many the tail changed and how many it left as they
would have been.

Usage: bench/tail_bench.py ROM FILE_OR_FOLDER... [--map-rom ROM] [--seconds S]
                           [--build DIR] [--jobs N]
(real snapshots by path only: ../shared/games; ../shared/roms/48.rom the
original 48K ROM; --map-rom defaults to Debian's opense-basic ROM, as
tzxplay's own.)
"""
import argparse
import collections
import concurrent.futures
import re
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SNAPSHOTS = (".z80", ".sna", ".szx")


def placements(tail_run, rom, map_rom, path, seconds):
    result = subprocess.run([str(tail_run), str(rom), str(map_rom), str(path), str(seconds)],
                            capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        return {"error": (result.stderr.strip().splitlines() or ["?"])[-1]}
    out = {}
    for line in result.stdout.splitlines():
        fields = dict(re.findall(r"(\w[\w-]*)=(\S+)", line))
        out[fields.pop("tail")] = fields if "later" in fields else {"end": line.split()[-1]}
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", type=Path)
    parser.add_argument("paths", nargs="+", type=Path)
    parser.add_argument("--map-rom", type=Path, default=Path("/usr/share/spectrum-roms/opense.rom"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    tail_run = args.build / "tape" / "tests" / "tail_run"
    files = []
    for path in args.paths:
        files += sorted(p for p in path.iterdir() if p.suffix.lower() in SNAPSHOTS) \
            if path.is_dir() else [path]

    def one(path):
        return path, placements(tail_run, args.rom, args.map_rom, path, args.seconds)

    counts = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, result in pool.map(one, files):
            if "error" in result:  # not a 48K snapshot tail_run reads
                continue
            counts["snapshots"] += 1
            line = []
            for name in ("below-sp", "written-first"):
                r = result.get(name, {})
                if "later" not in r:
                    line.append(f"{name}: {r.get('end', '?')}")
                    counts[f"{name} {r.get('end', '?')}"] += 1
                    continue
                line.append(f"{name} at {int(r['at']):04X}h: {r['wrong']} wrong, {r['later']} later, "
                            f"{r['spread']} outside the tail, screen {r['screen']}")
                counts[f"{name}: the program changed" if r["spread"] != "0"
                       else f"{name}: the program as it would have been"] += 1
                if r["screen"] != "same":
                    counts[f"{name}: the screen differs later"] += 1
            print(f"{path.name}: " + "; ".join(line), flush=True)
    print()
    for key in sorted(counts):
        print(f"{key}: {counts[key]}")


if __name__ == "__main__":
    main()
