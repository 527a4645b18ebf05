#include "audio_output.h"

#include "audio_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tape {

AudioError no_such_output(const std::string& name, const std::vector<std::string>& outputs) {
    if (outputs.empty())
        return AudioError("there is no audio output '" + name + "', nor any other");
    // One line, as every message of the tools: names quoted, since they hold spaces.
    std::string names;
    for (const std::string& output : outputs)
        names += (names.empty() ? " '" : ", '") + output + "'";
    return AudioError("there is no audio output '" + name + "'; the outputs are:" + names);
}

AudioOutput::AudioOutput(unsigned rate, const std::string& device)
    : rate_(rate), queue_(static_cast<std::size_t>(queue_seconds * rate)) {
    device_ = open_audio_device(
        rate, device, device_seconds, std::max(1u, rate / periods_a_second),
        [this](std::uint8_t* out, std::size_t count, bool ran_dry) { fill(out, count, ran_dry); });
    device_latency_ = device_->latency();
}

AudioOutput::~AudioOutput() {
    try {
        if (running_) device_->stop();
    } catch (const AudioError&) {
        // Closing the device below stops it all the same.
    }
    device_.reset();  // before the queue its thread reads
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
    // The device calls for samples every period, paused or not.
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
    device_->start();
    running_ = true;
    last_fill_seen_ = std::chrono::steady_clock::now();
}

std::uint64_t AudioOutput::queued() {
    return written_.load(std::memory_order_relaxed) -
           std::max(read_.load(std::memory_order_acquire),
                    skip_to_.load(std::memory_order_relaxed));
}

// Paused, the device itself stops once it has played what it holds: its
// thread then sleeps rather than fill it with silence twenty times a second. Stopping it at once would drop the samples the device
// holds, which have left the queue: playing on would skip them.
void AudioOutput::pause(bool paused) {
    paused_.store(paused, std::memory_order_release);
    if (paused && running_) {
        std::this_thread::sleep_for(std::chrono::duration<double>(device_latency_ + 2.0 / periods_a_second));
        running_ = false;
        device_->stop();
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
