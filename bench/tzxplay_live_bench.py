#!/usr/bin/env python3
"""Benchmark: plays a tape of standard speed blocks live with tzxplay into a
PulseAudio server of its own with a null sink (no sound card needed), and
prints the CPU time (user + system) tzxplay took as a share of the time played
(target: at most 2 %). The null sink plays in real time, so a run takes as long
as the tape. Then it plays the tape again from a pseudo-terminal, pauses it
with the space key for half a minute, and prints the CPU time tzxplay took
while paused as a share of that time (the same target).

Usage: bench/tzxplay_live_bench.py [--tzxplay PATH] [--minutes M]
Needs /usr/bin/time (package `time`) and pulseaudio (`scripts/install-deps.sh test`).
"""
import os
import pty
import re
import select
import signal
import socket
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


PAUSED_SECONDS = 30


def cpu_seconds(pid):
    """The CPU time (user + system) process `pid` has taken so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_until(fd, text, seconds=60):
    """Reads the terminal until `text` shows; False when it does not in time."""
    shown = b""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                shown += os.read(fd, 4096)
            except OSError:
                return False
            if text in shown:
                return True
    return False


def paused_share(tzxplay, tape, env):
    """CPU seconds and wall seconds of tzxplay paused from a terminal."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(tzxplay, [tzxplay, str(tape)], env)
    try:
        if not read_until(fd, b"\rblock 1/"):
            sys.exit("tzxplay showed no counter")
        os.write(fd, b" ")
        if not read_until(fd, b"paused"):
            sys.exit("tzxplay did not pause")
        # Settled into the pause before measuring.
        time.sleep(1)
        cpu, wall = cpu_seconds(pid), time.monotonic()
        time.sleep(PAUSED_SECONDS)
        cpu, wall = cpu_seconds(pid) - cpu, time.monotonic() - wall
        os.write(fd, b"q")
        _, status = os.waitpid(pid, 0)
        if status != 0:
            sys.exit(f"tzxplay ended with status {status} after q")
        return cpu, wall
    finally:
        os.close(fd)


def main():
    args = parse_arguments(__doc__, 5, ["pulseaudio"])

    with tempfile.TemporaryDirectory(prefix="tzxplay-live-bench-") as folder:
        folder = Path(folder)
        # Blocks of 10000 bytes come close to the minutes asked for.
        tape, size, seconds = write_long_tape(folder, args.minutes, payload_size=10000)
        print(f"tape: {size} bytes, plays {seconds / 60:.1f} minutes")
        server, env = start_pulseaudio(folder)
        try:
            result = subprocess.run(
                ["/usr/bin/time", "-f", "%U %S %e", args.tzxplay, "--no-stop", str(tape)],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, text=True)
            paused_cpu, paused_wall = paused_share(args.tzxplay, tape, env)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait()
    if result.returncode != 0:
        sys.exit(f"tzxplay failed:\n{result.stderr}")
    user, system, wall = map(float, result.stderr.strip().splitlines()[-1].split())
    under_runs = len(re.findall("under-run", result.stderr))
    print(f"tzxplay: user {user:.2f} s, system {system:.2f} s, wall {wall:.1f} s, "
          f"under-runs {under_runs}")
    print(f"playing: CPU time {user + system:.2f} s = {100 * (user + system) / seconds:.2f} % "
          f"of the {seconds:.0f} s played (target <= 2 %)")
    print(f"paused: CPU time {paused_cpu:.2f} s = {100 * paused_cpu / paused_wall:.2f} % "
          f"of the {paused_wall:.0f} s paused (target <= 2 %)")


if __name__ == "__main__":
    main()
