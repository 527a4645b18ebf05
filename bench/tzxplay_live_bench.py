#!/usr/bin/env python3
"""Benchmark: tzxplay playing live into a PulseAudio server of its own with a
null sink (no sound card needed). Prints three figures:

- playing: the CPU time (user + system) tzxplay takes as a share of the time
  played, over a tape of standard speed blocks played through (target: under
  0.5 %); the null sink plays in real time, so this takes as long as the tape;
- paused: the CPU time it takes paused with the space key from a
  pseudo-terminal, as a share of the minute paused (target: under 0.1 %);
- live memory: the peak resident memory of tzxplay playing a tape of about
  130 KB made of loops and calls, whose signal has over a million block starts
  (target: under 50 MB), and how long it takes from its start to the counter's
  first line, when the sound begins.

Usage: bench/tzxplay_live_bench.py [--tzxplay PATH] [--minutes M] [--skip-playing]
Needs /usr/bin/time (package `time`) and pulseaudio (`scripts/install-deps.sh test`).
"""
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from tzxplay_bench import parse_arguments, write_long_tape


def start_pulseaudio(folder):
    """A PulseAudio server in `folder` whose only sink is a null sink; the
    environment for its clients (ALSA's default device sent to it too)."""
    home, runtime = folder / "home", folder / "run"
    home.mkdir()
    runtime.mkdir(mode=0o700)
    (home / ".asoundrc").write_text("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
    sock = runtime / "native"
    env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(runtime),
               PULSE_RUNTIME_PATH=str(runtime), PULSE_SERVER=f"unix:{sock}")
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
         "--disallow-exit", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
         "--log-target=stderr", "-L", "module-null-sink sink_name=tape rate=44100 channels=1",
         "-L", f"module-native-protocol-unix auth-anonymous=1 socket={sock}"],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(folder / "pulse.log", "w"))
    for _ in range(400):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(sock))
            return server, env
        except OSError:
            if server.poll() is not None:
                break
            time.sleep(0.05)
    server.kill()
    sys.exit("PulseAudio did not start:\n" + (folder / "pulse.log").read_text())


PAUSED_SECONDS = 60
# How long the loop tape plays while its memory is watched.
LOOP_TAPE_SECONDS = 10


def loop_tape():
    """About 130 KB of TZX: groups of a loop of 10 around a call of 50 short
    sequences, each a pulse sequence and a return, then a jump past the
    sequences to a pause. Over a million block starts, and some five minutes
    of sound. Its image, and how many block starts its signal has."""
    groups, calls, repeats, sequences = 1200, 50, 10, 64
    blocks = []
    # A group is three blocks: loop start, call sequence, loop end; the jump
    # after the groups comes before the sequences.
    jump_at = 3 * groups
    first_sequence = jump_at + 1
    for g in range(groups):
        call_at = 3 * g + 1
        offsets = [first_sequence + 2 * ((g + k) % sequences) - call_at for k in range(calls)]
        blocks.append(b"\x24" + struct.pack("<H", repeats))
        blocks.append(b"\x26" + struct.pack("<H", calls) + b"".join(struct.pack("<h", o) for o in offsets))
        blocks.append(b"\x25")
    blocks.append(b"\x23" + struct.pack("<h", 2 * sequences + 1))
    for s in range(sequences):
        blocks.append(b"\x13\x02" + struct.pack("<HH", 600 + 10 * s, 900 + 10 * s))
        blocks.append(b"\x27")
    blocks.append(b"\x20" + struct.pack("<H", 100))  # where the jump lands
    return b"ZXTape!\x1a\x01\x14" + b"".join(blocks), groups * repeats * (2 * calls + 2) + 2


def cpu_seconds(pid):
    """The CPU time its threads running now have taken so far, to the
    nanosecond (the scheduler's own count: the user and system times count
    in hundredths of a second, too coarse for a pause)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except OSError:
            pass  # a thread that has just ended
    return total / 1e9


def peak_memory_mb(pid):
    """The peak resident memory of process `pid` so far, in MB."""
    match = re.search(r"VmHWM:\s+(\d+) kB", Path(f"/proc/{pid}/status").read_text())
    return int(match.group(1)) / 1024


class Terminal:
    """tzxplay with a pseudo-terminal for its standard input and error."""

    def __init__(self, tzxplay, tape, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(tzxplay, [tzxplay, str(tape)], env)
        self.shown = b""

    def read_until(self, text, seconds=60):
        """Reads the terminal until `text` shows; False when it does not in time."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if text is not None and text in self.shown:
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.shown += os.read(self.fd, 4096)
                except OSError:
                    return False
        return text is not None and text in self.shown

    def read_for(self, seconds):
        """Reads the terminal for `seconds`, so that tzxplay never waits to write."""
        self.read_until(None, seconds)

    def quit(self):
        os.write(self.fd, b"q")
        until = time.monotonic() + 60
        while time.monotonic() < until:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                break
            self.read_for(0.1)
        else:
            os.kill(self.pid, signal.SIGKILL)
            sys.exit("tzxplay did not end after q")
        os.close(self.fd)
        if status != 0:
            sys.exit(f"tzxplay ended with status {status} after q")


def paused_share(tzxplay, tape, env):
    """CPU seconds and wall seconds of tzxplay paused from a terminal."""
    terminal = Terminal(tzxplay, tape, env)
    if not terminal.read_until(b"\rblock 1/"):
        sys.exit("tzxplay showed no counter")
    os.write(terminal.fd, b" ")
    if not terminal.read_until(b"paused"):
        sys.exit("tzxplay did not pause")
    # Settled into the pause before measuring.
    terminal.read_for(1)
    cpu, wall = cpu_seconds(terminal.pid), time.monotonic()
    terminal.read_for(PAUSED_SECONDS)
    cpu, wall = cpu_seconds(terminal.pid) - cpu, time.monotonic() - wall
    terminal.quit()
    return cpu, wall


def loop_tape_memory(tzxplay, tape, env):
    """Seconds from the start to the counter's first line, and peak memory in
    MB after LOOP_TAPE_SECONDS of playing, of tzxplay playing `tape`."""
    started = time.monotonic()
    terminal = Terminal(tzxplay, tape, env)
    peak = 0.0
    # Watched while it prepares, too: the peak may come before the sound.
    until = started + 3600
    while time.monotonic() < until and not terminal.read_until(b"\rblock ", 0.2):
        peak = max(peak, peak_memory_mb(terminal.pid))
    first_line = time.monotonic() - started
    if b"\rblock " not in terminal.shown:
        sys.exit("tzxplay showed no counter within an hour")
    terminal.read_for(LOOP_TAPE_SECONDS)
    peak = max(peak, peak_memory_mb(terminal.pid))
    terminal.quit()
    return first_line, peak


def main():
    def more(parser):
        parser.add_argument("--skip-playing", action="store_true",
                            help="measure the pause and the loop tape only")
    args = parse_arguments(__doc__, 5, ["pulseaudio"], more)

    with tempfile.TemporaryDirectory(prefix="tzxplay-live-bench-") as folder:
        folder = Path(folder)
        # Blocks of 10000 bytes come close to the minutes asked for.
        tape, size, seconds = write_long_tape(folder, args.minutes, payload_size=10000)
        loops, starts = loop_tape()
        (folder / "loops.tzx").write_bytes(loops)
        print(f"tape: {size} bytes, plays {seconds / 60:.1f} minutes")
        print(f"loop tape: {len(loops)} bytes, {starts} block starts")
        server, env = start_pulseaudio(folder)
        try:
            result = None
            if not args.skip_playing:
                result = subprocess.run(
                    ["/usr/bin/time", "-f", "%U %S %e", args.tzxplay, "--no-stop", str(tape)],
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, text=True)
            paused_cpu, paused_wall = paused_share(args.tzxplay, tape, env)
            first_line, peak = loop_tape_memory(args.tzxplay, folder / "loops.tzx", env)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait()
    if result is not None:
        if result.returncode != 0:
            sys.exit(f"tzxplay failed:\n{result.stderr}")
        user, system, wall = map(float, result.stderr.strip().splitlines()[-1].split())
        under_runs = len(re.findall("under-run", result.stderr))
        print(f"tzxplay: user {user:.2f} s, system {system:.2f} s, wall {wall:.1f} s, "
              f"under-runs {under_runs}")
        print(f"playing: CPU time {user + system:.2f} s = {100 * (user + system) / seconds:.2f} % "
              f"of the {seconds:.0f} s played (target < 0.5 %)")
    print(f"paused: CPU time {paused_cpu:.3f} s = {100 * paused_cpu / paused_wall:.3f} % "
          f"of the {paused_wall:.0f} s paused (target < 0.1 %)")
    print(f"live memory: loop tape peak {peak:.1f} MB (target < 50 MB), "
          f"first counter line after {first_line:.1f} s")


if __name__ == "__main__":
    main()
