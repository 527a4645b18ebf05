#!/usr/bin/env python3
"""Builds demo.tzx: a BASIC loader and two levels of machine code, with a stop
between the levels, all in standard speed blocks (ROM timings).

Run from anywhere: python3 examples/make_demo_tape.py [OUT.tzx]
"""
import struct
import sys
from pathlib import Path

# BASIC keywords used below, with their token codes.
TOKENS = {"BORDER": 0xE7, "PAPER": 0xDA, "INK": 0xD9, "CLS": 0xFB, "PRINT": 0xF5,
          "LOAD": 0xEF, "CODE": 0xAF, "RANDOMIZE": 0xF9, "USR": 0xC0}


def number(value):
    """A number as BASIC stores it: its digits, then 0x0E and the 5-byte small integer."""
    return str(value).encode() + bytes([0x0E, 0, 0]) + struct.pack("<H", value) + b"\0"


def basic_line(line_number, *parts):
    """parts: keywords, ints, or quoted text as bytes."""
    body = b""
    for part in parts:
        if isinstance(part, str):
            body += bytes([TOKENS[part]])
        elif isinstance(part, int):
            body += number(part)
        else:
            body += part
    body += b"\r"
    return struct.pack(">H", line_number) + struct.pack("<H", len(body)) + body


def with_checksum(flag, payload):
    data = bytes([flag]) + payload
    checksum = 0
    for b in data:
        checksum ^= b
    return data + bytes([checksum])


def header(kind, name, length, param1, param2):
    payload = bytes([kind]) + name.encode().ljust(10)[:10] + struct.pack("<HHH", length, param1, param2)
    return with_checksum(0x00, payload)


def standard_block(data, pause_ms=1000):
    return b"\x10" + struct.pack("<HH", pause_ms, len(data)) + data


def text_block(text):
    return b"\x30" + bytes([len(text)]) + text.encode()


def level_code(border, pattern):
    """Sets the border and fills the screen's bitmap with a pattern, then returns."""
    return bytes([0x3E, border, 0xD3, 0xFE,           # ld a,border : out (254),a
                  0x21, 0x00, 0x40, 0x11, 0x01, 0x40,  # ld hl,16384 : ld de,16385
                  0x01, 0xFF, 0x17, 0x36, pattern,      # ld bc,6143 : ld (hl),pattern
                  0xED, 0xB0, 0xC9])                    # ldir : ret


def demo_tape():
    colon = b":"
    program = (basic_line(10, "BORDER", 0, colon, "PAPER", 0, colon, "INK", 7, colon, "CLS")
               + basic_line(20, "PRINT", b'"Havrelin demo: level 1"', colon, "LOAD", b'""', "CODE")
               + basic_line(30, "RANDOMIZE", "USR", 32768)
               + basic_line(40, "PRINT", b'"Start the tape for level 2"', colon, "LOAD", b'""', "CODE")
               + basic_line(50, "RANDOMIZE", "USR", 32768))
    level1 = level_code(1, 0x55)
    level2 = level_code(4, 0xAA) + bytes(range(256))  # a longer second block
    blocks = [
        text_block("Havrelin demo tape"),
        standard_block(header(0, "havrelin", len(program), 10, len(program))),
        standard_block(with_checksum(0xFF, program)),
        standard_block(header(3, "level1", len(level1), 32768, 32768)),
        standard_block(with_checksum(0xFF, level1)),
        b"\x20\x00\x00",  # stop the tape between the levels
        text_block("Level 2"),
        standard_block(header(3, "level2", len(level2), 32768, 32768)),
        standard_block(with_checksum(0xFF, level2)),
    ]
    return b"ZXTape!\x1a\x01\x14" + b"".join(blocks)


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("demo.tzx")
    out.write_bytes(demo_tape())
    print(f"wrote {out}")
