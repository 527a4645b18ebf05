#!/usr/bin/env python3
"""How far off the middle a real Spectrum's EAR threshold may lie for a WAV to
load: each tape or snapshot is played as tzxplay writes it (the turbo WAV,
and for a tape the ROM-speed WAV beside it) through the model of the EAR
input in tape/tests/ear_model.h (the line between samples, a sound card's
low-pass, the coupling capacitor's 50 Hz high-pass, a Schmitt trigger whose
window sits OFFSET of the peak off the middle with 5 % hysteresis), into the
emulated 48K after LOAD "", and prints the widest offsets either way from
which every smaller one still loads, for each low-pass.

A load counts when the machine ends, a second after the audio, with the
border and the screen it shows when the WAV's line is cut at its middle
(the test programs paint their border green only when every byte arrived);
a snapshot's when the machine reaches its PC with every register and byte
but the loader's tail's as the snapshot holds them.
Without files it loads the project's test programs and two whole 48K states
(turbo_figures --tapes); give tapes or snapshots by path to try those too
(real ones by path only: nothing is copied).

The figures are emulated-Spectrum facts about the audio, not about this
machine's speed.

With --required it only tries the turbo WAVs at the offsets a real EAR input
calls for (45 % either way after a 15 kHz low-pass, 30 % after a 10 kHz
one) and counts the files that load at all four as their line does.

With --spread it loads nothing: it prints, at 44.1 and 48 kHz and those
offsets, how far the model moves whole cycles of 4 to 11 samples, and of 3
to 10 (ear_spread): the spread the loader's symbol lengths are chosen from.
Then the same for cycles 0.8 of a sample apart from 4 samples up, their
edges placed between samples (the sample at an edge given the value that
puts the straight line's middle crossing at the edge's instant, or the share
of its span spent high): what a unit shorter than a sample would have to
leave room for.

Usage: bench/ear_bench.py [--build DIR] [--rom ROM] [--rate HZ] [--speed SPEED] [--jobs N]
                          [--lowpass HZ,HZ,...] [--required | --spread] [FILE...]
(after `make test`)
Needs no sox: the model makes its low-pass itself, as sox's two-pole filter.
"""
import argparse
import concurrent.futures
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
STEPS = [round(0.05 * i, 2) for i in range(1, 15)]  # 5 % to 70 %


SNAPSHOTS = (".z80", ".sna", ".szx")


def run_ear(ear_run, rom, wav, seconds, lowpass, offsets, source=None):
    """{offset label: outcome} for the plain line and each offset: the border
    and the screen, or for a snapshot whether it arrived whole."""
    state = ["--state", str(source)] if source and source.suffix.lower() in SNAPSHOTS else []
    done = subprocess.run([str(ear_run)] + state + [str(rom), str(wav), str(seconds), str(lowpass)] +
                          [str(o) for o in offsets], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip() or f"ear_run failed on {wav}")
    out = {}
    for line in done.stdout.splitlines():
        fields = dict(f.split("=", 1) for f in line.split())
        out[fields["offset"]] = fields.get("state") or (fields["border"], fields["screen"])
    return out


def widest(ear_run, rom, wav, seconds, lowpass, sign, source):
    """The widest offset of `sign` from which every smaller one loads."""
    offsets = [sign * step for step in STEPS]
    got = run_ear(ear_run, rom, wav, seconds, lowpass, offsets, source)
    reference = got["line"]
    best = 0.0
    for offset in offsets:
        if got[str(offset)] != reference:
            break
        best = offset
    return best


REQUIRED = [(15000, 0.45), (10000, 0.30)]


def loads_as_its_line(ear_run, rom, wav, seconds, source):
    """The required offsets at which the WAV does not load as its line does."""
    failed = []
    for lowpass, offset in REQUIRED:
        got = run_ear(ear_run, rom, wav, seconds, lowpass, [offset, -offset], source)
        failed += [f"{o * 100:+.0f} % after {lowpass // 1000} kHz" for o in (offset, -offset)
                   if got[str(o)] != got["line"]]
    return failed


def required(ear_run, args, wavs):
    print(f"{args.rom.name}, {args.rate} Hz: turbo WAVs at 45 % off the middle after a 15 kHz"
          " low-pass and 30 % after a 10 kHz one")
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = [(source, pool.submit(loads_as_its_line, ear_run, args.rom, wav, args.seconds,
                                         source))
                    for source, wav in wavs]
        passed = 0
        for source, outcome in outcomes:
            try:
                failed = outcome.result()
            except RuntimeError as error:
                failed = [str(error)]
            passed += not failed
            print(f"  {source.name}: " + ("loads" if not failed else "FAILS " + ", ".join(failed)))
    print(f"{passed} of {len(wavs)} load at every required offset")
    return 0


def spread(ear_spread):
    """Prints the model's spread of whole cycles for each required case: of
    the data's lengths, 4 to 11 samples, and of 3 to 10, where 3 is lost."""
    print("T-states a whole cycle of each length (samples) comes out shorter..longer than it went in:")
    between = [f"{4 + 0.8 * k:g}" for k in range(8)]
    for edges, lengths in ((None, range(4, 12)), (None, range(3, 11)),
                           ("line", between), ("area", between)):
        if edges:
            print(f"edges between samples, the sample at each edge as its {edges} puts it:")
        for rate in (44100, 48000):
            for lowpass, offset in REQUIRED:
                for o in (offset, -offset):
                    done = subprocess.run([str(ear_spread), str(rate), str(lowpass), str(o)] +
                                          (["--edges", edges] if edges else []) +
                                          [str(n) for n in lengths],
                                          capture_output=True, text=True, check=True)
                    print("  " + done.stdout.strip())
    return 0


def make_wav(tzxplay, source, wav, rate, turbo, speed):
    command = [str(tzxplay)] + (["--turbo", "--turbo-speed", speed] if turbo else []) + \
        ["-r", str(rate), "-o", str(wav), str(source)]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    return done.returncode == 0, done.stderr.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=ROOT / "build", type=Path)
    parser.add_argument("--rom", default=Path("/usr/share/spectrum-roms/opense.rom"), type=Path,
                        help="the 48K ROM of the emulated Spectrum (default: opense-basic)")
    parser.add_argument("--rate", default=44100, type=int, help="the WAVs' rate (default 44100)")
    parser.add_argument("--speed", default="standard", choices=("standard", "fast"),
                        help="the turbo WAVs' --turbo-speed (default standard)")
    parser.add_argument("--lowpass", default="0,15000,10000",
                        help="the sound card's low-passes to try, in Hz, 0 for none")
    # Soon after the audio: a program that animates its screen by the frame
    # shows another picture a few seconds on when it started a few T-states
    # later, as it does through the model.
    parser.add_argument("--seconds", default=1.0, type=float,
                        help="how long after the audio the machine is looked at (default 1)")
    parser.add_argument("--jobs", default=4, type=int)
    parser.add_argument("--required", action="store_true",
                        help="only the turbo WAVs, at 45 %% after 15 kHz and 30 %% after 10 kHz")
    parser.add_argument("--spread", action="store_true",
                        help="only the model's spread of whole cycles of 4 to 11 and 3 to 10 samples")
    parser.add_argument("files", nargs="*", type=Path)
    args = parser.parse_args()
    tests = args.build / "tape" / "tests"
    if args.spread:
        if not (tests / "ear_spread").exists():
            sys.exit(f"{tests / 'ear_spread'} is missing: build the tests first (make test)")
        return spread(tests / "ear_spread")
    ear_run, figures, tzxplay = tests / "ear_run", tests / "turbo_figures", args.build / "bin" / "tzxplay"
    for needed in (ear_run, figures, tzxplay):
        if not needed.exists():
            sys.exit(f"{needed} is missing: build the tests first (make test)")
    lowpasses = [int(x) for x in args.lowpass.split(",")]

    with tempfile.TemporaryDirectory(prefix="havrelin-ear-") as scratch:
        scratch = Path(scratch)
        files = list(args.files)
        if not files:
            made = subprocess.run([str(figures), "--tapes", str(scratch)], capture_output=True,
                                  text=True, check=True)
            files = [Path(line) for line in made.stdout.split()]
        # Each file's WAVs: turbo, and ROM speed for what is not a snapshot.
        wavs = []
        for index, source in enumerate(files):
            for turbo in (True,) if args.required else (True, False):
                wav = scratch / f"{index}-{'turbo' if turbo else 'rom'}.wav"
                ok, why = make_wav(tzxplay, source, wav, args.rate, turbo, args.speed)
                if ok:
                    wavs.append((source, "turbo" if turbo else "ROM speed", wav))
                elif turbo:
                    print(f"{source.name}: no turbo WAV: {why}")
        if args.required:
            return required(ear_run, args, [(source, wav) for source, kind, wav in wavs
                                            if kind == "turbo"])
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for source, kind, wav in wavs:
                for lowpass in lowpasses:
                    for sign in (1, -1):
                        jobs[(source, kind, lowpass, sign)] = pool.submit(
                            widest, ear_run, args.rom, wav, args.seconds, lowpass, sign, source)
        print(f"{args.rom.name}, {args.rate} Hz, turbo at {args.speed} speed: the widest EAR threshold offsets (of the peak)"
              " from which every smaller one loads, below and above the middle")
        header = "| file | signal | " + " | ".join(
            f"{lp // 1000} kHz low-pass" if lp else "no low-pass" for lp in lowpasses) + " |"
        print(header)
        print("|" + "---|" * (2 + len(lowpasses)))
        for source, kind, _ in wavs:
            cells = []
            for lowpass in lowpasses:
                try:
                    low = jobs[(source, kind, lowpass, -1)].result()
                    high = jobs[(source, kind, lowpass, 1)].result()
                    cells.append(f"{low * 100:+.0f} % to {high * 100:+.0f} %")
                except RuntimeError as error:
                    cells.append(f"fails: {error}")
            print(f"| {source.name} | {kind} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
