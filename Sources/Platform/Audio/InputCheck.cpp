#include "Platform/Audio/InputCheck.hpp"

#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/Audio/AudioEngine.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::audio {

namespace {

// The spread of the samples about their mean below which an input counts as silent: about -100 dBFS, far
// under the noise of any live microphone and far above the zeros (or dither) of a muted one. The mean is
// taken out so that a source stuck at a constant offset does not pass for sound.
constexpr double silenceFloor = 1e-5;
// How long past the wanted length a source may take to deliver before the check judges what it has.
constexpr std::chrono::milliseconds startAllowance{2000};

// Gathers what the tap hands over (on the engine's audio thread) for the checking thread.
class LevelMeter {
public:
    void add(const AudioBuffer& buffer) {
        std::lock_guard lock(mutex_);
        for (const float sample : buffer.samples) {
            if (!std::isfinite(sample)) continue;
            ++count_;
            sum_ += sample;
            sumOfSquares_ += static_cast<double>(sample) * sample;
        }
        frames_ += buffer.frameCount();
        arrived_.notify_all();
    }

    void waitForFrames(std::uint64_t wanted, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return frames_ >= wanted; });
    }

    bool carriesSound() {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return false;
        const double mean = sum_ / static_cast<double>(count_);
        const double variance = sumOfSquares_ / static_cast<double>(count_) - mean * mean;
        return variance > silenceFloor * silenceFloor;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t frames_ = 0;
    std::uint64_t count_ = 0;
    double sum_ = 0;
    double sumOfSquares_ = 0;
};

}  // namespace

InputCheck checkInput(const std::optional<std::string>& uid, std::chrono::milliseconds length) {
    // The server's default source may be the monitor of an output when it has no capture source at all.
    if (inputDevices().empty()) return InputCheck::noSource;
    AudioEngine engine;
    if (uid) engine.setInputDevice(*uid);  // refused when gone: the default source then, as in a recording
    const AudioFormat format = engine.inputFormat();
    if (!format.isValid()) return InputCheck::noSource;

    auto meter = std::make_shared<LevelMeter>();
    engine.installTap(1024, [meter](const AudioBuffer& buffer) { meter->add(buffer); });
    try {
        engine.start();
    } catch (const AudioEngineError&) {
        return InputCheck::noSource;
    }
    const double seconds = std::chrono::duration<double>(length).count();
    meter->waitForFrames(static_cast<std::uint64_t>(std::ceil(format.sampleRate * seconds)), length + startAllowance);
    engine.stop();
    engine.removeTap();
    return meter->carriesSound() ? InputCheck::ready : InputCheck::silent;
}

}  // namespace platform::audio
