#!/usr/bin/env python3
"""Fetches a Debian source package with `apt-get source` into a folder of the
build, for the Windows cross build (the Z80 core, z80ex):

    python3 scripts/fetch_debian_source.py PACKAGE FOLDER

The package's sources end up unpacked in FOLDER/source. The archives are
those of the machine's own apt sources (/etc/apt/sources.list and
/etc/apt/sources.list.d/*.sources or *.list), taken again as deb-src lists
into an apt configuration of FOLDER's own: the system's apt is not changed,
and no archive is named here. A failed download is tried once more; if that
fails too, one line says so and the exit status is 1. A FOLDER/source that
is already there is kept as it is.
"""

import glob
import os
import shutil
import subprocess
import sys

APT_SOURCES = '/etc/apt'


def one_line_sources(text):
    """The deb-src lines of the `deb` lines of a sources.list."""
    lines = []
    for line in text.splitlines():
        words = line.split('#', 1)[0].split(None, 1)
        if len(words) == 2 and words[0] == 'deb':
            lines.append('deb-src ' + words[1])
    return lines


def deb822_sources(text):
    """The stanzas of a .sources file that have `deb` among their Types,
    as deb-src stanzas with their other fields (Signed-By, ...) as they are."""
    stanzas = []
    for stanza in text.split('\n\n'):
        fields = [line for line in stanza.splitlines() if not line.startswith('#')]
        types = [line for line in fields if line.lower().startswith('types:')]
        if not types or 'deb' not in types[0].split(':', 1)[1].split():
            continue
        stanzas.append('\n'.join('Types: deb-src' if line in types else line for line in fields))
    return stanzas


def write_apt_configuration(apt_folder):
    """The machine's sources as deb-src lists in `apt_folder`; the apt-get
    options that use them."""
    parts = os.path.join(apt_folder, 'sources.list.d')
    for folder in (parts, os.path.join(apt_folder, 'lists', 'partial'),
                   os.path.join(apt_folder, 'cache', 'archives', 'partial')):
        os.makedirs(folder, exist_ok=True)
    lines = []
    for path in [os.path.join(APT_SOURCES, 'sources.list')] + \
            sorted(glob.glob(os.path.join(APT_SOURCES, 'sources.list.d', '*.list'))):
        if os.path.isfile(path):
            with open(path, encoding='utf-8') as f:
                lines += one_line_sources(f.read())
    stanzas = []
    for path in sorted(glob.glob(os.path.join(APT_SOURCES, 'sources.list.d', '*.sources'))):
        with open(path, encoding='utf-8') as f:
            stanzas += deb822_sources(f.read())
    if not lines and not stanzas:
        raise RuntimeError('the machine has no apt sources of type deb to take deb-src lists from')
    with open(os.path.join(apt_folder, 'sources.list'), 'w', encoding='utf-8') as f:
        f.write(''.join(line + '\n' for line in lines))
    with open(os.path.join(parts, 'machine.sources'), 'w', encoding='utf-8') as f:
        f.write('\n\n'.join(stanzas) + '\n')
    return ['-o', 'Dir::Etc::SourceList=' + os.path.join(apt_folder, 'sources.list'),
            '-o', 'Dir::Etc::SourceParts=' + parts,
            '-o', 'Dir::State::Lists=' + os.path.join(apt_folder, 'lists'),
            '-o', 'Dir::Cache=' + os.path.join(apt_folder, 'cache'),
            # apt's download user could not write into a root's build folder.
            *(['-o', 'APT::Sandbox::User=root'] if os.geteuid() == 0 else []),
            '-q']


def fetch(package, folder, options):
    """Downloads and unpacks `package` in a fresh `folder`/download and moves
    its unpacked sources to `folder`/source."""
    download = os.path.join(folder, 'download')
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    for step in (['update'], ['source', package]):
        done = subprocess.run(['apt-get'] + options + step, cwd=download, stdout=subprocess.DEVNULL)
        if done.returncode != 0:
            raise RuntimeError(f'apt-get {" ".join(step)} exited with status {done.returncode}')
    unpacked = [name for name in os.listdir(download)
                if os.path.isdir(os.path.join(download, name)) and name.startswith(package + '-')]
    if len(unpacked) != 1:
        raise RuntimeError(f'apt-get source {package} unpacked {len(unpacked)} folders, not one')
    os.rename(os.path.join(download, unpacked[0]), os.path.join(folder, 'source'))


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    package, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    if os.path.isdir(os.path.join(folder, 'source')):
        return 0
    try:
        options = write_apt_configuration(os.path.join(folder, 'apt'))
    except (OSError, RuntimeError) as error:
        print(f'fetch_debian_source: {package}: {error}', file=sys.stderr)
        return 1
    for attempt in (1, 2):
        try:
            fetch(package, folder, options)
            return 0
        except (OSError, RuntimeError) as error:
            last = error
            if attempt == 1:
                print(f'fetch_debian_source: {package}: trying again after: {error}', file=sys.stderr)
    print(f'fetch_debian_source: {package}: failed twice: {last}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
