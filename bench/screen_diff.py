#!/usr/bin/env python3
"""Where a tape's screen after tzxplay --turbo differs from the ready screen
of its ROM-speed load, as bench/turbo_survey.py compares them: the turbo
load's screen as long after its audio's end as the ready screen is after
the ROM-speed audio's; the character cells that differ, shown as text read
with the given ROM's font and with opense-basic's (a glyph that is neither
shows as '?').

Usage: bench/screen_diff.py ROM TAPE... [--build DIR]
(../shared/roms/48.rom is the original 48K ROM).
"""
import argparse
import tempfile
from pathlib import Path

from turbo_survey import OPENSE, READY_AFTER, survey_tape, tools_in


def font(rom):
    data = Path(rom).read_bytes()
    return {bytes(data[0x3D00 + 8 * i:0x3D08 + 8 * i]): chr(32 + i) for i in range(96)}


def cell(screen, row, column):
    """The cell's eight pixel rows and its attribute."""
    pixels = bytes(screen[((row & 0x18) << 8) | ((row & 7) << 5) | column | (line << 8)]
                   for line in range(8))
    return pixels, screen[6144 + 32 * row + column]


def text(screen, fonts):
    rows = []
    for row in range(24):
        chars = []
        for column in range(32):
            pixels, _ = cell(screen, row, column)
            inverse = bytes(255 - b for b in pixels)
            chars.append(next((f[p] for f in fonts for p in (pixels, inverse) if p in f), "?"))
        rows.append("".join(chars))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", type=Path)
    parser.add_argument("tapes", type=Path, nargs="+")
    parser.add_argument("--build", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build")
    args = parser.parse_args()
    fonts = [font(args.rom), font(OPENSE)]
    tools = tools_in(args.build)
    for tape in args.tapes:
        with tempfile.TemporaryDirectory() as scratch:
            prefix = Path(scratch) / "screen"
            result = survey_tape(tools, args.rom, tape, [], prefix)
            print(" ".join(f"{k}={v}" for k, v in result.items()))
            if result.get("turbo") != "taken":
                continue
            rom_screen = Path(f"{prefix}-rom.scr").read_bytes()
            turbo_screen = Path(f"{prefix}-turbo.scr").read_bytes()
            cells = [(r, c) for r in range(24) for c in range(32)
                     if cell(rom_screen, r, c) != cell(turbo_screen, r, c)]
            print(f"  {READY_AFTER:g} s after the audio's end: {len(cells)} cells differ")
            rom_text, turbo_text = text(rom_screen, fonts), text(turbo_screen, fonts)
            for row in sorted({r for r, _ in cells})[:6]:
                marks = "".join("^" if (row, c) in cells else " " for c in range(32))
                print(f"  {row:2} rom   |{rom_text[row]}|\n     turbo |{turbo_text[row]}|\n"
                      f"           |{marks}|")


if __name__ == "__main__":
    main()
