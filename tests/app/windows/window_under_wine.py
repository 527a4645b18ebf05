"""The Windows window's tests: havrelin.exe under wine on an Xvfb display,
driven by window_driver.exe as a person would, against the Linux window.

    python3 window_under_wine.py LINUX_BUILD WINDOWS_BUILD [--screenshot OUT.png]

Checks that the window opens with its title and size; that phases A, B and C
on the demo tape and on a TZX, TAP, PZX and CSW made here give the same
chunks, WAVs and TAPs, byte for byte, as the Linux window's phases; that no
file chosen gives the warning box and nothing else; that the file dialog
offers its one filter and, cancelled, leaves the entry as typed; that two About dialogs
open and close independently; that a phase logging ten lines shows each
as it comes; that a link in place of a working folder is refused; and that
closing the window during a phase ends it with no tool left running. With --screenshot, also writes a PNG of the window after the
demo tape's phases. Runs in a wine prefix of its own in WINDOWS_BUILD
(wine-window), whose wine server it starts with the display and ends: a server
started without one would leave the windows nowhere to show."""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2]
sys.path.insert(0, str(SOURCE / 'scripts'))
import tape_images  # noqa: E402

TITLE = 'Havrelin V13 - by Brenmoor'
PILOT_HEADER, PILOT_DATA = 8063, 3223


def tap_block(data):
    block = bytes(data) + bytes([_xor(data)])
    return len(block).to_bytes(2, 'little') + block


def _xor(data):
    value = 0
    for b in data:
        value ^= b
    return value


def code_pair(name, body):
    """A header for a block of code named `name`, then its data block."""
    header = bytes([0, 3]) + name.encode().ljust(10)[:10] + len(body).to_bytes(2, 'little') + \
        (32768).to_bytes(2, 'little') * 2
    return tap_block(header) + tap_block(bytes([0xFF]) + body)


def sample_tap(pairs, size=40):
    return b''.join(code_pair(f'part{i}', bytes((i * 7 + j) & 0xFF for j in range(size + i)))
                    for i in range(pairs))


def tzx_of(tap):
    """The TAP's blocks as standard-speed TZX blocks with a pause of 1000 ms."""
    out = b'ZXTape!\x1a\x01\x14'
    for block in tape_images.tap_blocks(tap):
        out += b'\x10' + (1000).to_bytes(2, 'little') + len(block).to_bytes(2, 'little') + block
    return out


def csw_of(tap, rate=44100):
    """The TAP played at ROM speed, as CSW pulses at `rate`."""
    samples = lambda t_states: max(1, round(t_states * rate / 3_500_000))
    pulses = []
    for block in tape_images.tap_blocks(tap):
        pilots = PILOT_HEADER if block[0] < 128 else PILOT_DATA
        pulses += [samples(tape_images.ROM_PILOT)] * pilots
        pulses += [samples(tape_images.ROM_SYNC1), samples(tape_images.ROM_SYNC2)]
        for byte in block:
            for bit in range(7, -1, -1):
                length = tape_images.ROM_ONE if byte >> bit & 1 else tape_images.ROM_ZERO
                pulses += [samples(length)] * 2
        pulses.append(rate)  # a second's pause
    return tape_images.csw_v1(rate, False, pulses)


def windows_path(path):
    return 'Z:' + str(path).replace('/', '\\')


def tree(folder):
    """Every file under the working folders, with its bytes."""
    files = {}
    for name in ('tzxsplit', 'wav', 'tap'):
        for path in sorted((folder / name).glob('*')):
            files[f'{name}/{path.name}'] = path.read_bytes()
    return files


class Checks:
    def __init__(self, linux_build, windows_build):
        self.linux_build = linux_build
        self.driver = windows_build / 'tests' / 'window_driver.exe'
        self.havrelin = windows_path(windows_build / 'bin' / 'havrelin.exe')
        self.failures = []

    def drive(self, work, *arguments):
        output = self.drive_once(work, *arguments)
        if 'impossibile avviare' in output:
            # On a loaded machine wine now and then fails to start a program
            # ("Internal error"); the same phases again must then go through.
            print(f'window_driver {" ".join(arguments)}: wine did not start a tool; once more')
            output = self.drive_once(work, *arguments)
        return output

    def drive_once(self, work, *arguments):
        command = ['wine', str(self.driver), self.havrelin, windows_path(work), *arguments]
        # Files, not pipes: a wine process that outlives the driver (the
        # desktop, a window left open) would hold a pipe open, and reading it
        # to its end would wait for ever.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                run = subprocess.run(command, stdout=out, stderr=err, timeout=600)
            except subprocess.TimeoutExpired:
                self.fail(f'window_driver {" ".join(arguments)}: no end within 600 s')
                return ''
            out.seek(0)
            err.seek(0)
            output = out.read().decode('utf-8', 'replace').replace('\r\n', '\n')
            if run.returncode != 0:
                self.fail(f'window_driver {" ".join(arguments)}: {err.read().decode(errors="replace")}')
        return output

    def fail(self, why):
        self.failures.append(why)
        print('FAIL', why)

    def expect(self, condition, why):
        if not condition:
            self.fail(why)

    def linux_phases(self, tape):
        environment = dict(os.environ, PATH=f'{self.linux_build / "bin"}:{os.environ["PATH"]}',
                           QT_QPA_PLATFORM='offscreen')
        timer = self.linux_build / 'bench' / 'window_phase_timer'
        for letter in 'ABC':
            subprocess.run([str(timer), str(tape), letter], env=environment, capture_output=True,
                           timeout=600)

    def same_files(self, name, tape_bytes, suffix, phase_c_works=True):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            linux, windows = scratch / 'linux', scratch / 'nastri é テープ'
            for folder in (linux, windows):
                folder.mkdir()
                (folder / f'{name}{suffix}').write_bytes(tape_bytes)
            self.linux_phases(linux / f'{name}{suffix}')
            log = self.drive(windows, 'phases', windows_path(windows / f'{name}{suffix}'))
            for letter in 'AB' + ('C' if phase_c_works else ''):
                self.expect(f'COMPLETATO: FASE {letter} TERMINATA!' in log,
                            f'{name}{suffix}: no banner for phase {letter}:\n{log}')
            if not phase_c_works:
                self.expect('ERRORE FASE C' in log, f'{name}{suffix}: phase C did not fail:\n{log}')
            expected, got = tree(linux), tree(windows)
            self.expect(expected and sorted(expected) == sorted(got),
                        f'{name}{suffix}: files {sorted(got)} where Linux made {sorted(expected)}')
            for file in sorted(set(expected) & set(got)):
                self.expect(expected[file] == got[file], f'{name}{suffix}: {file} differs from Linux')
            print(f'{name}{suffix}: {len(got)} files as on Linux')

    def opens(self, work):
        output = self.drive(work, 'opens')
        self.expect(f'title {TITLE}\nsize 850x700\n' == output, f'the window opened as {output!r}')

    def no_file(self, work):
        output = self.drive(work, 'no-file')
        box = 'box Attenzione: Seleziona prima un file .TZX!\n'
        self.expect(output == box * 3 + 'log lines 0\n', f'with no file: {output!r}')
        self.expect(not any(work.iterdir()), f'with no file, the folder holds {list(work.iterdir())}')

    def about(self, work):
        output = self.drive(work, 'about')
        self.expect(output == 'open 2\nsize 350x200\nlink havrelin.example\n'
                              'after Chiudi 1\nafter the frame 0\n', f'About dialogs: {output!r}')

    def browse_cancelled(self, work):
        output = self.drive(work, 'browse-cancel')
        self.expect(output == 'filter TZX files\nentry C:\\nastri\\typed é.tzx\n',
                    f'the file dialog: {output!r}')

    def ten_lines(self, work):
        # Ten chunks: phase B logs its start line and a line per chunk, each
        # after a run of tzxplay; the last one comes with the banner.
        (work / 'ten.tap').write_bytes(sample_tap(10))
        output = self.drive(work, 'watch', windows_path(work / 'ten.tap'))
        counts = [int(c) for c in output.split()[1:]] if output.startswith('counts') else []
        self.expect(all(n in counts for n in range(1, 11)) and counts[-1:] == [14],
                    f'phase B showed its lines in steps of {counts}')

    def link_refused(self, work):
        # A link where the split folder should be, made on the Linux side:
        # wine makes none of its own. Every phase refuses it and leaves the
        # folder it leads to as it was.
        (work / 'elsewhere').mkdir()
        (work / 'elsewhere' / 'keep.tzx').write_bytes(b'ZXTape!')
        (work / 'tzxsplit').symlink_to(work / 'elsewhere')
        (work / 'tape.tap').write_bytes(sample_tap(1))
        log = self.drive(work, 'phases', windows_path(work / 'tape.tap'))
        for letter in 'ABC':
            self.expect(any(line.startswith(f'ERRORE FASE {letter}: ') and 'collegamento simbolico' in line
                            for line in log.splitlines()), f'phase {letter} took the link:\n{log}')
        self.expect(sorted(p.name for p in (work / 'elsewhere').iterdir()) == ['keep.tzx'],
                    'a phase wrote or removed files through the link')

    def close_mid_phase(self, work):
        # Long chunks, so that a tool is likely to be running when the close comes.
        (work / 'long.tap').write_bytes(sample_tap(10, size=30000))
        output = self.drive(work, 'close-mid-phase', windows_path(work / 'long.tap'))
        self.expect('tools left 0\n' in output, f'closed mid-phase: {output!r}')
        left = [p.name for p in (work / 'wav').iterdir() if not p.name.endswith('.wav')]
        self.expect(not left, f'closed mid-phase, the WAV folder keeps {left}')

    def screenshot(self, out):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch) / 'demo-run'
            scratch.mkdir()
            shutil.copy(SOURCE / 'examples' / 'demo.tzx', scratch / 'demo.tzx')
            command = ['wine', str(self.driver), self.havrelin, windows_path(scratch), 'pose',
                       windows_path(scratch / 'demo.tzx'), '8']
            posing = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            posing.stdout.readline()  # the log comes out once the phases have run
            time.sleep(2)
            subprocess.run([sys.executable, str(HERE / 'screenshot.py'), TITLE, str(out)], check=True)
            posing.wait(timeout=60)


def start_display():
    """An Xvfb display of its own; gives the server and the display's name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24',
                               '-nolisten', 'tcp'], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    if not number:
        raise SystemExit('window_under_wine: Xvfb did not start')
    return server, ':' + number


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('linux_build', type=pathlib.Path)
    parser.add_argument('windows_build', type=pathlib.Path)
    parser.add_argument('--screenshot', type=pathlib.Path)
    options = parser.parse_args()
    server, display = start_display()
    os.environ['DISPLAY'] = display
    prefix = (options.windows_build / 'wine-window').resolve()
    prefix.mkdir(exist_ok=True)
    os.environ['WINEPREFIX'] = str(prefix)
    os.environ.setdefault('WINEDEBUG', '-all')
    try:
        subprocess.run(['wineserver', '-p'], check=True)
        subprocess.run(['wine', 'wineboot'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        checks = Checks(options.linux_build.resolve(), options.windows_build.resolve())
        if options.screenshot:
            checks.screenshot(options.screenshot.resolve())
            return
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            for name in ('opens', 'no-file', 'about', 'browse', 'ten', 'link', 'close'):
                (scratch / name).mkdir()
            checks.browse_cancelled(scratch / 'browse')
            checks.close_mid_phase(scratch / 'close')
            checks.opens(scratch / 'opens')
            checks.link_refused(scratch / 'link')
            checks.no_file(scratch / 'no-file')
            checks.about(scratch / 'about')
            checks.ten_lines(scratch / 'ten')
        tap = sample_tap(3)
        checks.same_files('demo', (SOURCE / 'examples' / 'demo.tzx').read_bytes(), '.tzx')
        checks.same_files('tape', tzx_of(tap), '.tzx')
        checks.same_files('tape', tap, '.tap')
        checks.same_files('tape', tape_images.pzx_from_tap(tap), '.pzx')
        checks.same_files('tape', csw_of(tap), '.csw', phase_c_works=False)
    finally:
        subprocess.run(['wineserver', '-k'])
        server.terminate()
        server.wait()
    if checks.failures:
        raise SystemExit(f'window_under_wine: {len(checks.failures)} checks failed')
    print('window_under_wine: every check passed')


if __name__ == '__main__':
    main()
