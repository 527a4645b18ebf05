#!/usr/bin/env python3
"""Runs the Linux and the Windows build of the tools on the same tapes and
prints where they differ.

    python3 scripts/compare_windows.py LINUX_BIN WINDOWS_BIN PATH... [--quiet]

LINUX_BIN holds tzxsplit, tzxtap and tzxplay; WINDOWS_BIN the same as .exe,
run under wine through scripts/wine-tool (its WINEPREFIX, or the Windows
build's). Each PATH is a tape or snapshot, or a folder searched for them.
Every run happens in a scratch folder whose name holds accents and Japanese,
on a copy of the tape with such a name too, so that every file name a tool
takes or makes goes through the Windows build's Unicode handling.

For each tape, both builds must agree on the exit status, the standard
output and every byte of every file made by:
  tzxsplit -d 'sortie é'        tzxtap -o café.tap      tzxplay -o 'ça joue.wav'
  tzxtap -o - and tzxplay -o -  tzxplay --list
  tzxplay --turbo -o 'turbo é.wav' (the tape's program captured on the
  emulated Spectrum, which the Windows build runs on the ROM beside its
  tzxplay.exe)
and for snapshots tzxplay --turbo -o. Messages on standard error are
compared too, but a difference there (the system's wording of an error) is
only counted, not a failure. Afterwards the folder must hold the copy of the
tape and the outputs named above, nothing else.
Exit status 0 when the outputs agree everywhere, 1 otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TAPES = ('.tzx', '.tap', '.pzx', '.csw', '.cdt')
SNAPSHOTS = ('.z80', '.sna', '.szx')
TAPE_COPY = 'dossé テープ'
FOLDER = 'jeux é 日本'
CHUNKS, TAP, WAV, TURBO_WAV = 'sortie é', 'café.tap', 'ça joue.wav', 'turbo é.wav'


def inputs(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.lower().endswith(TAPES + SNAPSHOTS):
                        yield os.path.join(root, name)
        else:
            yield path


def tree(folder):
    """Every file under `folder` by its relative name, with its bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class Build:
    def __init__(self, name, bin_folder, windows):
        self.name, self.bin_folder, self.windows = name, bin_folder, windows

    def run(self, tool, arguments, cwd):
        program = os.path.join(self.bin_folder, tool + ('.exe' if self.windows else ''))
        command = [os.path.join(HERE, 'wine-tool'), program] if self.windows else [program]
        done = subprocess.run(command + arguments, cwd=cwd, capture_output=True, timeout=600)
        return done.returncode, done.stdout, done.stderr


def runs_for(tape_name, snapshot):
    if snapshot:
        return [('tzxplay', ['--turbo', '-o', WAV, tape_name])]
    return [('tzxsplit', ['-d', CHUNKS, tape_name]),
            ('tzxtap', ['-o', TAP, tape_name]),
            ('tzxplay', ['-o', WAV, tape_name]),
            ('tzxtap', ['-o', '-', tape_name]),
            ('tzxplay', ['-o', '-', tape_name]),
            ('tzxplay', ['--list', tape_name]),
            ('tzxplay', ['--turbo', '-o', TURBO_WAV, tape_name])]


def results(build, tape, scratch):
    """What `build` makes of `tape`: each run's status and output, then the
    folder's files."""
    folder = os.path.join(scratch, build.name, FOLDER)
    os.makedirs(folder)
    extension = os.path.splitext(tape)[1].lower()
    tape_name = TAPE_COPY + extension
    shutil.copyfile(tape, os.path.join(folder, tape_name))
    made = [(tool, arguments, *build.run(tool, arguments, folder))
            for tool, arguments in runs_for(tape_name, extension in SNAPSHOTS)]
    return made, tree(folder)


def expected(name):
    """Whether a run may leave the file `name` in the tape's folder."""
    return (name.startswith(TAPE_COPY + '.') or name in (TAP, WAV, TURBO_WAV)
            or name.startswith(CHUNKS + os.sep))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('linux_bin')
    parser.add_argument('windows_bin')
    parser.add_argument('paths', nargs='+')
    parser.add_argument('--quiet', action='store_true', help='print only the differences')
    options = parser.parse_args()
    linux = Build('linux', os.path.abspath(options.linux_bin), False)
    windows = Build('windows', os.path.abspath(options.windows_bin), True)

    compared = differing = message_differences = 0
    for tape in inputs(options.paths):
        with tempfile.TemporaryDirectory(prefix='havrelin-compare-') as scratch:
            linux_runs, linux_files = results(linux, tape, scratch)
            windows_runs, windows_files = results(windows, tape, scratch)
        faults = []
        for (tool, arguments, *ours), (_, _, *theirs) in zip(linux_runs, windows_runs):
            what = ' '.join([tool] + arguments)
            if ours[0] != theirs[0]:
                faults.append(f'{what}: exit {ours[0]} on Linux, {theirs[0]} on Windows')
            elif ours[1] != theirs[1]:
                faults.append(f'{what}: standard output differs')
            if ours[2] != theirs[2]:
                message_differences += 1
                if not options.quiet:
                    print(f'  {os.path.basename(tape)}: {what}: messages differ:\n'
                          f'    Linux:   {ours[2]!r}\n    Windows: {theirs[2]!r}')
        for build, files in (('Linux', linux_files), ('Windows', windows_files)):
            strays = [name for name in files if not expected(name)]
            if strays:
                faults.append(f'{build} left other files: {sorted(strays)}')
        if linux_files.keys() != windows_files.keys():
            faults.append('files differ: Linux ' + str(sorted(linux_files)) +
                          ', Windows ' + str(sorted(windows_files)))
        faults += [f'{name}: bytes differ' for name in sorted(linux_files)
                   if name in windows_files and linux_files[name] != windows_files[name]]
        compared += 1
        if faults:
            differing += 1
            print(f'DIFFERS {tape}')
            for fault in faults:
                print('  ' + fault)
        elif not options.quiet:
            print(f'same    {tape} ({len(linux_files) - 1} files)')
    print(f'{compared} inputs compared, {differing} differ; '
          f'{message_differences} runs with other messages on standard error')
    return 1 if differing or compared == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
