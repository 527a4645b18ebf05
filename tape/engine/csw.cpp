#include "csw.h"

#include "block_error.h"

namespace tape {
namespace {

std::uint64_t inflated_bytes = 0;

}  // namespace

std::uint64_t csw_bytes_inflated() { return inflated_bytes; }

CswReader::CswReader(ByteView data, unsigned compression) : input_(data) {
    if (compression != rle && compression != z_rle)
        throw BlockError{"its compression " + std::to_string(compression) +
                         " is neither 1 (RLE) nor 2 (Z-RLE)"};
    // No bytes at all is a recording of no pulses, as the field's readers
    // take it, not a compressed stream cut short.
    compressed_ = compression == z_rle && !data.empty();
    window_ = compressed_ ? buffer_.data() : input_.data();
    size_ = compressed_ ? 0 : input_.size();
    if (compressed_) {
        stream_.next_in = const_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(input_.size());
        if (inflateInit(&stream_) != Z_OK) throw BlockError{"zlib cannot start inflating"};
    }
}

CswReader::~CswReader() {
    if (compressed_) inflateEnd(&stream_);
}

// Fills the buffer with the next inflated bytes; false at the end of the stream.
bool CswReader::inflate_more() {
    while (!stream_ended_) {
        stream_.next_out = buffer_.data();
        stream_.avail_out = static_cast<uInt>(buffer_.size());
        const int result = inflate(&stream_, Z_NO_FLUSH);
        size_ = buffer_.size() - stream_.avail_out;
        inflated_bytes += size_;
        at_ = 0;
        if (result == Z_STREAM_END) {
            stream_ended_ = true;
            if (stream_.avail_in != 0) throw BlockError{"bytes follow the end of its compressed data"};
        } else if (result == Z_BUF_ERROR && size_ == 0) {
            throw BlockError{"its compressed data is cut short"};
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            throw BlockError{std::string("its compressed data is damaged (") +
                             (stream_.msg ? stream_.msg : "zlib error") + ")"};
        }
        if (size_ > 0) return true;
    }
    return false;
}

std::optional<std::uint8_t> CswReader::byte() {
    if (at_ == size_ && !(compressed_ && inflate_more())) return std::nullopt;
    return window_[at_++];
}

std::optional<std::uint32_t> CswReader::next() {
    // Most pulses are one byte: read straight from the window.
    if (at_ < size_ && window_[at_] != 0) return window_[at_++];
    const auto first = byte();
    if (!first) return std::nullopt;
    if (*first != 0) return *first;
    // A zero byte announces a pulse too long for one byte, in the next four.
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto b = byte();
        if (!b) throw BlockError{"its data ends inside a long pulse's length"};
        length |= std::uint32_t(*b) << (8 * i);
    }
    return length;
}

CswRecording read_csw_recording(ByteView data, unsigned compression, std::uint64_t max_pulses) {
    CswRecording recording;
    CswReader reader(data, compression);
    while (const auto length = reader.next()) {
        if (++recording.pulses > max_pulses)
            throw BlockError{"it holds more than the " + std::to_string(max_pulses) +
                             " pulses a recording block counts"};
        recording.samples += *length;
    }
    return recording;
}

std::optional<std::string> csw_pulse_count_disagreement(const CswRecording& recording,
                                                        std::uint32_t stated) {
    if (recording.pulses == stated) return std::nullopt;
    return "its header says " + std::to_string(stated) + " pulses where its data holds " +
           std::to_string(recording.pulses) + "; those are played";
}

}  // namespace tape
