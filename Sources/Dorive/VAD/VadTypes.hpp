#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// Seconds as samples at 16 kHz, truncated toward zero; negative and NaN give 0, absurd durations stop at a bound
// no audio reaches.
std::int64_t vadSampleCount(double seconds);

// Settings of a voice-activity detector.
struct VadConfig {
    float defaultThreshold = 0.85f;  // a chunk at or above this probability is voice active
    bool debugMode = false;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
    // The threshold is a probability: within [0, 1] (platform::InvalidValueError naming it otherwise).
    void validate() const;
};

// The recurrent state of the model carried from chunk to chunk.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateSize = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    std::vector<float> context;  // the last 64 samples of the previous chunk

    static VadState initial() {
        return {std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }
    bool operator==(const VadState&) const = default;
};

struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0;
    VadState outputState;
};

// A stretch of speech in seconds.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // Seconds times the rate, truncated toward zero; std::out_of_range when that is not a finite 64-bit value.
    std::int64_t startSample(double sampleRate = 16000) const;
    std::int64_t endSample(double sampleRate = 16000) const;
    std::int64_t sampleCount(double sampleRate = 16000) const;
};

// Rules that turn chunk probabilities into speech segments.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;  // +infinity: no limit
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    // Checks every bound (platform::InvalidValueError when one is broken).
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }

    // The explicit negative threshold, else max(base - offset, 0.01).
    float effectiveNegativeThreshold(float baseThreshold) const;
    // The speech threshold that goes with this configuration: the detector's default without an explicit
    // negative threshold, else min(negative + offset, 1).
    float speechThreshold(float defaultThreshold) const;
};

struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind;
    std::int64_t sampleIndex;
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability;
};

// Failures of the voice-activity detector.
class VadError : public platform::LocalizedError {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(std::string message) {
        return VadError(Kind::modelProcessingFailed, "Model processing failed: " + message, message);
    }
    static VadError notInitialized() { return VadError(Kind::notInitialized, "VAD system not initialized", {}); }
    static VadError modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, "Failed to load VAD model", {}); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return payload_; }

private:
    VadError(Kind kind, std::string description, std::string payload)
        : LocalizedError(std::move(description)), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

}  // namespace dorive
