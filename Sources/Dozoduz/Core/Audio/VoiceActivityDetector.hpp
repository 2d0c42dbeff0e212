#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dozoduz {

// A stretch of samples (or of frames), end exclusive.
struct SampleRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    bool operator==(const SampleRange&) const = default;
};

// Judges audio frame by frame: frame i starts at sample i x frameLengthSamples and its measure also takes
// in frameOverlapSamples samples after its end. Subclasses supply voiceActivity; instances hold no mutable
// state and may be shared between threads.
class VoiceActivityDetector {
public:
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples)
        : sampleRate(sampleRate), frameLengthSamples(frameLengthSamples), frameOverlapSamples(frameOverlapSamples) {}
    virtual ~VoiceActivityDetector() = default;

    // One flag per frame, true for voice. The base class has none: calling it throws std::logic_error.
    virtual std::vector<bool> voiceActivity(std::span<const float> in) const;
    virtual std::vector<bool> voiceActivityAsync(std::span<const float> in) const { return voiceActivity(in); }

    // The voiced stretches in samples; the last one ends at the audio's end, not past it.
    virtual std::vector<SampleRange> calculateActiveChunks(std::span<const float> in) const;
    virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const { return index * frameLengthSamples; }
    virtual float voiceActivityIndexToSeconds(std::int64_t index) const {
        return static_cast<float>(index * frameLengthSamples) / static_cast<float>(sampleRate);
    }
    // The longest run of silent frames (the first of equally long ones), or nothing.
    virtual std::optional<SampleRange> findLongestSilence(const std::vector<bool>& vadResult) const;

    const std::int64_t sampleRate;
    const std::int64_t frameLengthSamples;
    const std::int64_t frameOverlapSamples;
};

// Voice where a frame's root mean square lies strictly above the threshold.
class EnergyVAD : public VoiceActivityDetector {
public:
    EnergyVAD(std::int64_t sampleRate = 16000, std::int64_t frameLengthSamples = 1600, std::int64_t frameOverlapSamples = 0,
              float energyThreshold = 0.02f)
        : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold(energyThreshold) {}

    // Frame length and overlap in seconds, each times the rate in single precision and truncated. Products
    // that are not finite or do not fit an integer throw WhisperError (audioProcessingFailed).
    static EnergyVAD withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);

    // Frames: the count of samples / frame length, rounded up. A frame length below one sample throws
    // WhisperError (audioProcessingFailed).
    std::vector<bool> voiceActivity(std::span<const float> in) const override;

    const float energyThreshold;
};

}  // namespace dozoduz
