#!/usr/bin/env python3
"""How tzxplay --turbo does on a folder of real tapes and snapshots, as a
user sees it, on the emulated 48K Spectrum with the given ROM
(build/tape/tests/spectrum_run: LOAD "" typed, then PLAY).

Tapes (TZX, TAP, PZX, CSW). Each is rendered at ROM speed (tzxplay -o) and
loaded. A tape with a stop block (a multi-load) plays to its first stop
only, where it loads that far: a user plays on when the game asks for its
next part; its turbo WAV then plays to its own first stop. Where it does
not (a 48K stop right before blocks the game still needs), the whole tape
plays. It loads when that load plays to its end without a tape loading
error: no "R Tape loading error" report at any frame start, the machine not
reset, and 5 seconds after the audio's end the program not waiting in the
ROM's tape routines (LD-BYTES to LD-8-BITS: a block that never comes). A
BASIC that loads and then stops (no auto-run, a report, a menu, a key wait)
loads: that is what a user sees. A load stuck in a loader of its own is not
told from a program waiting for a key. The screen 5 s after the audio's
end, read at a frame start, is the ready screen.

The same tape rendered with --turbo, where tzxplay takes it, is loaded the
same way, and reaches the ready screen at the first frame start from its
audio's last edge on whose screen equals it (either load's screens before
its last edge are the load's own: a loading screen that stays is not the
game ready). The ready time is from PLAY to that frame, for both loads.
Each turbo load is one of:
- crashed: reset (the ROM's start ran), raised a report the ROM-speed load
  never raises, or ends in the ROM (every frame start of its last second
  there) where the ROM-speed load runs its code; even after reaching the
  ready screen;
- the same: it reaches the ready screen within 60 s of its audio's end (a
  program taken before a long pause of its tape, which the turbo load
  leaves out, shows that screen the pause's length later after its audio);
- hangs: still in the ROM's tape routines at its end;
- timing-bound: the ROM-speed load played with PLAY pressed 30 ms later does
  not reach its own ready screen either, so the end depends on the user's
  timing (a frame counter or R read for chance) and no load can be held to
  it; counted apart;
- differs otherwise.

Snapshots (.z80, .sna, .szx): taken when tzxplay --turbo -o accepts one.
It shows its own screen when the turbo load, from its audio's last edge on,
reaches at a frame start the snapshot's own screen (as Fuse's snapconv reads
it) or one it shows at a frame start in its first 5 s when put in place on
the emulated 48K at once (a program that animates goes on from another
point of the frame there); the time is from PLAY to that frame. One whose
PC is the ROM's start (a .szx without its registers, as Fuse reads it)
resets the machine by itself, which is then no crash. Counted as
48K snapshots: those Fuse's snapdump reads as a Spectrum 48K (all, where it
is missing); the others are listed apart.

Prints a line a file and the counts; ROM-speed times are beside the turbo
ones, over the same tapes, and, as a user of --turbo=fallback sees it, over
every tape that loads. Emulated time runs at many times real time, but a
folder of a few hundred tapes takes an hour or more on one core; --jobs
runs files side by side (a quarter of an hour with 4).

Usage: bench/turbo_survey.py ROM FOLDER [--build DIR] [--jobs N] [--limit N]
       [--turbo-option OPTION]...
--build DIR takes tzxplay from DIR, and spectrum_run too unless DIR's is of
an older tree (then this tree's own build/ serves).
(after `make test`; ../shared/roms/48.rom is the original 48K ROM,
/usr/share/spectrum-roms/opense.rom Debian's free one).
"""
import argparse
import collections
import concurrent.futures
import math
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import typing
import wave
from pathlib import Path

TAPES = (".tap", ".tzx", ".pzx", ".csw")
SNAPSHOTS = (".z80", ".sna", ".szx")
# The ready screen is the ROM-speed load's this many seconds after its audio ends.
READY_AFTER = 5.0
# How long after its audio's end a load is followed: the ROM-speed load's
# ready screen comes 5 s after its audio, which may hold a pause of tens
# of seconds after the instant the turbo load takes its program at.
FOLLOW = 60.0
# How much later PLAY is pressed for a second ROM-speed load, where the turbo
# one differs: one and a half frames, so the frame counter and the point of
# the frame both move, as with any user's hand.
LATE = 0.03
TIMING_BOUND = f"taken, differing where the ROM-speed load played {LATE * 1000:g} ms later does too"
# The original ROM's tape routines, from LD-BYTES to the end of LD-8-BITS: a
# program still there after its audio has ended waits for a block that
# never comes.
TAPE_ROUTINES = range(0x0556, 0x0605)
TAPE_LOADING_ERROR = 26  # ERR_NR of "R Tape loading error"
REPORTS = "0123456789ABCDEFGHIJKLMNOPQR"
# A render that takes longer than this is stopped, and counted as refused:
# no user waits that long for a WAV.
RENDER_LIMIT = 300
RUN_LIMIT = 600
OPENSE = "/usr/share/spectrum-roms/opense.rom"


def report_name(err):
    return f"report {REPORTS[err + 1]}" if 0 <= err + 1 < len(REPORTS) else f"ERR_NR {err}"


class Run:
    """One load on spectrum_run: its audio's end and last edge, its frames
    from that edge on (time, screen, err, pc), its reset time and reports."""

    def __init__(self, out):
        self.frames = []
        for line in out.splitlines():
            kind, *fields = line.split()
            values = dict(f.split("=") for f in fields)
            if kind == "audio":
                self.end, self.last_edge = float(values["end"]), float(values["last_edge"])
            elif kind == "frame":
                self.frames.append((float(values["t"]), values["screen"], int(values["err"]),
                                    int(values["pc"])))
            elif kind == "run":
                self.reset = None if values["reset"] == "-" else float(values["reset"])
                self.reports = set() if values["reports"] == "-" else {
                    int(r) for r in values["reports"].split(",")}

    def frame_at(self, seconds):
        """The first frame at or after `seconds` from PLAY (the last one past the end)."""
        return next((f for f in self.frames if f[0] >= seconds), self.frames[-1])

    def ready(self):
        """The screen READY_AFTER seconds after the audio's end."""
        return self.frame_at(self.end + READY_AFTER)[1]

    def reaches(self, screens):
        """The time of the first frame whose screen is one of `screens`, or None."""
        return next((f[0] for f in self.frames if f[1] in screens), None)

    def in_rom(self, until):
        """Whether every frame start of the second before `until` has its PC in the ROM."""
        last = [f for f in self.frames if until - 1 <= f[0] <= until]
        return bool(last) and all(f[3] < 0x4000 for f in last)

    def pc_at(self, seconds):
        return self.frame_at(seconds)[3]


class Tools(typing.NamedTuple):
    tzxplay: Path
    spectrum_run: Path


def tools_in(build):
    """tzxplay from `build`; spectrum_run from there too where it reads
    frames, else from this tree's own build (an older tree's reads moments)."""
    runner = build / "tape" / "tests" / "spectrum_run"
    usage = subprocess.run([str(runner)], capture_output=True, text=True,
                           check=False).stderr if runner.exists() else ""
    if "--after" not in usage:
        runner = Path(__file__).resolve().parent.parent / "build/tape/tests/spectrum_run"
    if not runner.exists() or not (build / "bin" / "tzxplay").exists():
        sys.exit("build the tests first (make test)")
    return Tools(build / "bin" / "tzxplay", runner)


def spectrum_run(tools, rom, source, late=0.0, screens=()):
    """`source` (a WAV or a snapshot) run on spectrum_run; `screens` are
    (seconds, path) pairs to write the screen at."""
    extra = [a for s, p in screens for a in ("--screen", f"{s:g}", str(p))]
    try:
        done = subprocess.run([str(tools.spectrum_run), str(rom), str(source),
                               "--late", f"{late:g}", "--after", f"{FOLLOW:g}", *extra],
                              capture_output=True, text=True, check=False, timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired as error:
        raise RuntimeError(f"spectrum_run still busy after {RUN_LIMIT} s (stopped)") from error
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip().replace("spectrum_run: ", ""))
    return Run(done.stdout)


def render(tools, source, wav, extra):
    """tzxplay -o: None when it worked, else its last line (the reason)."""
    try:
        done = subprocess.run([str(tools.tzxplay), *extra, "-o", str(wav), "--",
                               str(source)], capture_output=True, text=True, check=False,
                              timeout=RENDER_LIMIT)
    except subprocess.TimeoutExpired:
        return f"tzxplay still busy after {RENDER_LIMIT} s (stopped)"
    if done.returncode == 0:
        return None
    last = (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]
    return re.sub(r"^tzxplay: [^:]*: ", "", last)


def first_stop(tools, source, extra):
    """Seconds from the start of `source` as tzxplay renders it (with
    `extra` options) to its first stop block, or None."""
    done = subprocess.run([str(tools.tzxplay), "--list", *extra, "--", str(source)],
                          capture_output=True, text=True, check=False, timeout=RENDER_LIMIT)
    for line in done.stdout.splitlines():
        if line.rstrip().endswith("stops the tape"):
            clock = re.search(r" at ([\d:]+\.\d+)", line)
            if clock:  # [H:]M:SS.mmm
                parts = reversed(clock.group(1).split(":"))
                return sum(float(part) * 60 ** i for i, part in enumerate(parts))
    return None


def cut_at_first_stop(tools, source, wav, extra, cut_wav):
    """`wav` cut at the first stop block of `source` into `cut_wav`, where it
    has one; True where it has."""
    stop = first_stop(tools, source, extra)
    if stop is None:
        return False
    with wave.open(str(wav)) as audio:
        params = audio.getparams()
        frames = audio.readframes(round(stop * audio.getframerate()))
    with wave.open(str(cut_wav), "wb") as audio:
        audio.setparams(params)
        audio.writeframes(frames)
    return True


def failed_load(run):
    """Why a ROM-speed load did not load, or None where it did."""
    if TAPE_LOADING_ERROR in run.reports:
        return "tape-loading-error"
    if run.reset is not None:
        return "reset"
    if run.pc_at(run.end + READY_AFTER) in TAPE_ROUTINES:
        return "still-loading"
    return None


def survey_tape(tools, rom, tape, turbo_options, screens=None):
    """What happens to `tape`, as a dict; with `screens`, a prefix to write the
    ready screen (-rom.scr) and the turbo load's at its own moment (-turbo.scr)."""
    with tempfile.TemporaryDirectory() as scratch:
        rom_wav, turbo_wav = Path(scratch) / "rom.wav", Path(scratch) / "turbo.wav"
        why = render(tools, tape, rom_wav, [])
        if why:
            return {"file": tape.name, "rom": "unreadable", "why": why}
        # A multi-load is played to its first stop where it loads that far:
        # its game asks for the next part when it needs it. Where it does
        # not (a 48K stop right before the blocks the game still needs),
        # the user plays on at once: the whole tape.
        first_part = Path(scratch) / "rom-part.wav"
        at_rom = None
        if cut_at_first_stop(tools, tape, rom_wav, [], first_part):
            at_rom = spectrum_run(tools, rom, first_part)
            if failed_load(at_rom):
                at_rom = None
            else:
                rom_wav = first_part
        whole = at_rom is None
        if whole:
            at_rom = spectrum_run(tools, rom, rom_wav)
        moment = at_rom.end + READY_AFTER
        if why := failed_load(at_rom):
            return {"file": tape.name, "rom": why}
        ready = at_rom.ready()
        result = {"file": tape.name, "rom": "loads",
                  "rom_ready": f"{at_rom.reaches({ready}):.1f}"}
        if not whole:
            result["part"] = "to-first-stop"
        why = render(tools, tape, turbo_wav, ["--turbo", *turbo_options])
        if why:
            return result | {"turbo": "refused", "why": why}
        if not whole:
            cut_at_first_stop(tools, tape, turbo_wav, ["--turbo", *turbo_options], turbo_wav)
        at_turbo = spectrum_run(tools, rom, turbo_wav)
        if screens:
            spectrum_run(tools, rom, rom_wav, screens=[(moment, f"{screens}-rom.scr")])
            spectrum_run(tools, rom, turbo_wav,
                         screens=[(at_turbo.end + READY_AFTER, f"{screens}-turbo.scr")])
        result["turbo"] = "taken"
        reached = at_turbo.reaches({ready})
        if end := crash(at_rom, at_turbo):
            pass
        elif reached is not None:
            return result | {"end": "same", "ready": f"{reached:.1f}"}
        elif at_turbo.frames[-1][3] in TAPE_ROUTINES:
            end = "hang"
        else:
            again = spectrum_run(tools, rom, rom_wav, late=LATE)
            end = "differs" if again.reaches({ready}) is not None else "timing-bound"
        return result | {"end": end}


def crash(expected, turbo):
    """How the `turbo` load crashed where the `expected` one did not, or
    None: a reset, a report the other never raises, or ending in the ROM
    (every frame start of the last second) where the other runs its code.
    Told before the screens are: a crash after the ready screen is still one."""
    if turbo.reset is not None and (expected is None or expected.reset is None):
        return f"crash: reset at {turbo.reset:.1f} s"
    if new_reports := turbo.reports - (expected.reports if expected else set()):
        return "crash: " + ", ".join(report_name(r) for r in sorted(new_reports))
    last = turbo.end + FOLLOW
    if turbo.in_rom(last) and expected and not expected.in_rom(expected.end + FOLLOW):
        return f"crash: ends in the ROM at {turbo.frames[-1][3]:04X}"
    return None


def survey_snapshot(tools, rom, snapshot, turbo_options, machines):
    with tempfile.TemporaryDirectory() as scratch:
        machine = machines(snapshot)
        result = {"file": snapshot.name, "machine": machine}
        turbo_wav = Path(scratch) / "turbo.wav"
        why = render(tools, snapshot, turbo_wav, ["--turbo", *turbo_options])
        if why:
            return result | {"turbo": "refused", "why": why}
        result["turbo"] = "taken"
        own = set()
        try:
            own.add(snapshot_screen(snapshot, Path(scratch)))
        except RuntimeError:
            pass
        direct = None
        try:
            direct = spectrum_run(tools, rom, snapshot)
            own |= {f[1] for f in direct.frames if f[0] <= READY_AFTER}
            # One whose PC is the ROM's start (a .szx without registers,
            # read as Fuse reads it) resets the machine by itself.
            if direct.reset is None and snapdump_pc(snapshot) == 0:
                direct.reset = 0.0
        except RuntimeError as error:
            result["direct"] = str(error)
        at_turbo = spectrum_run(tools, rom, turbo_wav)
        reached = at_turbo.reaches(own)
        if end := crash(direct, at_turbo):
            return result | {"end": end}
        if reached is not None:
            return result | {"end": "own-screen", "ready": f"{reached:.1f}"}
        return result | {"end": "differs"}


def snapshot_screen(snapshot, scratch):
    """The snapshot's own screen, as Fuse's snapconv reads it (its .sna), as
    spectrum_run digests screens."""
    if not shutil.which("snapconv"):
        raise RuntimeError("no snapconv")
    sna = scratch / "fuse.sna"
    done = subprocess.run(["snapconv", str(snapshot), str(sna)], capture_output=True, check=False)
    if done.returncode != 0 or not sna.exists() or sna.stat().st_size < 27 + 6912:
        raise RuntimeError("snapconv cannot read it")
    return fnv(sna.read_bytes()[27:27 + 6912])


def fnv(data):
    """spectrum_run's digest (FNV-1a, 64 bits), in hex."""
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def snapdump_machine(snapshot):
    """The machine Fuse's snapdump names for `snapshot`, or "?"."""
    if not shutil.which("snapdump"):
        return "Spectrum 48K"
    done = subprocess.run(["snapdump", str(snapshot)], capture_output=True, text=True,
                          check=False, errors="replace")
    found = re.search(r"^machine: (.*)$", done.stdout, re.M)
    return found.group(1).strip() if found else "?"


def snapdump_pc(snapshot):
    """The PC Fuse's snapdump reads in `snapshot`, or None."""
    if not shutil.which("snapdump"):
        return None
    done = subprocess.run(["snapdump", str(snapshot)], capture_output=True, text=True,
                          check=False, errors="replace")
    found = re.search(r"^PC:\s+0x([0-9A-Fa-f]+)$", done.stdout, re.M)
    return int(found.group(1), 16) if found else None


def percentile(values, share):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def times(label, values):
    if values:
        print(f"  {label}: median {statistics.median(values):.1f} s, "
              f"90 % within {percentile(values, 0.9):.1f} s ({len(values)} files)")


def share(part, whole):
    return f"{part} of {whole} ({100 * part / whole:.1f} %)" if whole else f"{part} of 0"


def report_tapes(results):
    loading = [r for r in results if r["rom"] == "loads"]
    taken = [r for r in loading if r.get("turbo") == "taken"]
    same = [r for r in taken if r["end"] == "same"]
    ends = collections.Counter(r["end"] for r in taken if r["end"] != "same")
    timing_bound = ends["timing-bound"]
    print(f"\ntapes: {len(results)}")
    for why, count in collections.Counter(r["rom"] for r in results
                                          if r["rom"] != "loads").most_common():
        print(f"  not loading at ROM speed: {why}: {count}")
    print(f"load at ROM speed: {len(loading)}, "
          f"{sum('part' in r for r in loading)} of them to their first stop")
    print(f"taken by --turbo: {share(len(taken), len(loading))}")
    print(f"taken, reaching the ready screen (the same): {share(len(same), len(taken))}; "
          f"of those whose ROM-speed end is deterministic: "
          f"{share(len(same), len(taken) - timing_bound)}")
    print(f"{TIMING_BOUND} (timing-bound): {timing_bound}")
    crashes = collections.Counter(re.sub(r" at [\d.]+ s$", "", r["end"]) for r in taken
                                  if r["end"].startswith("crash"))
    print(f"crashes: {sum(crashes.values())}")
    for why, count in sorted(crashes.items(), key=lambda kv: -kv[1]):
        print(f"  {count:4}  {why}")
    print(f"hangs: {ends['hang']}")
    print(f"differ otherwise: {ends['differs']}")
    print("PLAY to the ready screen:")
    times("--turbo, where the same", [float(r["ready"]) for r in same])
    times("ROM speed, those tapes", [float(r["rom_ready"]) for r in same])
    times("ROM speed, every tape that loads", [float(r["rom_ready"]) for r in loading])
    times("--turbo=fallback, every tape that loads (ROM speed where not the same)",
          [float(r.get("ready", r["rom_ready"])) for r in loading])
    print("refused, by reason (block numbers as N):")
    for why, count in collections.Counter(re.sub(r"block \d+", "block N", r["why"])
                                          for r in loading
                                          if r.get("turbo") == "refused").most_common():
        print(f"  {count:4}  {why}")


def report_snapshots(results):
    is48 = [r for r in results if r["machine"] == "Spectrum 48K"]
    others = [r for r in results if r["machine"] != "Spectrum 48K"]
    taken = [r for r in is48 if r["turbo"] == "taken"]
    own = [r for r in taken if r["end"] == "own-screen"]
    print(f"\nsnapshots: {len(results)}, of them 48K (as Fuse's snapdump reads them): {len(is48)}")
    print(f"48K snapshots taken by --turbo: {share(len(taken), len(is48))}")
    print(f"taken, showing their own screen: {share(len(own), len(taken))}")
    for why, count in collections.Counter(r["end"] for r in taken
                                          if r["end"] != "own-screen").most_common():
        print(f"  {count:4}  {why}")
    times("PLAY to their own screen", [float(r["ready"]) for r in own])
    print("48K snapshots refused, by reason:")
    for why, count in collections.Counter(r["why"] for r in is48
                                          if r["turbo"] == "refused").most_common():
        print(f"  {count:4}  {why}")
    if others:
        print("other snapshots: " + ", ".join(
            f"{machine}: {sum(r['turbo'] == 'taken' for r in group)} of {len(group)} taken"
            for machine, group in group_by(others, "machine").items()))


def group_by(results, key):
    groups = collections.defaultdict(list)
    for r in results:
        groups[r[key]].append(r)
    return groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", type=Path)
    parser.add_argument("folder", type=Path)
    parser.add_argument("--build", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    parser.add_argument("--turbo-option", action="append", default=[],
                        help="passed on to tzxplay --turbo (say --turbo-option=--rom=FILE)")
    args = parser.parse_args()
    tools = tools_in(args.build)
    files = sorted(p for p in args.folder.iterdir()
                   if p.is_file() and p.suffix.lower() in TAPES + SNAPSHOTS)
    if args.limit:
        files = files[:args.limit]

    def one(path):
        try:
            if path.suffix.lower() in SNAPSHOTS:
                return survey_snapshot(tools, args.rom, path, args.turbo_option,
                                       snapdump_machine)
            return survey_tape(tools, args.rom, path, args.turbo_option)
        except RuntimeError as error:  # spectrum_run could not run it: our fault, shown
            return {"file": path.name, "rom": "error", "machine": "error", "turbo": "error",
                    "why": str(error)}

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for r in pool.map(one, files):
            print(" ".join(f"{k}={v}" for k, v in r.items()), flush=True)
            results.append(r)
    tapes = [r for r, p in zip(results, files) if p.suffix.lower() in TAPES]
    snapshots = [r for r, p in zip(results, files) if p.suffix.lower() in SNAPSHOTS]
    if tapes:
        report_tapes(tapes)
    if snapshots:
        report_snapshots(snapshots)


if __name__ == "__main__":
    main()
