/*
 * Decoding settings for the Whisper pipeline. It gives the text forms of the task and chunking
 * enums, builds options from an `Init` and fills in defaults there, and turns clip times into
 * sample ranges. It also converts options to and from JSON. `to_json` writes each optional field
 * only when it is set. `decodingOptionsFromJson` reads the same keys back. The chunking-strategy
 * text `rawValue` writes is one that `chunkingStrategyFromRawValue` accepts, so that field
 * survives a round trip.
 */
#include "Dozoduz/Core/Models/DecodingOptions.hpp"

#include "Dozoduz/Utilities/WhisperError.hpp"

#include <cmath>

namespace dozoduz {

// Any task other than transcribe is written as "translate".
std::string description(DecodingTask task) { return task == DecodingTask::transcribe ? "transcribe" : "translate"; }

std::string rawValue(ChunkingStrategy strategy) { return strategy == ChunkingStrategy::none ? "none" : "vad"; }

// Matching is exact and case-sensitive; "VAD" gives nothing.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) {
    if (raw == "none") return ChunkingStrategy::none;
    if (raw == "vad") return ChunkingStrategy::vad;
    return std::nullopt;
}

DecodingOptions::DecodingOptions(const Init& init)
    : verbose(init.verbose),
      task(init.task),
      language(init.language),
      temperature(init.temperature),
      temperatureIncrementOnFallback(init.temperatureIncrementOnFallback),
      temperatureFallbackCount(init.temperatureFallbackCount),
      sampleLength(init.sampleLength),
      topK(init.topK),
      usePrefillPrompt(init.usePrefillPrompt),
      detectLanguage(init.detectLanguage.value_or(!init.usePrefillPrompt)),
      skipSpecialTokens(init.skipSpecialTokens),
      withoutTimestamps(init.withoutTimestamps),
      wordTimestamps(init.wordTimestamps),
      maxInitialTimestamp(init.maxInitialTimestamp),
      maxWindowSeek(init.maxWindowSeek),
      clipTimestamps(init.clipTimestamps),
      windowClipTime(init.windowClipTime),
      promptTokens(init.promptTokens),
      prefixTokens(init.prefixTokens),
      suppressBlank(init.suppressBlank),
      suppressTokens(init.suppressTokens.value_or(std::vector<std::int64_t>{})),
      compressionRatioThreshold(init.compressionRatioThreshold),
      logProbThreshold(init.logProbThreshold),
      firstTokenLogProbThreshold(init.firstTokenLogProbThreshold),
      noSpeechThreshold(init.noSpeechThreshold),
      concurrentWorkerCount(init.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(init.chunkingStrategy) {}

std::vector<SeekClip> DecodingOptions::prepareSeekClips(std::int64_t contentFrames) const {
    std::vector<std::int64_t> positions;
    positions.reserve(clipTimestamps.size() + 1);
    for (float time : clipTimestamps) {
        // Clip times are seconds, and they become sample positions at 16000 per second, rounded to
        // the nearest sample.
        const float position = time * 16000.0f;
        // Beyond ±2^63 (or not a number) a position has no integer form.
        if (!std::isfinite(position) || std::fabs(position) >= 9.2233720368547758e18f) {
            throw WhisperError::audioProcessingFailed("Clip timestamp " + std::to_string(time) +
                                                      " is not a time within the audio's range");
        }
        positions.push_back(static_cast<std::int64_t>(std::round(position)));
    }
    // Positions are paired as (start, end). No times gives the whole content, [0, contentFrames],
    // and an odd count pairs the last start with contentFrames. Example: times {1.5, 3.0, 10.0}
    // with 480000 frames give positions 24000, 48000, 160000 and 480000, and clips (24000, 48000)
    // and (160000, 480000).
    if (positions.empty()) positions.push_back(0);
    if (positions.size() % 2 == 1) positions.push_back(contentFrames);
    std::vector<SeekClip> clips;
    // After the padding above the count is even, so stepping by two uses every position exactly
    // once.
    for (std::size_t i = 0; i + 1 < positions.size(); i += 2) clips.push_back({positions[i], positions[i + 1]});
    return clips;
}

namespace {

Json ints(const std::vector<std::int64_t>& values) { return Json(values); }

template <typename T, typename Read>
std::optional<T> readOptional(const Json& json, const char* key, Read read) {
    const Json* value = coding::optional(json, key);
    if (!value) return std::nullopt;
    return read(*value, key);
}

}  // namespace

// Optional fields that are unset are left out, not written as null. The task is written as an
// object with one key naming the case and an empty object as its value, for example {"transcribe":
// {}}. Everything is built in a local object and moved into json only at the end, so if a step
// throws, json keeps its old content.
void to_json(Json& json, const DecodingOptions& o) {
    Json built = Json::object();
    built["verbose"] = o.verbose;
    // The task is encoded as a single-key object, not as a plain string.
    built["task"] = Json{{description(o.task), Json::object()}};
    if (o.language) built["language"] = *o.language;
    built["temperature"] = coding::number(o.temperature);
    built["temperatureIncrementOnFallback"] = coding::number(o.temperatureIncrementOnFallback);
    built["temperatureFallbackCount"] = o.temperatureFallbackCount;
    built["sampleLength"] = o.sampleLength;
    built["topK"] = o.topK;
    built["usePrefillPrompt"] = o.usePrefillPrompt;
    built["detectLanguage"] = o.detectLanguage;
    built["skipSpecialTokens"] = o.skipSpecialTokens;
    built["withoutTimestamps"] = o.withoutTimestamps;
    built["wordTimestamps"] = o.wordTimestamps;
    if (o.maxInitialTimestamp) built["maxInitialTimestamp"] = coding::number(*o.maxInitialTimestamp);
    if (o.maxWindowSeek) built["maxWindowSeek"] = *o.maxWindowSeek;
    built["clipTimestamps"] = coding::numbers(o.clipTimestamps);
    built["windowClipTime"] = coding::number(o.windowClipTime);
    if (o.promptTokens) built["promptTokens"] = ints(*o.promptTokens);
    if (o.prefixTokens) built["prefixTokens"] = ints(*o.prefixTokens);
    built["suppressBlank"] = o.suppressBlank;
    built["suppressTokens"] = ints(o.suppressTokens);
    if (o.compressionRatioThreshold) built["compressionRatioThreshold"] = coding::number(*o.compressionRatioThreshold);
    if (o.logProbThreshold) built["logProbThreshold"] = coding::number(*o.logProbThreshold);
    if (o.firstTokenLogProbThreshold) built["firstTokenLogProbThreshold"] = coding::number(*o.firstTokenLogProbThreshold);
    if (o.noSpeechThreshold) built["noSpeechThreshold"] = coding::number(*o.noSpeechThreshold);
    built["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) built["chunkingStrategy"] = rawValue(*o.chunkingStrategy);
    json = std::move(built);
}

DecodingOptions decodingOptionsFromJson(const Json& json) {
    using namespace coding;
    auto boolean = [&](const char* key) { return toBool(required(json, key), key); };
    auto integer = [&](const char* key) { return toInt(required(json, key), key); };
    auto real = [&](const char* key) { return toFloat(required(json, key), key); };

    // Every field is assigned below. The constructor's defaults (derived detectLanguage, 16
    // workers) do not apply here: detectLanguage and concurrentWorkerCount are read as required
    // keys.
    DecodingOptions o;
    o.verbose = boolean("verbose");
    // The task object's single key must be one of the two names. It is then mapped back to the
    // enum.
    const std::string task = singleCaseKey(required(json, "task"), {"transcribe", "translate"}, "task");
    o.task = task == "transcribe" ? DecodingTask::transcribe : DecodingTask::translate;
    o.language = readOptional<std::string>(json, "language", toString);
    o.temperature = real("temperature");
    o.temperatureIncrementOnFallback = real("temperatureIncrementOnFallback");
    o.temperatureFallbackCount = integer("temperatureFallbackCount");
    o.sampleLength = integer("sampleLength");
    o.topK = integer("topK");
    o.usePrefillPrompt = boolean("usePrefillPrompt");
    o.detectLanguage = boolean("detectLanguage");
    o.skipSpecialTokens = boolean("skipSpecialTokens");
    o.withoutTimestamps = boolean("withoutTimestamps");
    o.wordTimestamps = boolean("wordTimestamps");
    o.maxInitialTimestamp = readOptional<float>(json, "maxInitialTimestamp", toFloat);
    o.maxWindowSeek = readOptional<std::int64_t>(json, "maxWindowSeek", toInt);
    o.clipTimestamps = toFloats(required(json, "clipTimestamps"), "clipTimestamps");
    o.windowClipTime = real("windowClipTime");
    o.promptTokens = readOptional<std::vector<std::int64_t>>(json, "promptTokens", toInts);
    o.prefixTokens = readOptional<std::vector<std::int64_t>>(json, "prefixTokens", toInts);
    o.suppressBlank = boolean("suppressBlank");
    o.suppressTokens = toInts(required(json, "suppressTokens"), "suppressTokens");
    o.compressionRatioThreshold = readOptional<float>(json, "compressionRatioThreshold", toFloat);
    o.logProbThreshold = readOptional<float>(json, "logProbThreshold", toFloat);
    o.firstTokenLogProbThreshold = readOptional<float>(json, "firstTokenLogProbThreshold", toFloat);
    o.noSpeechThreshold = readOptional<float>(json, "noSpeechThreshold", toFloat);
    o.concurrentWorkerCount = integer("concurrentWorkerCount");
    // An absent strategy key gives no strategy. A present one must be a string that
    // chunkingStrategyFromRawValue accepts, or decoding fails with dataCorrupted.
    if (const Json* strategy = optional(json, "chunkingStrategy")) {
        const auto parsed = chunkingStrategyFromRawValue(toString(*strategy, "chunkingStrategy"));
        if (!parsed) {
            throw CodingError(CodingError::Kind::dataCorrupted,
                              "Cannot initialize ChunkingStrategy from invalid String value " + strategy->get<std::string>());
        }
        o.chunkingStrategy = parsed;
    } else {
        o.chunkingStrategy = std::nullopt;
    }
    return o;
}

}  // namespace dozoduz
