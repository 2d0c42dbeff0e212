#pragma once

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dozoduz {

enum class DecodingTask : std::uint8_t { transcribe, translate };
inline constexpr std::array<DecodingTask, 2> allDecodingTasks = {DecodingTask::transcribe, DecodingTask::translate};
// "transcribe", "translate".
std::string description(DecodingTask task);

// How long audio is cut before decoding.
enum class ChunkingStrategy : std::uint8_t { none, vad };
inline constexpr std::array<ChunkingStrategy, 2> allChunkingStrategies = {ChunkingStrategy::none, ChunkingStrategy::vad};
std::string rawValue(ChunkingStrategy strategy);  // "none", "vad"
// The case of an exact, case-sensitive raw value.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw);

// A clip of the audio in samples, end exclusive; not checked against the audio or its partner.
struct SeekClip {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SeekClip&) const = default;
};

// How one transcription is decoded. A plain value; the defaults are those of a fresh record.
struct DecodingOptions {
    // The initialiser's parameters: every field, with three that resolve when the record is built
    // (detectLanguage: the negation of usePrefillPrompt; suppressTokens: empty; concurrentWorkerCount: 16).
    // Written with designated initialisers: DecodingOptions({.usePrefillPrompt = false}).
    struct Init {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        std::int64_t temperatureFallbackCount = 5;
        std::int64_t sampleLength = Constants::maxTokenContext;
        std::int64_t topK = 5;
        bool usePrefillPrompt = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<std::int64_t> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<std::int64_t>> promptTokens{};
        std::optional<std::vector<std::int64_t>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<std::int64_t>> suppressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<std::int64_t> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
    };

    DecodingOptions() : DecodingOptions(Init{}) {}
    explicit DecodingOptions(const Init& init);

    bool verbose;
    DecodingTask task;
    std::optional<std::string> language;
    float temperature;
    float temperatureIncrementOnFallback;
    std::int64_t temperatureFallbackCount;
    std::int64_t sampleLength;
    std::int64_t topK;
    bool usePrefillPrompt;
    bool detectLanguage;
    bool skipSpecialTokens;
    bool withoutTimestamps;
    bool wordTimestamps;
    std::optional<float> maxInitialTimestamp;
    std::optional<std::int64_t> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime;
    std::optional<std::vector<std::int64_t>> promptTokens;
    std::optional<std::vector<std::int64_t>> prefixTokens;
    bool suppressBlank;
    std::vector<std::int64_t> suppressTokens;
    std::optional<float> compressionRatioThreshold;
    std::optional<float> logProbThreshold;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold;
    std::int64_t concurrentWorkerCount;
    std::optional<ChunkingStrategy> chunkingStrategy;

    // The clip list in samples: each time x 16000 (single precision) rounded half away from zero, [0] for an
    // empty list, the sample count appended to an odd count, then paired in order. A time that is not finite
    // or whose position does not fit 64 bits throws WhisperError (audioProcessingFailed).
    std::vector<SeekClip> prepareSeekClips(std::int64_t contentFrames) const;

    bool operator==(const DecodingOptions&) const = default;
};

// Keys in field order, absent optionals left out, task as {"transcribe":{}}. Reading requires the 17
// non-optional keys and applies no defaults; null reads as absent.
void to_json(Json& json, const DecodingOptions& options);
DecodingOptions decodingOptionsFromJson(const Json& json);

}  // namespace dozoduz
