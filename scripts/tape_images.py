"""Tape images for the checking scripts: a PZX and CSW writer (used only to
check the readers, never shipped), a CSW pulse decoder, and the edges of a
WAV file."""

import re
import struct
import wave
import zlib

ROM_PILOT, ROM_SYNC1, ROM_SYNC2, ROM_ZERO, ROM_ONE = 2168, 667, 735, 855, 1710


def tap_blocks(tap):
    """The data of each block of a TAP image, in order."""
    blocks, at = [], 0
    while at + 2 <= len(tap):
        length = tap[at] | tap[at + 1] << 8
        blocks.append(tap[at + 2:at + 2 + length])
        at += 2 + length
    return blocks


def pzx_block(tag, body):
    return tag.encode() + struct.pack('<I', len(body)) + body


def pzx_from_tap(tap, tail=0, pause_ms=1000):
    """A PZX image that plays the pulses of a TAP image played as 0x10 blocks
    with a pause, at the same levels: the line rests low and the first pulse
    is high. The ROM pilot and sync go in PULS (a 0 pulse first turns its
    start high), the bits in DATA, the pause in PAUS. With a tail, the bits
    end with that pulse and the pause follows it."""
    out = pzx_block('PZXT', bytes([1, 0]) + b'made for a check\0')
    high = True
    for data in tap_blocks(tap):
        pilots = 8063 if not data or data[0] < 128 else 3223
        start = b'\0\0' if high else b''
        out += pzx_block('PULS', start + struct.pack('<HHHH', 0x8000 | pilots, ROM_PILOT,
                                                    ROM_SYNC1, ROM_SYNC2))
        # The level turns after every pulse: an odd count of pilot and sync pulses.
        bits_high = not high
        out += pzx_block('DATA', struct.pack('<IHBBHHHH', (0x80000000 if bits_high else 0) |
                                             8 * len(data), tail, 2, 2, ROM_ZERO, ROM_ZERO,
                                             ROM_ONE, ROM_ONE) + data)
        pause_high = bits_high != bool(tail)
        out += pzx_block('PAUS', struct.pack('<I', (0x80000000 if pause_high else 0) |
                                             pause_ms * 3500))
        high = not pause_high
    return out


def csw_pulses(csw):
    """The first pulse's level and the pulse lengths, in samples, of a CSW image."""
    major = csw[0x17]
    if major == 1:
        rate, compression, flags, at = struct.unpack_from('<H', csw, 0x19)[0], csw[0x1B], csw[0x1C], 0x20
    else:
        rate = struct.unpack_from('<I', csw, 0x19)[0]
        compression, flags = csw[0x21], csw[0x22]
        at = 0x34 + csw[0x23]
    data = csw[at:]
    if compression == 2:
        data = zlib.decompress(data)
    pulses, i = [], 0
    while i < len(data):
        if data[i]:
            pulses.append(data[i])
            i += 1
        else:
            pulses.append(struct.unpack_from('<I', data, i + 1)[0])
            i += 5
    return rate, bool(flags & 1), pulses


def csw_v1(rate, first_high, pulses):
    """A CSW 1.01 image (RLE) of the given pulses."""
    out = b'Compressed Square Wave\x1a' + bytes([1, 1]) + struct.pack('<HBB', rate, 1,
                                                                     int(first_high)) + bytes(3)
    for p in pulses:
        out += bytes([p]) if 0 < p < 256 else b'\0' + struct.pack('<I', p)
    return out


def wav_edges(path):
    """The sample rate, the sample numbers where the level changes, and the
    samples of an 8-bit mono WAV file."""
    with wave.open(str(path)) as w:
        samples = w.readframes(w.getnframes())
        rate = w.getframerate()
    levels = samples.translate(bytes(int(v > 128) for v in range(256)))
    edges = [m.start() + 1 for m in re.finditer(b'(?=\x00\x01|\x01\x00)', levels)]
    return rate, edges, samples
