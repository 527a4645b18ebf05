#include "snapshot.h"

#include "files.h"
#include "snapshot_parts.h"

namespace tape::turbo {

std::string snapshot_format_name(SnapshotFormat format) {
    switch (format) {
    case SnapshotFormat::z80: return ".z80";
    case SnapshotFormat::sna: return ".sna";
    case SnapshotFormat::szx: return ".szx";
    }
    return "?";
}

void refuse(SnapshotFormat format, const std::string& why) {
    throw TapeError("the " + snapshot_format_name(format) + " snapshot " + why);
}

std::uint8_t interrupt_mode(SnapshotFormat format, unsigned mode) {
    if (mode > 2)
        refuse(format, "has interrupt mode " + std::to_string(mode) + ", which the Z80 does not have");
    return std::uint8_t(mode);
}

// .sna has nothing but its size, so it comes last.
std::optional<SnapshotFormat> detect_snapshot(ByteView file) {
    if (is_szx(file)) return SnapshotFormat::szx;
    if (is_z80(file)) return SnapshotFormat::z80;
    if (is_sna(file)) return SnapshotFormat::sna;
    return std::nullopt;
}

MachineState read_snapshot(ByteView file) {
    const auto format = detect_snapshot(file);
    if (!format) throw TapeError("not a snapshot (.z80, .sna or .szx)");
    switch (*format) {
    case SnapshotFormat::z80: return read_z80(file);
    case SnapshotFormat::sna: return read_sna(file);
    case SnapshotFormat::szx: return read_szx(file);
    }
    throw TapeError("not a snapshot (.z80, .sna or .szx)");
}

MachineState read_snapshot_file(const std::filesystem::path& path) {
    return parse_file(path, read_snapshot);
}

}  // namespace tape::turbo
