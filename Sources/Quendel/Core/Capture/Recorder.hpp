#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {
class AudioEngine;
}

namespace quendel {

// Records the microphone for one dictation at a time as 32-bit float samples at 16,000 Hz, mono, with a live
// loudness level. One recorder (and its engine) lives for the whole process.
class Recorder {
public:
    static constexpr double sampleRate = 16000;
    static constexpr std::uint32_t tapBufferSize = 2048;

    // nullptr: an engine of its own.
    explicit Recorder(std::shared_ptr<platform::audio::AudioEngine> engine = nullptr);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts recording from the device with this persistent identifier; none: the sound server's default input
    // as it is at this start; a device not present: the engine keeps its current input. Does nothing while
    // recording. Throws QuendelError (audio) for a refused device or missing permission, and the engine's own
    // error when it cannot start.
    void start(const std::optional<std::string>& deviceUID);
    // The samples since the last start; empty when not recording. Throws QuendelError (audio) when the sound
    // server went away during the recording: its samples are only the beginning of what was said, and are dropped.
    std::vector<float> stop();

    bool isRecording() const { return isRecording_; }
    // Whether the recording has ended on its own (the sound server went away or ended it): nothing more is
    // heard until stop(). Any thread.
    bool isInterrupted() const;
    // Loudness of the latest chunk, 0 to 1 (0 once the recording was interrupted); any thread.
    float level() const;

    // min(max((rms × 8)^0.6, 0), 1); 0 for no samples.
    static float loudness(std::span<const float> samples);

private:
    struct Shared;

    void selectInput(const std::string& uid);

    std::shared_ptr<platform::audio::AudioEngine> engine_;
    std::shared_ptr<Shared> shared_;  // what the audio thread's tap reaches (weakly)
    std::atomic<bool> isRecording_{false};
};

}  // namespace quendel
