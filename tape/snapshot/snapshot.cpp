/*
 * Tells a snapshot's format from its bytes and hands them to that format's reader, and holds the
 * checks the readers share. Content that cannot be taken ends in a TapeError, while an oddity that
 * still has a usable reading is settled and noted in the Snapshot's warnings. The format a path's
 * extension names is a separate question that the reading functions here do not ask.
 */
#include "snapshot.h"

#include "files.h"
#include "snapshot_parts.h"

#include <algorithm>
#include <cctype>

namespace tape::turbo {

std::string snapshot_format_name(SnapshotFormat format) {
    switch (format) {
    case SnapshotFormat::z80: return ".z80";
    case SnapshotFormat::sna: return ".sna";
    case SnapshotFormat::szx: return ".szx";
    }
    return "?";
}

// `why` carries on the sentence, so it starts with a verb: "the .sna snapshot is 100 bytes, not
// 49179". This must never return, as the .sna reader's [[noreturn]] fail relies on it.
void refuse(SnapshotFormat format, const std::string& why) {
    throw TapeError("the " + snapshot_format_name(format) + " snapshot " + why);
}

std::uint8_t interrupt_mode(SnapshotFormat format, unsigned mode) {
    if (mode > 2)
        refuse(format, "has interrupt mode " + std::to_string(mode) + ", which the Z80 does not have");
    return std::uint8_t(mode);
}

void take_iff1(SnapshotFormat format, bool iff1, bool iff2, Snapshot& read) {
    read.state.iff1 = read.state.iff2 = iff1;
    if (iff1 != iff2)
        read.warnings.push_back("the " + snapshot_format_name(format) +
                                " snapshot's IFF1 and IFF2 differ; both are taken as IFF1's, " +
                                (iff1 ? "interrupts enabled" : "interrupts disabled"));
}

void take_border(SnapshotFormat format, unsigned value, Snapshot& read) {
    // Only the low three bits count: 10 becomes colour 2, with a warning.
    read.state.border = std::uint8_t(value & 7);
    if (value > 7)
        read.warnings.push_back("the " + snapshot_format_name(format) + " snapshot's border byte is " +
                                std::to_string(value) + "; read as colour " +
                                std::to_string(value & 7) + ", its low three bits");
}

std::optional<SnapshotFormat> snapshot_format_named(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The unsigned char parameter matters, since tolower is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The names double as the extensions matched, dot included, so rewording them for messages
    // would break this.
    for (const SnapshotFormat format : {SnapshotFormat::z80, SnapshotFormat::sna, SnapshotFormat::szx})
        if (extension == snapshot_format_name(format)) return format;
    return std::nullopt;
}

// .sna has nothing but its size, so it comes last.
std::optional<SnapshotFormat> detect_snapshot(ByteView file) {
    if (is_szx(file)) return SnapshotFormat::szx;
    if (is_z80(file)) return SnapshotFormat::z80;
    if (is_sna(file)) return SnapshotFormat::sna;
    return std::nullopt;
}

Snapshot read_snapshot(ByteView file, SnapshotFormat format) {
    switch (format) {
    case SnapshotFormat::z80: return read_z80(file);
    case SnapshotFormat::sna: return read_sna(file);
    case SnapshotFormat::szx: return read_szx(file);
    }
    throw TapeError("not a snapshot (.z80, .sna or .szx)");
}

Snapshot read_snapshot(ByteView file) {
    const auto format = detect_snapshot(file);
    if (!format) throw TapeError("not a snapshot (.z80, .sna or .szx)");
    return read_snapshot(file, *format);
}

Snapshot read_snapshot_file(const std::filesystem::path& path) {
    // The one-argument overload goes by content, so a misnamed extension does no harm.
    return parse_file(path, [](ByteView file) { return read_snapshot(file); });
}

}  // namespace tape::turbo
