#pragma once

#include "Dozoduz/Core/Models/DecodingInputs.hpp"
#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/TranscriptionTimings.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dozoduz {

// Whether a decoding attempt must be repeated at the next temperature, and which test decided.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    DecodingFallback(bool needsFallback, std::string fallbackReason)
        : needsFallback(needsFallback), fallbackReason(std::move(fallbackReason)) {}

    // The verdict of the first test that holds: a first token too unlikely (repeat), a silent window (no
    // repeat, and no further test), a compression ratio above its threshold (repeat), an average log
    // probability below its threshold (repeat); nothing when none holds. Strict comparisons: NaN never
    // triggers, an absent threshold switches its test off.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);

    bool operator==(const DecodingFallback&) const = default;
};

// What the text decoder returns for one decoding attempt on one window. No text or JSON form.
struct DecodingResult {
    std::string language;
    std::map<std::string, float> languageProbs;
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    std::optional<DecodingFallback> fallback;

    // Empty texts and lists, zero figures, no cache, timings or verdict; a fresh value on every call.
    static DecodingResult emptyResults() { return DecodingResult{}; }
};

}  // namespace dozoduz
