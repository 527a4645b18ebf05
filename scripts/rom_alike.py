#!/usr/bin/env python3
"""Writes tape/spectrum/rom_alike.cpp: the address ranges where Debian's
opense-basic ROM holds the same bytes as the original 48K ROM, and the
CRC-32 of the opense-basic ROM the ranges were read from.

A program that reads the ROM only there reads the same whichever of the two
ran it, so its capture on opense-basic holds for the original. Only the
ranges and opense-basic's CRC are written, none of the original's bytes.

Usage: scripts/rom_alike.py OPENSE_ROM ORIGINAL_ROM > tape/spectrum/rom_alike.cpp
"""
import sys
import zlib
from pathlib import Path


def alike_ranges(opense, original):
    ranges, start = [], None
    for address in range(0x4000):
        if opense[address] == original[address]:
            if start is None:
                start = address
        elif start is not None:
            ranges.append((start, address))
            start = None
    if start is not None:
        ranges.append((start, 0x4000))
    return ranges


def main():
    opense, original = (Path(name).read_bytes() for name in sys.argv[1:3])
    if len(opense) != 0x4000 or len(original) != 0x4000:
        sys.exit("rom_alike.py: both ROMs must be 16,384 bytes")
    ranges = alike_ranges(opense, original)
    rows = [", ".join(f"{{0x{a:04X}, 0x{b:04X}}}" for a, b in ranges[i:i + 6])
            for i in range(0, len(ranges), 6)]
    body = ",\n    ".join(rows)
    print(f"""// Where Debian's opense-basic ROM holds the original 48K ROM's bytes.
// Written by scripts/rom_alike.py from the two ROM files: do not edit.
#include "rom_alike.h"

#include <algorithm>
#include <array>

namespace tape::spectrum {{

namespace {{

struct Range {{
    std::uint16_t begin, end;
}};

constexpr std::array<Range, {len(ranges)}> alike{{{{
    {body}}}}};

}}  // namespace

const std::uint32_t rom_alike_opense_crc = 0x{zlib.crc32(opense):08X};

bool opense_holds_original_byte(std::uint16_t address) {{
    const auto after = std::upper_bound(alike.begin(), alike.end(), address,
                                        [](std::uint16_t a, const Range& r) {{ return a < r.begin; }});
    return after != alike.begin() && address < std::prev(after)->end;
}}

}}  // namespace tape::spectrum""")


if __name__ == "__main__":
    main()
