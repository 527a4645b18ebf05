// The audio device on Windows: a WinMM waveOut device, kept a few buffers
// ahead by a thread of ours that refills each buffer the device has played.
#include "audio_device.h"
#include "windows_text.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tape {
namespace {

[[noreturn]] void fail(const std::string& what, MMRESULT error) {
    wchar_t text[MAXERRORLENGTH] = {};
    ::waveOutGetErrorTextW(error, text, MAXERRORLENGTH);
    throw AudioError(what + ": " + utf8_from_utf16(text));
}

struct Output {
    UINT id;
    std::string name;
};

// The sound mapper, which plays through the system's default device, then the
// devices in the system's order.
std::vector<Output> outputs() {
    std::vector<Output> found;
    const UINT count = ::waveOutGetNumDevs();
    if (count == 0) return found;
    const auto add = [&](UINT id) {
        WAVEOUTCAPSW caps{};
        if (::waveOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
            found.push_back({id, utf8_from_utf16(caps.szPname)});
    };
    add(WAVE_MAPPER);
    for (UINT id = 0; id < count; ++id) add(id);
    return found;
}

// The device called `name`, or the sound mapper for an empty name.
Output find_output(const std::string& name) {
    const std::vector<Output> found = outputs();
    if (found.empty()) throw AudioError("no audio output device was found");
    if (name.empty()) return found.front();
    std::vector<std::string> names;
    for (const Output& output : found) {
        if (output.name == name) return output;
        names.push_back(output.name);
    }
    throw no_such_output(name, names);
}

class WaveOutDevice : public AudioDevice {
public:
    WaveOutDevice(unsigned rate, const std::string& device, double seconds, std::size_t period,
                  Fill fill)
        : fill_(std::move(fill)), done_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (done_ == nullptr) throw AudioError("the audio output cannot be opened: no event");
        const Output output = find_output(device);
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = 8;
        format.nBlockAlign = 1;
        format.nAvgBytesPerSec = rate;
        const MMRESULT opened = ::waveOutOpen(&out_, output.id, &format,
                                              reinterpret_cast<DWORD_PTR>(done_), 0, CALLBACK_EVENT);
        if (opened != MMSYSERR_NOERROR) {
            ::CloseHandle(done_);
            fail("the audio output '" + output.name + "' cannot be opened at " +
                     std::to_string(rate) + " Hz",
                 opened);
        }
        // The device holds whole buffers: as many periods as make `seconds`,
        // and two at the least, so that one plays while the other is filled.
        const auto buffers =
            std::max<std::size_t>(2, static_cast<std::size_t>(seconds * rate / period + 0.5));
        samples_.assign(buffers, std::vector<char>(period, static_cast<char>(128)));
        headers_.resize(buffers);
        for (std::size_t i = 0; i < buffers; ++i) {
            headers_[i].lpData = samples_[i].data();
            headers_[i].dwBufferLength = static_cast<DWORD>(period);
            const MMRESULT prepared = ::waveOutPrepareHeader(out_, &headers_[i], sizeof(WAVEHDR));
            if (prepared != MMSYSERR_NOERROR) {
                close();
                fail("the audio output '" + output.name + "' cannot take buffers", prepared);
            }
        }
        latency_ = static_cast<double>(buffers * period) / rate;
    }

    ~WaveOutDevice() override {
        stop_thread();
        ::waveOutReset(out_);
        close();
    }
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    void start() override {
        stopping_ = false;
        thread_ = std::thread([this] { keep_filled(); });
    }

    // The output stops only to pause. Reset, the device hands every buffer
    // back marked done, so that the next start fills them all again.
    void stop() override {
        stop_thread();
        const MMRESULT reset = ::waveOutReset(out_);
        if (reset != MMSYSERR_NOERROR) fail("the audio output cannot pause", reset);
    }

    double latency() const override { return latency_; }

private:
    // The device sets a buffer's flags from its own thread, then signals.
    bool played(const WAVEHDR& header) const {
        const volatile DWORD& flags = header.dwFlags;
        return (flags & WHDR_DONE) != 0;
    }

    void write(WAVEHDR& header, bool ran_dry) {
        fill_(reinterpret_cast<std::uint8_t*>(header.lpData), header.dwBufferLength, ran_dry);
        ::waveOutWrite(out_, &header, sizeof(WAVEHDR));
    }

    // Every buffer queued, then each refilled as soon as it has been played.
    void keep_filled() {
        for (WAVEHDR& header : headers_) write(header, false);
        while (!stopping_) {
            // The wait's limit only bounds a stop's wait should a signal be lost.
            ::WaitForSingleObject(done_, 200);
            std::size_t done = 0;
            for (const WAVEHDR& header : headers_) done += played(header) ? 1 : 0;
            const bool ran_dry = done == headers_.size();
            for (WAVEHDR& header : headers_)
                if (!stopping_ && played(header)) write(header, ran_dry);
        }
    }

    void stop_thread() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        ::SetEvent(done_);
        thread_.join();
    }

    void close() {
        for (WAVEHDR& header : headers_)
            if (header.dwFlags & WHDR_PREPARED)
                ::waveOutUnprepareHeader(out_, &header, sizeof(WAVEHDR));
        ::waveOutClose(out_);
        ::CloseHandle(done_);
    }

    Fill fill_;
    HANDLE done_;  // signalled by the device as each buffer is played
    HWAVEOUT out_ = nullptr;
    std::vector<std::vector<char>> samples_;
    std::vector<WAVEHDR> headers_;
    double latency_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

std::vector<OutputDevice> output_devices() {
    std::vector<OutputDevice> devices;
    for (const Output& output : outputs())
        devices.push_back({output.name, output.id == WAVE_MAPPER});
    return devices;
}

std::unique_ptr<AudioDevice> open_audio_device(unsigned rate, const std::string& name,
                                               double seconds, std::size_t period,
                                               AudioDevice::Fill fill) {
    return std::make_unique<WaveOutDevice>(rate, name, seconds, period, std::move(fill));
}

}  // namespace tape
