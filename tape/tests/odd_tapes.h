// Tapes that break a rule of the format with their data intact, tapes that
// follow the rules, and tapes still refused: the tables of the odd tapes'
// tests, which are also seeds of the reader's fuzz target.
#pragma once

#include "tzx_builder.h"

#include <string>
#include <vector>

namespace tape::testing {

inline const Bytes H = standard(rom_header(3, "code", 3));
inline const Bytes D = standard(data_with_checksum(0xFF, {1, 2, 3}));
inline const Bytes code = data_with_checksum(0xFF, {7, 8, 9});

// As libspectrum (tapeconv, Fuse) writes a select block: its length field 3
// larger than its entries need.
inline const Bytes libspectrum_select =
    block(id::select, concat({le16_of(11), {1}, le16_of(1), {4}, text_bytes("Load")}));

// A select of one entry whose length field says `length`, then `after`.
inline Bytes select_saying(unsigned length, const Bytes& after = {}) {
    return block(id::select, concat({le16_of(length), {1}, le16_of(1), {4}, text_bytes("Load"), after}));
}

// The shape of a published test tape: the count byte left out of the length.
inline Bytes archive_info_saying(unsigned length) {
    return block(id::archive_info,
                 concat({le16_of(length), {2, 0x00, 5}, text_bytes("Title"), {0x03, 4}, text_bytes("1984")}));
}

struct OddTape {
    const char* name;
    Bytes image;
    Bytes sound;                        // the same tape without the oddity
    std::vector<Bytes> blocks;          // as read
    Bytes tail;
    std::vector<std::string> warnings;  // as read, in order
};

inline Bytes with_tail(const std::vector<Bytes>& blocks, const Bytes& tail) {
    return concat({tzx(blocks), tail});
}

inline const std::string after_h = " at offset 0x22: ";  // the second block, after H
inline const std::string after_hd = "at offset 0x2C, after the last block: ";

inline std::vector<OddTape> odd_tapes() {
    const Bytes cut_d(D.begin(), D.end() - 2);
    const Bytes stop_48k_saying_3 = block(id::stop_if_48k, le32_of(3));
    const Bytes level_saying_2 = block(id::set_signal_level, concat({le32_of(2), {1, 0}}));
    const Bytes bytes_after_entries = select_saying(10, {0xFF, 0xFF});
    const Bytes csw = csw_recording(44100, 1, 5, {20, 30, 40, 50});
    const Bytes unknown = long_block(0x77, {1, 2, 3});
    return {
        {"libspectrum_select_then_a_pause", tzx({libspectrum_select, pause(1000), H, D}),
         tzx({select({{1, "Load"}}), pause(1000), H, D}), {libspectrum_select, pause(1000), H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 11 where its entries "
          "need 8; read to the end of its entries"}},
        {"libspectrum_select_last", tzx({H, D, libspectrum_select}), tzx({H, D, select({{1, "Load"}})}),
         {H, D, libspectrum_select}, {},
         {"block 3 (ID 0x28, select) at offset 0x2C: its length field says 11 where its entries "
          "need 8; read to the end of its entries"}},
        {"select_one_short", tzx({select_saying(7), H, D}), tzx({select_saying(8), H, D}),
         {select_saying(7), H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 7 where its entries "
          "need 8; read to the end of its entries"}},
        {"select_with_bytes_after_its_entries", tzx({bytes_after_entries, H, D}),
         tzx({select_saying(8), H, D}), {bytes_after_entries, H, D}, {},
         {"block 1 (ID 0x28, select) at offset 0xA: its length field says 10 where its entries "
          "need 8; read to the end its length field gives"}},
        {"archive_info_one_short", tzx({archive_info_saying(13), H, D}),
         tzx({archive_info_saying(14), H, D}), {archive_info_saying(13), H, D}, {},
         {"block 1 (ID 0x32, archive info) at offset 0xA: its length field says 13 where its "
          "entries need 14; read to the end of its entries"}},
        {"stop_if_48k_length_not_0", tzx({H, stop_48k_saying_3, D}),
         tzx({H, long_block(id::stop_if_48k, {}), D}), {H, stop_48k_saying_3, D}, {},
         {"block 2 (ID 0x2A, stop the tape if in 48K mode)" + after_h +
          "its length field says 3 where its fixed size is 0; read to the end of its fixed size"}},
        {"signal_level_length_2", tzx({H, level_saying_2, D}), tzx({H, set_level(1), D}),
         {H, level_saying_2, D}, {},
         {"block 2 (ID 0x2B, set signal level)" + after_h +
          "its length field says 2 where its fixed size is 1; read to the end its length field gives"}},
        {"used_bits_above_8", tzx({turbo(code, 9), pure_data(code, 12), direct_recording(79, {0xF0}, 10)}),
         tzx({turbo(code, 8), pure_data(code, 8), direct_recording(79, {0xF0}, 8)}),
         {turbo(code, 9), pure_data(code, 12), direct_recording(79, {0xF0}, 10)}, {},
         {"block 1 (ID 0x11, turbo speed data) at offset 0xA: it uses 9 bits of its last byte, "
          "which has 8; played as 8",
          "block 2 (ID 0x14, pure data) at offset 0x22: it uses 12 bits of its last byte, which "
          "has 8; played as 8",
          "block 3 (ID 0x15, direct recording) at offset 0x32: it uses 10 bits of its last byte, "
          "which has 8; played as 8"}},
        {"signal_level_2", tzx({H, set_level(2), D}), tzx({H, set_level(1), D}), {H, set_level(2), D}, {},
         {"block 2 (ID 0x2B, set signal level)" + after_h +
          "its level 2 is neither 0 (low) nor 1 (high); played as high"}},
        {"csw_pulse_count", tzx({H, csw, D}), tzx({H, csw_recording(44100, 1, 4, {20, 30, 40, 50}), D}),
         {H, csw, D}, {},
         {"block 2 (ID 0x18, CSW recording)" + after_h +
          "its header says 5 pulses where its data holds 4; those are played"}},
        {"zero_padding", with_tail({H, D}, Bytes(10, 0x00)), tzx({H, D}), {H, D}, Bytes(10, 0x00),
         {after_hd + "10 bytes of padding (all 0x00) ignored"}},
        {"padding_of_0x1a", with_tail({H, D}, Bytes(7, 0x1A)), tzx({H, D}), {H, D}, Bytes(7, 0x1A),
         {after_hd + "7 bytes of padding (all 0x1A) ignored"}},
        {"fewer_than_5_stray_bytes", with_tail({H, D}, {0x0D, 0x0A}), tzx({H, D}), {H, D}, {0x0D, 0x0A},
         {after_hd + "2 bytes that make no block, ignored"}},
        {"last_block_cut_short", with_tail({H, D, H}, cut_d), tzx({H, D, H}), {H, D, H}, cut_d,
         {"block 4 (ID 0x10, standard speed data) at offset 0x44: cut short by the end of the "
          "file, 2 of its 10 bytes missing; left out, the blocks before it kept"}},
        {"last_block_cut_inside_its_fields", with_tail({H, D}, {0x10, 0xE8}), tzx({H, D}), {H, D},
         {0x10, 0xE8},
         {"block 3 (ID 0x10, standard speed data) at offset 0x2C: cut short by the end of the "
          "file, inside its fields, 2 bytes into it; left out, the blocks before it kept"}},
        {"unknown_block", tzx({H, unknown, D}), tzx({H, D}), {H, unknown, D}, {},
         {"block 2 (ID 0x77, unknown block)" + after_h +
          "skipped: the format lists no block of this ID (8 bytes)"}},
    };
}

// Tapes that follow the rules: no warning from the reader or any tool.
inline std::vector<Bytes> sound_tapes() {
    std::vector<Bytes> tapes;
    for (const OddTape& odd : odd_tapes()) tapes.push_back(odd.sound);
    tapes.push_back(tzx({block(id::select, le16_of(0)), H, D}));        // an empty select
    tapes.push_back(tzx({block(id::archive_info, le16_of(0)), H, D}));  // an empty archive info
    tapes.push_back(tzx({H, D, pause(0)}));                              // ends with zero bytes
    tapes.push_back(tzx({H, D, block(id::glue, concat({text_bytes("XTape!"), {0x1A, 1, 20}})), H, D}));
    return tapes;
}

// Refused still: by the reader, so by all three tools; or by the player
// only. A refusing tool exits 1 and writes nothing.
struct RefusedTape {
    const char* name;
    Bytes image;
    bool by_the_reader;
    std::string error;  // a part of the message
};

inline std::vector<RefusedTape> refused_tapes() {
    Bytes version_2 = tzx({H, D});
    version_2[8] = 2;
    return {
        {"major_version_2", version_2, true, "unsupported TZX version 2.20"},
        {"unknown_block_past_the_end", tzx({H, D, block(0x77, concat({le32_of(0xFFFF), {1, 2, 3}}))}), true,
         "block 3 (ID 0x77, unknown block) at offset 0x2C: runs past the end of the file"},
        {"select_where_neither_end_reads",
         tzx({libspectrum_select, block(0x77, concat({le32_of(0xFFFFFFFF), {1, 2, 3, 4, 5, 6}}))}), true,
         "block 2 (ID 0x77, unknown block) at offset 0x15: runs past the end of the file"},
        {"jump_to_itself", tzx({H, D, word_block(id::jump, 0)}), false, "forever"},
        {"generalised_symbol_outside_its_table",
         tzx({H, generalised({}, 0, {}, {{0, {100}}, {0, {200}}, {0, {300}}}, 1, 2, {0x3C})}), false,
         "names symbol 3"},
    };
}

}  // namespace tape::testing
