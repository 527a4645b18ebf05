#!/usr/bin/env python3
"""Benchmark: plays a tape of standard speed blocks live with tzxplay into a
PulseAudio server of its own with a null sink (no sound card needed), and
prints the CPU time (user + system) tzxplay took as a share of the time played
(target: at most 2 %). The null sink plays in real time, so a run takes as long
as the tape.

Usage: bench/tzxplay_live_bench.py [--tzxplay PATH] [--minutes M]
Needs /usr/bin/time (package `time`) and pulseaudio (`scripts/install-deps.sh test`).
"""
import os
import re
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
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait()
    if result.returncode != 0:
        sys.exit(f"tzxplay failed:\n{result.stderr}")
    user, system, wall = map(float, result.stderr.strip().splitlines()[-1].split())
    under_runs = len(re.findall("under-run", result.stderr))
    print(f"tzxplay: user {user:.2f} s, system {system:.2f} s, wall {wall:.1f} s, "
          f"under-runs {under_runs}")
    print(f"CPU time {user + system:.2f} s = {100 * (user + system) / seconds:.2f} % "
          f"of the {seconds:.0f} s played (target <= 2 %)")


if __name__ == "__main__":
    main()
