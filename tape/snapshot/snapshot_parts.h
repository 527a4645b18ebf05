// What the snapshot readers share inside the library: each format's test of
// a file's content, and the one way they refuse a file.
#pragma once

#include "snapshot.h"

#include <cstdint>
#include <string>

namespace tape::turbo {

bool is_z80(ByteView file);
bool is_sna(ByteView file);
bool is_szx(ByteView file);

// Throws TapeError "the .z80 snapshot " + why.
[[noreturn]] void refuse(SnapshotFormat format, const std::string& why);

// `mode` when it is 0, 1 or 2; refuses the file otherwise.
std::uint8_t interrupt_mode(SnapshotFormat format, unsigned mode);

// Sets both of the state's IFF1 and IFF2 to `iff1`, with a warning where
// `iff2` differs.
void take_iff1(SnapshotFormat format, bool iff1, bool iff2, Snapshot& read);

// The border colour of `value`'s low three bits, with a warning where the
// byte holds more.
void take_border(SnapshotFormat format, unsigned value, Snapshot& read);

}  // namespace tape::turbo
