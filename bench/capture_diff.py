#!/usr/bin/env python3
"""Where the machine a tape's program takes over differs with the ROM it was
loaded on: each tape is loaded until the BASIC's USR first jumps into RAM
(build/tape/tests/capture_run) on two ROMs, and the two states compared:
the registers that differ, the RAM bytes that differ (by system variable or
stack place), and the words on the stack from SP to RAMTOP on both.

With --as-original, ROM_A's state is rewritten as tzxplay's capture rewrites
it (ROM_A must then be opense-basic's): what still differs from ROM_B's is
what the rewriting misses.

Usage: bench/capture_diff.py ROM_A ROM_B TAPE... [--build DIR] [--as-original]
(../shared/roms/48.rom is the original 48K ROM, /usr/share/spectrum-roms/opense.rom
Debian's free one).
"""
import argparse
import struct
import subprocess
import tempfile
from pathlib import Path

REGISTERS = ["af", "bc", "de", "hl", "af'", "bc'", "de'", "hl'", "ix", "iy", "sp", "pc"]


def read_z80(path):
    """A version 3 .z80 of a 48K machine, its pages stored as they are."""
    b = path.read_bytes()
    a, f, bc, hl, _pc, sp = b[0], b[1], *struct.unpack_from("<HHHH", b, 2)
    de, bc2, de2, hl2 = struct.unpack_from("<HHHH", b, 13)
    a2, f2 = b[21], b[22]
    iy, ix = struct.unpack_from("<HH", b, 23)
    extra = struct.unpack_from("<H", b, 30)[0]
    pc = struct.unpack_from("<H", b, 32)[0]
    regs = dict(zip(REGISTERS, [a << 8 | f, bc, de, hl, a2 << 8 | f2, bc2, de2, hl2, ix, iy, sp, pc]))
    regs["im"] = b[29] & 3
    ram = bytearray(0xC000)
    at = 32 + extra
    where = {8: 0x0000, 4: 0x4000, 5: 0x8000}
    while at < len(b):
        length, page = struct.unpack_from("<HB", b, at)
        assert length == 0xFFFF
        ram[where[page]:where[page] + 0x4000] = b[at + 3:at + 3 + 0x4000]
        at += 3 + 0x4000
    return regs, ram


def word(ram, address):
    return ram[address - 0x4000] | ram[address - 0x4000 + 1] << 8


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom_a", type=Path)
    parser.add_argument("rom_b", type=Path)
    parser.add_argument("tapes", type=Path, nargs="+")
    parser.add_argument("--build", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--as-original", action="store_true")
    args = parser.parse_args()
    runner = args.build / "tape" / "tests" / "capture_run"
    for tape in args.tapes:
        with tempfile.TemporaryDirectory() as scratch:
            states = []
            for rom, extra in ((args.rom_a, ["--as-original"] if args.as_original else []),
                               (args.rom_b, [])):
                out = Path(scratch) / "state.z80"
                done = subprocess.run([str(runner), str(rom), str(tape), str(out)] + extra,
                                      capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    states = None
                    print(f"{tape.name}: {done.stderr.strip()}")
                    break
                states.append((done.stdout.strip(), *read_z80(out)))
            if not states:
                continue
        (where_a, regs_a, ram_a), (where_b, regs_b, ram_b) = states
        print(f"{tape.name}: A {where_a} | B {where_b}")
        diff = [f"{r}={regs_a[r]:04x}/{regs_b[r]:04x}" for r in regs_a if regs_a[r] != regs_b[r]]
        print("  registers:", " ".join(diff) or "same")
        bytes_diff = [a for a in range(0x4000, 0x10000) if ram_a[a - 0x4000] != ram_b[a - 0x4000]]
        runs, start = [], None
        for i, a in enumerate(bytes_diff):
            if start is None:
                start = a
            if i + 1 == len(bytes_diff) or bytes_diff[i + 1] != a + 1:
                runs.append((start, a))
                start = None
        print(f"  RAM: {len(bytes_diff)} bytes differ in {len(runs)} runs")
        for s, e in runs[:40]:
            print(f"    {s:5}-{e:5} ({s:04x}) A {ram_a[s - 0x4000:e - 0x4000 + 1].hex()} "
                  f"B {ram_b[s - 0x4000:e - 0x4000 + 1].hex()}")
        for name, regs, ram in (("A", regs_a, ram_a), ("B", regs_b, ram_b)):
            ramtop = word(ram, 23730)
            stack = [f"{word(ram, a):04x}" for a in range(regs["sp"], min(ramtop + 2, 0xFFFF), 2)]
            print(f"  stack {name} (SP {regs['sp']:04x} to RAMTOP {ramtop:04x}, ERR_SP "
                  f"{word(ram, 23613):04x}): {' '.join(stack[:24])}")


if __name__ == "__main__":
    main()
