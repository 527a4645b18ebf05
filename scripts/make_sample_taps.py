#!/usr/bin/env python3
"""Makes a folder of TAP files the way a Spectrum's own tools save them, for
scripts/check_tapes.py where no set of published tapes is at hand: BASIC
programs saved by zmakebas, code saved by pasmo with a BASIC loader, and
tapes of several programs and headerless blocks one after the other.

    python3 scripts/make_sample_taps.py FOLDER [COUNT]
"""

import os
import random
import subprocess
import sys
import tempfile


def basic_program(rng):
    lines = []
    for n in range(rng.randint(1, 60)):
        kind = rng.choice(['print', 'rem', 'data', 'for', 'let'])
        if kind == 'print':
            lines.append('PRINT "%s"' % ''.join(rng.choice('ABCDEFGHIJ XYZ0123') for _ in range(rng.randint(0, 30))))
        elif kind == 'rem':
            lines.append('REM ' + ''.join(rng.choice('abcdefgh ') for _ in range(rng.randint(0, 80))))
        elif kind == 'data':
            lines.append('DATA ' + ','.join(str(rng.randint(0, 65535)) for _ in range(rng.randint(1, 20))))
        elif kind == 'for':
            lines.append('FOR I=1 TO %d: BEEP .1,I: NEXT I' % rng.randint(1, 99))
        else:
            lines.append('LET A%d=%d' % (rng.randint(0, 9), rng.randint(-999, 99999)))
    return ''.join('%d %s\n' % (10 * (i + 1), line) for i, line in enumerate(lines))


def run(arguments, folder):
    subprocess.run(arguments, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def basic_tap(rng, folder, name):
    with open(os.path.join(folder, 'p.bas'), 'w') as f:
        f.write(basic_program(rng))
    arguments = ['zmakebas', '-n', name, '-o', 'p.tap', 'p.bas']
    if rng.random() < 0.5:
        arguments[1:1] = ['-a', '10']
    run(arguments, folder)
    with open(os.path.join(folder, 'p.tap'), 'rb') as f:
        return f.read()


def code_tap(rng, folder):
    size = rng.choice([1, 2, 100, 1000, 6912, rng.randint(1, 40000)])
    with open(os.path.join(folder, 'c.asm'), 'w') as f:
        f.write('org %d\n' % rng.randint(24000, 32768))
        data = [rng.randint(0, 255) for _ in range(size)]
        for at in range(0, size, 16):
            f.write('defb ' + ','.join(str(b) for b in data[at:at + 16]) + '\n')
        f.write('end\n')
    run(['pasmo', rng.choice(['--tap', '--tapbas']), 'c.asm', 'c.tap'], folder)
    with open(os.path.join(folder, 'c.tap'), 'rb') as f:
        return f.read()


def headerless(rng):
    data = bytes([0xFF]) + bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 3000)))
    checksum = 0
    for b in data:
        checksum ^= b
    data += bytes([checksum])
    return len(data).to_bytes(2, 'little') + data


def main():
    folder, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 300
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(15)
    with tempfile.TemporaryDirectory() as scratch:
        for k in range(count):
            parts = []
            for _ in range(rng.choice([1, 1, 1, 2, 3, 5])):
                kind = rng.choice(['basic', 'code', 'headerless'])
                if kind == 'basic':
                    parts.append(basic_tap(rng, scratch, 'prog%d' % rng.randint(0, 999)))
                elif kind == 'code':
                    parts.append(code_tap(rng, scratch))
                else:
                    parts.append(headerless(rng))
            with open(os.path.join(folder, 'sample%03d.tap' % k), 'wb') as f:
                f.write(b''.join(parts))
    print('%d TAP files in %s' % (count, folder))


if __name__ == '__main__':
    main()
