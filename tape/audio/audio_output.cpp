#include "audio_output.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#ifdef HAVRELIN_WITH_ALSA
#include <alsa/asoundlib.h>
#endif

namespace tape {
namespace {

[[noreturn]] void fail(const std::string& what, PaError error) {
    throw AudioError(what + ": " + Pa_GetErrorText(error));
}

#ifdef HAVRELIN_WITH_ALSA
// ALSA reports every device it probes and every under-run it recovers from on
// standard error; the ones that matter reach us as PortAudio's errors.
extern "C" void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
#endif

// Probing the devices makes the sound libraries print pages of messages about
// servers and cards that are not there: standard error is closed to them for
// that while.
class StandardErrorMuted {
public:
    StandardErrorMuted() : saved_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~StandardErrorMuted() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StandardErrorMuted(const StandardErrorMuted&) = delete;
    StandardErrorMuted& operator=(const StandardErrorMuted&) = delete;

private:
    int saved_;
};

}  // namespace

AudioOutput::AudioOutput(unsigned rate) : rate_(rate) {
#ifdef HAVRELIN_WITH_ALSA
    snd_lib_error_set_handler(ignore_alsa_message);
#endif
    // Probing JACK must not start a JACK server.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    PaError error;
    {
        StandardErrorMuted muted;
        error = Pa_Initialize();
    }
    if (error != paNoError) fail("the audio library cannot start", error);
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        throw AudioError("no audio output device was found");
    }
    const char* name = Pa_GetDeviceInfo(device)->name;
    const PaStreamParameters parameters{device, 1, paUInt8, queue_seconds, nullptr};
    PaStream* stream = nullptr;
    {
        StandardErrorMuted muted;
        error = Pa_OpenStream(&stream, nullptr, &parameters, rate,
                              std::max(1u, rate / periods_a_second), paClipOff, nullptr, nullptr);
    }
    if (error != paNoError) {
        Pa_Terminate();
        fail(std::string("the audio output '") + name + "' cannot be opened at " +
                 std::to_string(rate) + " Hz",
             error);
    }
    stream_ = stream;
    capacity_ = Pa_GetStreamWriteAvailable(stream);
    if (capacity_ <= 0) {
        Pa_CloseStream(stream);
        Pa_Terminate();
        throw AudioError(std::string("the audio output '") + name + "' takes no samples");
    }
}

AudioOutput::~AudioOutput() {
    if (running_) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    Pa_Terminate();
}

void AudioOutput::start() {
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) fail("the audio output cannot start", error);
    running_ = true;
    just_started_ = true;
}

bool AudioOutput::write(ByteView samples) {
    if (!running_) start();
    const PaError error = Pa_WriteStream(stream_, samples.data(), samples.size());
    // Starting from an empty queue, as after a drain, is no gap in the sound.
    const bool first = just_started_;
    just_started_ = false;
    if (error == paOutputUnderflowed) return !first;
    if (error != paNoError) fail("the audio output failed", error);
    return false;
}

std::uint64_t AudioOutput::queued() {
    if (!running_) return 0;
    const long available = Pa_GetStreamWriteAvailable(stream_);
    if (available < 0) fail("the audio output failed", static_cast<PaError>(available));
    return available < capacity_ ? static_cast<std::uint64_t>(capacity_ - available) : 0;
}

void AudioOutput::drain() {
    if (!running_) return;
    // PortAudio's ALSA output drops its queue when stopped instead of playing
    // it out, and starts playing only once a period is queued, which a short
    // tape may never fill: the queue is filled up with silence (the middle
    // level, what a stopped output plays), and the output is stopped once the
    // samples before it have been heard.
    const auto capacity = static_cast<std::uint64_t>(capacity_);
    const Bytes silence(capacity - std::min(queued(), capacity - 1), 128);
    write(silence);
    using clock = std::chrono::steady_clock;
    std::uint64_t left = queued();
    auto moved = clock::now();
    while (left > silence.size()) {
        const auto wait = std::chrono::microseconds(
            std::min<std::uint64_t>(20000, (left - silence.size()) * 1'000'000 / rate_ + 1000));
        std::this_thread::sleep_for(wait);
        const std::uint64_t now_left = queued();
        if (now_left < left)
            moved = clock::now();
        else if (clock::now() - moved > std::chrono::seconds(5))
            throw AudioError("the audio output stopped playing");
        left = now_left;
    }
    const PaError error = Pa_AbortStream(stream_);
    running_ = false;
    if (error != paNoError) fail("the audio output cannot stop", error);
}

}  // namespace tape
