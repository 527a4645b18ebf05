#!/usr/bin/env python3
"""Checks that a recording played at its own rate keeps every pulse on its own
samples, and prints the figures.

    python3 scripts/check_csw_edges.py FOLDER [--tools build/bin]

For each TZX file (found by its signature, in FOLDER and below) whose listing
by tzxplay holds a direct recording block (0x15), Debian's tapeconv makes a
CSW of it; tzxplay -o plays that CSW at its own rate, and every edge of the
WAV, from the end of the lead-in to the tape's last edge, must fall on the
sample where the recording's pulses put it, with none missing or added.
Prints one line per tape and the totals; exits 1 when an edge is off.
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tape_images  # noqa: E402


def expected_edges(rate, first_high, pulses):
    """The samples where the WAV's level changes, from the line at rest, low,
    through the lead-in of whole samples (the nearest to 100 ms) to the edge
    that ends the last pulse; a pulse of no samples joins its neighbours."""
    at = (rate + 5) // 10
    line, level, edges = False, first_high, []
    for length in pulses:
        if length > 0 and level != line:
            edges.append(at)
            line = level
        at += length
        level = not level
    if line != level:
        edges.append(at)
    return edges, at


def check(tools, scratch, tape):
    listing = subprocess.run([os.path.join(tools, 'tzxplay'), '--list', tape], capture_output=True, text=True)
    if listing.returncode != 0 or 'direct recording' not in listing.stdout:
        return None
    csw, wav = os.path.join(scratch, 't.csw'), os.path.join(scratch, 't.wav')
    if subprocess.run(['tapeconv', tape, csw], capture_output=True).returncode != 0:
        return 'left out: tapeconv cannot convert it'
    played = subprocess.run([os.path.join(tools, 'tzxplay'), '-o', wav, csw], capture_output=True, text=True)
    if played.returncode != 0:
        return 'tzxplay fails: ' + played.stderr.strip()
    with open(csw, 'rb') as f:
        rate, first_high, pulses = tape_images.csw_pulses(f.read())
    wav_rate, edges, _ = tape_images.wav_edges(wav)
    wanted, end = expected_edges(rate, first_high, pulses)
    heard = [e for e in edges if e <= end]
    heard_set, wanted_set = set(heard), set(wanted)
    return {'rate': rate, 'wav_rate': wav_rate, 'pulses': len(pulses), 'edges': len(wanted),
            'off': len(wanted_set - heard_set), 'extra': len(heard_set - wanted_set), 'seconds': end / rate}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('folder')
    parser.add_argument('--tools', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'bin'))
    options = parser.parse_args()
    tools = os.path.abspath(options.tools)
    tapes = []
    for root, _, files in os.walk(options.folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                if f.read(7) == b'ZXTape!':
                    tapes.append(path)
    checked = edges = off = extra = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for tape in tapes:
            result = check(tools, scratch, tape)
            if result is None:
                continue
            if isinstance(result, str):
                print('%-60s %s' % (os.path.basename(tape), result))
                failed += not result.startswith('left out')
                continue
            checked += 1
            edges += result['edges']
            off += result['off']
            extra += result['extra']
            print('%-56s %5d Hz (WAV %5d Hz) %6.1f s %8d pulses %8d edges: %6d off their sample, %6d '
                  'where none should be' % (os.path.basename(tape), result['rate'], result['wav_rate'],
                                            result['seconds'], result['pulses'], result['edges'], result['off'],
                                            result['extra']))
    print('%d TZX files read, %d with direct recordings checked: %d edges, %d off their sample, %d where none '
          'should be, %d failed to play' % (len(tapes), checked, edges, off, extra, failed))
    return 1 if off or extra or failed else 0


if __name__ == '__main__':
    sys.exit(main())
