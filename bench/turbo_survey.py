#!/usr/bin/env python3
"""How tzxplay --turbo does on a folder of real tapes, against the ROM: each
TAP and TZX file is rendered at ROM speed (tzxplay -o) and loaded on the
emulated 48K Spectrum with the given ROM (LOAD "" typed, the audio played
into EAR); the tapes whose load ends with no error report are the ones that
load. Each is then rendered with --turbo; where tzxplay takes it, that WAV is
loaded the same way and its end compared with the ROM-speed load's: the
screen and the border 2 and 4 seconds after the audio ends (either moment
matching counts, the turbo one give or take two frames), and whether it
waits in the ROM's tape routines at the end, which is a hang. Where the
program was captured, those moments are counted from the instant it takes
over instead, which the two WAVs reach at different times before their
ends: the ROM-speed one plays the rest of the tape's last pause, the turbo
one only the state loader's short one; and the ROM-speed load's instant is
the one the same capture finds on the ROM given, whose BASIC may run faster
or slower than opense-basic's. Where the two differ, the ROM-speed load is
run again with play pressed 30 ms later: where that one differs too, the
end depends on the user's timing (a frame counter or R read for chance, a
border changed within the frame), and the tape is counted apart.

Prints a line a tape and the counts: loaded at ROM speed, taken by --turbo,
taken and ending the same, hangs, and the median time from the start of the
turbo audio to the program running, where it was captured. Refusals are counted by their reason. For
each tape that loads it also tells whether --turbo captured the machine its
program takes over (tests/capture_run, where the build has it) or why not,
and counts those reasons too.
Emulated time runs at several times real time: a folder of a few hundred
tapes takes an hour or more on one core; --jobs runs tapes side by side.

Usage: bench/turbo_survey.py ROM FOLDER [--build DIR] [--jobs N] [--limit N]
(after `make test`; ../shared/roms/48.rom is the original 48K ROM,
/usr/share/spectrum-roms/opense.rom Debian's free one).
"""
import argparse
import collections
import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

AFTER = [2, 4]
# The turbo load's moments, give or take two frames: its program starts at
# another point of the 50 Hz frame than the ROM-speed one's, so a program
# that animates may be a frame ahead or behind.
WINDOW = (-0.04, -0.02, 0, 0.02, 0.04)
# How much later play is pressed for a second ROM-speed load, where the turbo
# one differs: one and a half frames, so the frame counter and the point of
# the frame both move, as with any user's hand.
LATE = 0.03
UNREPEATABLE = (f"taken, differing where the ROM-speed load played {LATE * 1000:g} ms later "
                "differs too")
# The pause that ends the state loader's tape (trailing_pause_ms).
STATE_TAPE_PAUSE = 0.1
# The ROM tzxplay --turbo captures a tape's program on.
OPENSE = "/usr/share/spectrum-roms/opense.rom"
# The ROM's tape routines, from LD-BYTES to the end of LD-8-BITS: a program
# still there after its audio has ended waits for a block that never comes.
TAPE_ROUTINES = range(0x0556, 0x0605)


def run_wav(build, rom, wav, before_end=0.0, screens=None, window=(0,), late=0.0):
    """The machine at AFTER seconds (each give or take `window`) from
    `before_end` seconds before the audio's end, then 4 seconds after its
    end, where a load that still waits for a block hangs; with `screens`, a
    prefix its screens are written to; play pressed `late` seconds after
    LOAD "" was typed."""
    runner = build / "tape" / "tests" / "spectrum_run"
    env = dict(os.environ, SPECTRUM_RUN_SCREENS=str(screens)) if screens else None
    moments = [f"{a + d - before_end:g}" for a in AFTER for d in window] + [str(AFTER[-1])]
    out = subprocess.run([str(runner), str(rom), str(wav), "--late", f"{late:g}"] + moments,
                         capture_output=True, text=True, check=True, env=env).stdout
    return [dict(field.split("=") for field in line.split()) for line in out.splitlines()]


def render(build, tape, wav, extra):
    tzxplay = build / "bin" / "tzxplay"
    done = subprocess.run([str(tzxplay)] + extra + ["-o", str(wav), "--", str(tape)],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stderr.strip().splitlines()[-1:] or [""]


def survey(build, rom, tape, screens=None):
    with tempfile.TemporaryDirectory() as scratch:
        rom_wav, turbo_wav = Path(scratch) / "rom.wav", Path(scratch) / "turbo.wav"
        status, message = render(build, tape, rom_wav, [])
        if status != 0:
            return {"tape": tape.name, "rom": "unreadable", "why": message[0]}
        end = run_wav(build, rom, rom_wav)[-1]
        if end["err"] != "255":
            return {"tape": tape.name, "rom": f"error-report-{int(end['err']) + 1}"}
        if int(end["pc"]) in TAPE_ROUTINES:
            return {"tape": tape.name, "rom": "still-loading"}
        result = {"tape": tape.name, "rom": "loads"}
        rom_start = turbo_start = 0.0
        runner = build / "tape" / "tests" / "capture_run"
        if runner.exists():
            def capture(on_rom, *options):
                done = subprocess.run([str(runner), str(on_rom), str(tape),
                                       str(Path(scratch) / "state.z80"), *options],
                                      capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    return done.stderr.strip().replace("capture_run: ", "")
                return dict(field.split("=") for field in done.stdout.split())
            taken = capture(OPENSE, "--as-original")
            result["capture"] = "taken" if isinstance(taken, dict) else taken
            if isinstance(taken, dict):
                turbo_start = (float(taken["left"]) if taken["rest"] != taken["of"]
                               else STATE_TAPE_PAUSE)
                # The program starts at another moment on the ROM the
                # ROM-speed load runs on where that ROM's BASIC runs slower
                # or faster (a MERGE, say); the same capture on it tells when.
                on_rom = capture(rom)
                rom_start = float((on_rom if isinstance(on_rom, dict) else taken)["left"])
        at_rom = run_wav(build, rom, rom_wav, rom_start, screens and f"{screens}-rom")
        status, message = render(build, tape, turbo_wav, ["--turbo"])
        if status != 0:
            result["turbo"] = "refused"
            result["why"] = re.sub(r"^tzxplay: [^:]*: ", "", message[0])
            return result
        at_turbo = run_wav(build, rom, turbo_wav, turbo_start, screens and f"{screens}-turbo",
                           WINDOW)
        result["turbo"] = "taken"
        if result.get("capture") == "taken":
            with wave.open(str(turbo_wav)) as audio:
                seconds = audio.getnframes() / audio.getframerate() - turbo_start
            result["seconds"] = f"{seconds:.1f}"
        result["hang"] = int(at_turbo[-1]["pc"]) in TAPE_ROUTINES
        result["same"] = ends_alike(at_rom, at_turbo)
        if not result["same"]:
            # Would the ROM-speed load itself count as the same, played a
            # moment later? Where not, its end hangs on the user's timing
            # (a frame counter or R read for chance, a border changed
            # within the frame) and no load can be held to it.
            again = run_wav(build, rom, rom_wav, rom_start, window=WINDOW, late=LATE)
            result["repeatable"] = ends_alike(at_rom, again)
        return result


def ends_alike(first, second):
    """Whether a moment of the `first` load, at AFTER, has the screen and the
    border of one of the `second` load's, in its window."""
    return any(r["screen"] == t["screen"] and r["border"] == t["border"]
               for r in first[:len(AFTER)] for t in second[:-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", type=Path)
    parser.add_argument("folder", type=Path)
    parser.add_argument("--build", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--limit", type=int, default=0, help="only the first N tapes")
    args = parser.parse_args()
    if not (args.build / "tape" / "tests" / "spectrum_run").exists():
        sys.exit("build the tests first (make test)")
    tapes = sorted(p for p in args.folder.iterdir()
                   if p.suffix.lower() in (".tap", ".tzx") and p.is_file())
    if args.limit:
        tapes = tapes[:args.limit]
    counts = collections.Counter()
    seconds = []
    refusals = collections.Counter()
    captures = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for r in pool.map(lambda t: survey(args.build, args.rom, t), tapes):
            print(" ".join(f"{k}={v}" for k, v in r.items()), flush=True)
            counts["tapes"] += 1
            if r["rom"] != "loads":
                continue
            counts["load at ROM speed"] += 1
            if "capture" in r:
                captures[r["capture"]] += 1
            if r.get("turbo") == "taken":
                counts["taken by --turbo"] += 1
                counts["taken, ending the same"] += r["same"]
                counts[UNREPEATABLE] += r.get("repeatable") is False
                counts["taken, hanging"] += r["hang"]
                if "seconds" in r:
                    seconds.append(float(r["seconds"]))
            else:
                refusals[r.get("why", "")] += 1
    print()
    for name, count in counts.items():
        print(f"{name}: {count}")
    taken, same = counts["taken by --turbo"], counts["taken, ending the same"]
    unrepeatable = counts[UNREPEATABLE]
    if taken:
        print(f"the same: {100 * same / taken:.1f} % of those taken, "
              f"{100 * same / max(1, taken - unrepeatable):.1f} % of those whose "
              "ROM-speed end is repeatable")
    if seconds:
        print(f"median seconds to the captured program running: {statistics.median(seconds):.1f}")
    if captures:
        print("the capture, by outcome:")
        for why, count in captures.most_common():
            print(f"  {count:4}  {why}")
    print("refused, by reason:")
    for why, count in refusals.most_common():
        print(f"  {count:4}  {why}")


if __name__ == "__main__":
    main()
