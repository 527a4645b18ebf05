#!/usr/bin/env python3
"""Why the capture takes a tape's program where it does, tape by tape and
tabulated: build/tape/tests/capture_run on each tape, on opense-basic with
the state made for the original ROM (as tzxplay --turbo does) and, with
--rom, on that ROM too, for telling a program that runs otherwise on
opense-basic.

A capture taken before its first part's last edge (the fallback that plays
the rest at the tape's own speed) is given a cause, the first that holds:
- opense-basic: on the ROM given, it is taken after the last edge;
- reset: the program reset the machine after the last edge;
- stopped reading: the program read EAR as a loader does last more than a
  second before the last edge (a multi-load that reads its next part when
  the user asks, or a tape with blocks nothing reads);
- waits for a block: it ends in the ROM's tape routines;
- USR frame: its code in RAM took interrupts over a USR frame that cannot
  be moved to the original ROM;
- no room: its code in RAM took interrupts only with SP where the loader's
  tail has no room;
- interrupts off: its code ran in RAM after the edge with the interrupts
  off and never where the loader's tail has room;
- in the ROM: it ends in the ROM (a key wait or a routine of the ROM's)
  with no statement boundary that can be taken;
- other.

Usage: bench/capture_causes.py TAPE... [--list FILE] [--folder DIR] [--rom ROM]
       [--jobs N] [--build DIR]
--list names the tapes, one a line, in --folder.
"""
import argparse
import collections
import concurrent.futures
import subprocess
import tempfile
from pathlib import Path

OPENSE = "/usr/share/spectrum-roms/opense.rom"
TAPE_ROUTINES = range(0x0556, 0x0605)


def capture(runner, rom, tape, as_original):
    with tempfile.TemporaryDirectory() as scratch:
        args = [str(runner), str(rom), str(tape), str(Path(scratch) / "out.z80")]
        if as_original:
            args.append("--as-original")
        try:
            done = subprocess.run(args, capture_output=True, text=True, check=False, timeout=600)
        except subprocess.TimeoutExpired:
            return {"refused": "capture_run still busy after 600 s"}
    if done.returncode != 0:
        return {"refused": done.stderr.strip().replace("capture_run: ", "")}
    values = {}
    for line in done.stdout.splitlines():
        for field in line.split():
            if "=" in field:
                key, value = field.split("=", 1)
                values[key] = value
            else:
                values["edge"] = field
    return values


def cause(opense, other):
    if "refused" in opense:
        return "refused: " + opense["refused"]
    if opense["edge"] == "after_the_last_edge":
        return None
    if other and "refused" not in other and other["edge"] == "after_the_last_edge":
        return "opense-basic: taken after the last edge on the ROM given"
    n = {k: int(opense[k]) for k in ("in_ram", "interrupts", "no_room", "frame_refused",
                                     "boundaries", "end_pc", "end_sp", "end_iff", "reset",
                                     "rom_loader")}
    reading, last_edge = float(opense["last_reading"]), float(opense["last_edge"])
    if n["reset"]:
        return "reset after the last edge"
    if reading < last_edge - 1:
        return "stopped reading the tape before the last edge"
    if n["end_pc"] in TAPE_ROUTINES:
        return "waits for a block after the tape"
    if n["frame_refused"]:
        return "USR frame that cannot be moved"
    if n["interrupts"] and n["interrupts"] == n["no_room"]:
        return "no room below SP at its interrupts"
    if n["in_ram"] and not n["interrupts"]:
        return "in RAM with interrupts off, never with room below SP"
    if n["end_pc"] < 0x4000:
        return "ends in the ROM, no statement boundary taken"
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tapes", nargs="*", type=Path)
    parser.add_argument("--list", type=Path)
    parser.add_argument("--folder", type=Path, default=Path("."))
    parser.add_argument("--rom", type=Path)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--build", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build")
    args = parser.parse_args()
    tapes = list(args.tapes)
    if args.list:
        tapes += [args.folder / line.strip() for line in args.list.read_text().splitlines()
                  if line.strip()]
    runner = args.build / "tape" / "tests" / "capture_run"

    def one(tape):
        opense = capture(runner, OPENSE, tape, True)
        other = capture(runner, args.rom, tape, False) if args.rom else None
        return tape, opense, other, cause(opense, other)

    causes = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for tape, opense, other, why in pool.map(one, tapes):
            fields = " ".join(f"{k}={v}" for k, v in opense.items() if k != "refused")
            rom = "" if other is None else f" | rom: {other.get('edge', other.get('refused'))}"
            print(f"{tape.name}: {why or 'after the last edge'} | {fields}{rom}", flush=True)
            causes[why or "taken after the last edge"] += 1
    print(f"\n{len(tapes)} tapes:")
    for why, count in causes.most_common():
        print(f"  {count:4}  {why}")


if __name__ == "__main__":
    main()
