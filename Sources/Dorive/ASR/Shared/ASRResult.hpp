#pragma once

#include "Dorive/Shared/ASRPerformanceMetrics.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// One recognised token: its text (a word-start mark written as a space), id, times in seconds and confidence.
struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    bool operator==(const TokenTiming&) const = default;
};

// One recognised word with its times in seconds.
struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const WordTiming&) const = default;
};

// A recognition result. Plain value; every engine of the SDK and the application exchange it.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;        // seconds of input audio
    double processingTime = 0;  // wall-clock seconds spent
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // duration / processingTime in single precision (infinity for a zero processing time).
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    // A copy with the rescored text and the terms a vocabulary pass detected and applied.
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// Token timings grouped into words: a token starting with "▁" or a space opens a word, others continue it;
// "<blank>", "<pad>" and empty tokens are skipped; words are trimmed of blanks and dropped when empty.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& from);

// Keyed forms: the field names in order; the four optional fields of a result only when present. Decoding
// needs every key of a timing and the first four of a result (nlohmann::json errors otherwise).
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing);
void to_json(nlohmann::ordered_json& json, const WordTiming& timing);
void from_json(const nlohmann::ordered_json& json, WordTiming& timing);
void to_json(nlohmann::ordered_json& json, const ASRResult& result);
void from_json(const nlohmann::ordered_json& json, ASRResult& result);

}  // namespace dorive
