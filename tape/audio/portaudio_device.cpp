// The audio device on Linux: a PortAudio stream, whose callback thread asks
// for the samples.
#include "audio_device.h"

#include <portaudio.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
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

// The library's calls that start threads of its own (the stream's, the sound
// server client's) start them with these signals blocked: the console's
// signals then wake its wait for a key on the main thread at once, rather
// than land on a thread that does not wait for them.
class ConsoleSignalsBlocked {
public:
    ConsoleSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGWINCH, SIGTSTP, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, &before_);
    }
    ~ConsoleSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    ConsoleSignalsBlocked(const ConsoleSignalsBlocked&) = delete;
    ConsoleSignalsBlocked& operator=(const ConsoleSignalsBlocked&) = delete;

private:
    sigset_t before_;
};

// PortAudio started, for as long as this lives.
class AudioLibrary {
public:
    AudioLibrary() {
#ifdef HAVRELIN_WITH_ALSA
        snd_lib_error_set_handler(ignore_alsa_message);
#endif
        // Probing JACK must not start a JACK server.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        PaError error;
        {
            StandardErrorMuted muted;
            ConsoleSignalsBlocked blocked;
            error = Pa_Initialize();
        }
        if (error != paNoError) fail("the audio library cannot start", error);
    }
    ~AudioLibrary() { Pa_Terminate(); }
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;
};

struct Output {
    PaDeviceIndex index;
    std::string name;
};

// The devices that play sound, in the library's order; the library started.
std::vector<Output> outputs() {
    std::vector<Output> found;
    for (PaDeviceIndex device = 0; device < Pa_GetDeviceCount(); ++device) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info != nullptr && info->maxOutputChannels > 0) found.push_back({device, info->name});
    }
    return found;
}

// The output called `name`, or the default one for an empty name.
PaDeviceIndex find_output(const std::string& name) {
    if (name.empty()) {
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) throw AudioError("no audio output device was found");
        return device;
    }
    std::vector<std::string> names;
    for (const Output& output : outputs()) {
        if (output.name == name) return output.index;
        names.push_back(output.name);
    }
    throw no_such_output(name, names);
}

extern "C" int fill_from_queue(const void*, void* out, unsigned long count,
                               const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags,
                               void* fill) {
    (*static_cast<const AudioDevice::Fill*>(fill))(static_cast<std::uint8_t*>(out), count,
                                                   (flags & paOutputUnderflow) != 0);
    return paContinue;
}

class PortAudioDevice : public AudioDevice {
public:
    PortAudioDevice(unsigned rate, const std::string& device, double seconds, std::size_t period,
                    Fill fill)
        : fill_(std::move(fill)) {
        const PaDeviceIndex index = find_output(device);
        const char* name = Pa_GetDeviceInfo(index)->name;
        const PaStreamParameters parameters{index, 1, paUInt8, seconds, nullptr};
        PaStream* stream = nullptr;
        PaError error;
        {
            StandardErrorMuted muted;
            ConsoleSignalsBlocked blocked;
            error = Pa_OpenStream(&stream, nullptr, &parameters, rate, period, paClipOff,
                                  fill_from_queue, &fill_);
        }
        if (error != paNoError)
            fail(std::string("the audio output '") + name + "' cannot be opened at " +
                     std::to_string(rate) + " Hz",
                 error);
        stream_ = stream;
        const PaStreamInfo* info = Pa_GetStreamInfo(stream);
        latency_ = info != nullptr ? info->outputLatency : seconds;
    }
    ~PortAudioDevice() override { Pa_CloseStream(stream_); }
    PortAudioDevice(const PortAudioDevice&) = delete;
    PortAudioDevice& operator=(const PortAudioDevice&) = delete;

    void start() override {
        PaError error;
        {
            ConsoleSignalsBlocked blocked;
            error = Pa_StartStream(stream_);
        }
        if (error != paNoError) fail("the audio output cannot start", error);
    }

    // The output stops only to pause.
    void stop() override {
        const PaError error = Pa_AbortStream(stream_);
        if (error != paNoError) fail("the audio output cannot pause", error);
    }

    double latency() const override { return latency_; }

private:
    AudioLibrary library_;  // started first, ended last
    Fill fill_;
    PaStream* stream_ = nullptr;
    double latency_ = 0;
};

}  // namespace

std::vector<OutputDevice> output_devices() {
    const AudioLibrary library;
    const PaDeviceIndex default_output = Pa_GetDefaultOutputDevice();
    std::vector<OutputDevice> devices;
    for (const Output& output : outputs())
        devices.push_back({output.name, output.index == default_output});
    return devices;
}

std::unique_ptr<AudioDevice> open_audio_device(unsigned rate, const std::string& name,
                                               double seconds, std::size_t period,
                                               AudioDevice::Fill fill) {
    return std::make_unique<PortAudioDevice>(rate, name, seconds, period, std::move(fill));
}

}  // namespace tape
