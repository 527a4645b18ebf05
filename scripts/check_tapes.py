#!/usr/bin/env python3
"""Checks the tools on a folder of tape images, and prints what held.

    python3 scripts/check_tapes.py FOLDER [--tools build/bin]

For each TAP file (found by name, in any letter case, in FOLDER and below):
- tzxplay's WAV of it is the WAV of Debian's tapeconv's TZX of it, byte for byte;
- tzxtap gives it back byte for byte, and so do tzxsplit's chunks each
  converted by tzxtap and joined;
- a PZX made from it (scripts/tape_images.py: the ROM's pilot in PULS, the
  bits in DATA, the pause in PAUS) plays to the same edges within one sample,
  its chunks joined play its signal, and one whose bits end with the ROM's
  tail pulse gives the TAP back through tzxtap;
- tapeconv's CSW of the TZX, and the same pulses as CSW 1.01, play to the
  edges of the recording.
Each PZX and CSW file found plays, its chunks joined play its signal, and a
CSW plays to the edges of its recording.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tape_images  # noqa: E402

TZX_HEADER = b'ZXTape!\x1a\x01\x14'


class Checker:
    def __init__(self, tools, scratch):
        self.tools = tools
        self.scratch = scratch
        self.held = collections.Counter()
        self.failed = collections.defaultdict(list)

    def tool(self, name, *arguments):
        return subprocess.run([os.path.join(self.tools, name), *arguments], cwd=self.scratch,
                              capture_output=True)

    def check(self, what, ok, tape):
        if ok:
            self.held[what] += 1
        else:
            self.failed[what].append(tape)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def write(self, name, content):
        with open(self.path(name), 'wb') as f:
            f.write(content)

    def wav(self, source, out='out.wav'):
        result = self.tool('tzxplay', '-o', out, source)
        return self.read(out) if result.returncode == 0 else None

    def chunks(self, source):
        shutil.rmtree(self.path('chunks'), ignore_errors=True)
        if self.tool('tzxsplit', '-d', 'chunks', source).returncode != 0:
            return None
        return sorted(os.listdir(self.path('chunks')))

    def chunks_joined_play(self, source, tape):
        """tzxsplit's chunks of `source`, joined into one TZX, play its WAV."""
        names = self.chunks(source)
        if names is None:
            return False
        joined = TZX_HEADER + b''.join(self.read(os.path.join('chunks', n))[10:] for n in names)
        self.write('joined.tzx', joined)
        return self.wav('joined.tzx', 'joined.wav') == self.wav(source)

    def csw_edges_hold(self, source):
        wav = self.wav(source)
        if wav is None:
            return False
        _, edges, _ = tape_images.wav_edges(self.path('out.wav'))
        _, first_high, pulses = tape_images.csw_pulses(self.read(source))
        ends, total = [], 0
        for p in pulses[:-1]:
            total += p
            ends.append(total)
        # Before the recording the line rests low for the lead-in: a first
        # pulse that is high starts with an edge of its own.
        if first_high:
            lead_in, edges = edges[0], edges[1:]
        else:
            lead_in = edges[0] - ends[0] if ends else 0
        edges = [e for e in edges if e - lead_in <= total]
        return len(edges) == len(ends) and all(abs(e - lead_in - x) <= 1 for e, x in zip(edges, ends))

    def check_tap(self, tape):
        with open(tape, 'rb') as f:
            image = f.read()
        self.write('t.tap', image)
        tap_wav = self.wav('t.tap', 'tap.wav')
        self.check('tzxplay plays the TAP', tap_wav is not None, tape)
        if self.tool('tzxtap', '-o', 'back.tap', 't.tap').returncode == 0:
            self.check('tzxtap gives the TAP back', self.read('back.tap') == image, tape)
        else:
            self.check('tzxtap gives the TAP back', False, tape)
        names = self.chunks('t.tap')
        joined = b''
        for name in names or []:
            self.tool('tzxtap', '-o', 'chunk.tap', os.path.join('chunks', name))
            joined += self.read('chunk.tap')
        self.check('tzxsplit chunks through tzxtap join into the TAP', names is not None and joined == image, tape)

        if subprocess.run(['tapeconv', 't.tap', 't.tzx'], cwd=self.scratch, capture_output=True).returncode == 0:
            self.check('TAP plays as tapeconv\'s TZX of it', self.wav('t.tzx') == tap_wav, tape)
            if subprocess.run(['tapeconv', 't.tzx', 't.csw'], cwd=self.scratch,
                              capture_output=True).returncode == 0:
                self.check('tapeconv\'s CSW plays to its edges', self.csw_edges_hold('t.csw'), tape)
                rate, high, pulses = tape_images.csw_pulses(self.read('t.csw'))
                self.write('v1.csw', tape_images.csw_v1(rate, high, pulses))
                self.check('CSW 1.01 plays as 2.0', self.wav('v1.csw', 'v1.wav') == self.wav('t.csw'), tape)
        else:
            self.held['tapeconv cannot convert (left out of its checks)'] += 1

        self.write('t.pzx', tape_images.pzx_from_tap(image))
        pzx_wav = self.wav('t.pzx', 'pzx.wav')
        ok = pzx_wav is not None and tap_wav is not None
        if ok and pzx_wav != tap_wav:
            _, a, _ = tape_images.wav_edges(self.path('pzx.wav'))
            _, b, _ = tape_images.wav_edges(self.path('tap.wav'))
            ok = len(a) == len(b) and all(abs(x - y) <= 1 for x, y in zip(a, b))
        self.check('PZX plays to the TAP\'s edges', ok, tape)
        self.check('PZX chunks joined play its signal', self.chunks_joined_play('t.pzx', tape), tape)
        self.write('tail.pzx', tape_images.pzx_from_tap(image, tail=945))
        ok = self.tool('tzxtap', '-o', 'pzx.tap', 'tail.pzx').returncode == 0
        self.check('tzxtap of a PZX with tails gives the TAP', ok and self.read('pzx.tap') == image, tape)

    def check_other(self, tape, kind):
        shutil.copy(tape, self.path('t.' + kind))
        self.check(kind.upper() + ' plays', self.wav('t.' + kind) is not None, tape)
        self.check(kind.upper() + ' chunks joined play its signal', self.chunks_joined_play('t.' + kind, tape), tape)
        if kind == 'csw':
            self.check('CSW plays to its edges', self.csw_edges_hold('t.csw'), tape)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('folder')
    parser.add_argument('--tools', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'bin'))
    options = parser.parse_args()
    found = collections.defaultdict(list)
    for root, _, files in os.walk(options.folder):
        for name in sorted(files):
            kind = name.rsplit('.', 1)[-1].lower()
            if kind in ('tap', 'pzx', 'csw'):
                found[kind].append(os.path.join(root, name))
    with tempfile.TemporaryDirectory() as scratch:
        checker = Checker(os.path.abspath(options.tools), scratch)
        for tape in found['tap']:
            checker.check_tap(tape)
        for kind in ('pzx', 'csw'):
            for tape in found[kind]:
                checker.check_other(tape, kind)
    print('found: %d TAP, %d PZX, %d CSW in %s' % (len(found['tap']), len(found['pzx']), len(found['csw']),
                                                  options.folder))
    for what in sorted(set(checker.held) | set(checker.failed)):
        failed = checker.failed.get(what, [])
        print('%-55s held %5d  failed %5d  %s' % (what, checker.held[what], len(failed),
                                                  ' '.join(os.path.basename(t) for t in failed[:5])))
    return 1 if checker.failed else 0


if __name__ == '__main__':
    sys.exit(main())
