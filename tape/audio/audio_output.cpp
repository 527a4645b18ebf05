#include "audio_output.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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

extern "C" int fill_from_queue(const void*, void* out, unsigned long count,
                               const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags,
                               void* output) {
    static_cast<AudioOutput*>(output)->fill(static_cast<std::uint8_t*>(out), count,
                                            (flags & paOutputUnderflow) != 0);
    return paContinue;
}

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

// The output called `name`, or the default one for an empty name; a name that
// is not there is told with the names that are.
PaDeviceIndex find_output(const std::string& name) {
    if (name.empty()) {
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) throw AudioError("no audio output device was found");
        return device;
    }
    const std::vector<Output> found = outputs();
    // One line, as every message of the tools: names quoted, since they hold spaces.
    std::string names;
    for (const Output& output : found) {
        if (output.name == name) return output.index;
        names += (names.empty() ? " '" : ", '") + output.name + "'";
    }
    if (found.empty()) throw AudioError("there is no audio output '" + name + "', nor any other");
    throw AudioError("there is no audio output '" + name + "'; the outputs are:" + names);
}

}  // namespace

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

std::vector<OutputDevice> output_devices() {
    const AudioLibrary library;
    const PaDeviceIndex default_output = Pa_GetDefaultOutputDevice();
    std::vector<OutputDevice> devices;
    for (const Output& output : outputs())
        devices.push_back({output.name, output.index == default_output});
    return devices;
}

AudioOutput::AudioOutput(unsigned rate, const std::string& device)
    : library_(std::make_unique<AudioLibrary>()), rate_(rate),
      queue_(static_cast<std::size_t>(queue_seconds * rate)) {
    const PaDeviceIndex index = find_output(device);
    const char* name = Pa_GetDeviceInfo(index)->name;
    const PaStreamParameters parameters{index, 1, paUInt8, device_seconds, nullptr};
    PaStream* stream = nullptr;
    PaError error;
    {
        StandardErrorMuted muted;
        ConsoleSignalsBlocked blocked;
        error = Pa_OpenStream(&stream, nullptr, &parameters, rate,
                              std::max(1u, rate / periods_a_second), paClipOff, fill_from_queue,
                              this);
    }
    if (error != paNoError)
        fail(std::string("the audio output '") + name + "' cannot be opened at " +
                 std::to_string(rate) + " Hz",
             error);
    stream_ = stream;
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    device_latency_ = info != nullptr ? info->outputLatency : device_seconds;
}

AudioOutput::~AudioOutput() {
    if (running_) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
}

void AudioOutput::fill(std::uint8_t* out, std::size_t count, bool device_ran_dry) {
    fills_.fetch_add(1, std::memory_order_relaxed);
    if (paused_.load(std::memory_order_acquire)) {
        std::memset(out, 128, count);
        return;
    }
    // Marked before the queue's place is read, so that discard() knows when
    // no fill reads the samples it dropped.
    filling_.store(true);
    const std::uint64_t read = std::max(read_.load(std::memory_order_relaxed), skip_to_.load());
    const std::uint64_t available = written_.load(std::memory_order_acquire) - read;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
    for (std::size_t done = 0; done < n;) {
        const std::size_t at = static_cast<std::size_t>((read + done) % queue_.size());
        const std::size_t run = std::min(n - done, queue_.size() - at);
        std::memcpy(out + done, queue_.data() + at, run);
        done += run;
    }
    std::memset(out + n, 128, count - n);
    if ((n < count || device_ran_dry) && expecting_.load(std::memory_order_acquire))
        ran_dry_.store(true, std::memory_order_release);
    read_.store(read + n, std::memory_order_release);
    filling_.store(false);
}

void AudioOutput::wait_a_little(const Meanwhile& meanwhile) {
    // A quarter of a second: waking up seldom keeps the CPU time of playing
    // low, and the keys do not wait for it (the console waits for them).
    constexpr std::chrono::milliseconds wait{250};
    if (meanwhile)
        meanwhile(wait);
    else
        std::this_thread::sleep_for(wait);
    // The library calls for samples every period, paused or not.
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t fills = fills_.load(std::memory_order_relaxed);
    if (fills != fills_seen_) {
        fills_seen_ = fills;
        last_fill_seen_ = now;
    } else if (now - last_fill_seen_ > std::chrono::seconds(5)) {
        throw AudioError("the audio output stopped playing");
    }
}

bool AudioOutput::write(ByteView samples, const Meanwhile& meanwhile) {
    while (!samples.empty()) {
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        const std::uint64_t room = queue_.size() - queued();
        if (room == 0) {
            wait_a_little(meanwhile);
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, samples.size()));
        for (std::size_t done = 0; done < n;) {
            const std::size_t at = static_cast<std::size_t>((written + done) % queue_.size());
            const std::size_t run = std::min(n - done, queue_.size() - at);
            std::memcpy(queue_.data() + at, samples.data() + done, run);
            done += run;
        }
        written_.store(written + n, std::memory_order_release);
        samples = samples.subspan(n);
        // Filling up after a start, a jump or a stop, the queue may run dry
        // before it holds enough: that is no gap the user should hear of.
        if (queued() >= start_samples()) {
            expecting_.store(true, std::memory_order_release);
            if (!running_) start();
        }
    }
    return ran_dry_.exchange(false, std::memory_order_acq_rel);
}

std::uint64_t AudioOutput::start_samples() const {
    return std::min<std::uint64_t>(queue_.size(), static_cast<std::uint64_t>(start_seconds * rate_));
}

void AudioOutput::start() {
    PaError error;
    {
        ConsoleSignalsBlocked blocked;
        error = Pa_StartStream(stream_);
    }
    if (error != paNoError) fail("the audio output cannot start", error);
    running_ = true;
    last_fill_seen_ = std::chrono::steady_clock::now();
}

std::uint64_t AudioOutput::queued() {
    return written_.load(std::memory_order_relaxed) -
           std::max(read_.load(std::memory_order_acquire),
                    skip_to_.load(std::memory_order_relaxed));
}

// Paused, the stream itself stops once the device has played what it holds:
// the library's thread then sleeps rather than fill the device with silence
// twenty times a second. Stopping it at once would drop the samples the device
// holds, which have left the queue: playing on would skip them.
void AudioOutput::pause(bool paused) {
    paused_.store(paused, std::memory_order_release);
    if (paused && running_) {
        std::this_thread::sleep_for(std::chrono::duration<double>(device_latency_ + 2.0 / periods_a_second));
        const PaError error = Pa_AbortStream(stream_);
        running_ = false;
        if (error != paNoError) fail("the audio output cannot pause", error);
        stopped_by_pause_ = true;
    } else if (!paused && stopped_by_pause_) {
        stopped_by_pause_ = false;
        start();
    }
}

void AudioOutput::discard() {
    // Until the next write, the queue is empty on purpose.
    expecting_.store(false, std::memory_order_release);
    skip_to_.store(written_.load(std::memory_order_relaxed));
    // A fill that began before the skip may still read the samples dropped:
    // their place is free for new ones once it has ended. A fill takes
    // microseconds.
    while (filling_.load()) std::this_thread::yield();
}

void AudioOutput::drain(const Meanwhile& meanwhile) {
    if (!running_) {
        if (queued() == 0) return;
        start();  // a tape shorter than the queue's start
    }
    expecting_.store(false, std::memory_order_release);
    while (queued() > 0) wait_a_little(meanwhile);
    // What the device holds is heard after it left the queue.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(device_latency_ + 2.0 / periods_a_second);
    while (std::chrono::steady_clock::now() < until) wait_a_little(meanwhile);
    ran_dry_.store(false, std::memory_order_release);
}

}  // namespace tape
