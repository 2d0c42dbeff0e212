/*
 * Implements the result helpers: a rescored copy, the grouping of sub-word token timings into
 * words, and nlohmann JSON conversion for tokens, words and whole results. Optional fields are
 * written only when set. On reading, they come back empty when their key is absent or null.
 */
#include "Dorive/ASR/Shared/ASRResult.hpp"

#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Text/Unicode.hpp"

#include <string_view>

namespace dorive {

namespace {

template <class T>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    // An empty optional writes no key at all, not a null.
    if (value) json[key] = *value;
}

template <class T>
void readOptional(const nlohmann::ordered_json& json, const char* key, std::optional<T>& value) {
    const auto found = json.find(key);
    // A missing key and a null both reset the field, so an earlier value never survives a read.
    if (found == json.end() || found->is_null()) {
        value.reset();
    } else {
        value = found->template get<T>();
    }
}

}  // namespace

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    // Every other field, timings included, is copied unchanged.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& from) {
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::vector<WordTiming> words;
    WordTiming current;
    const auto emit = [&] {
        std::string trimmed = platform::text::trimmedHorizontalWhitespace(current.word);
        // Trimming can empty a word made only of blanks, which is then left out.
        if (!trimmed.empty()) words.push_back({std::move(trimmed), current.startTime, current.endTime});
    };
    for (const auto& token : from) {
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        // Tokens "▁he", "llo" and " world" give "hello", from the first token's start to the
        // second token's end, and then "world".
        const bool marked = token.token.starts_with(mark) || token.token.starts_with(' ');
        // An unmarked token with no word open falls through and opens a word itself.
        if (!marked && !current.word.empty()) {
            current.word += token.token;
            current.endTime = token.endTime;
            continue;
        }
        if (!current.word.empty()) emit();
        // The mark, or one leading space, is stripped before the word starts.
        current.word = token.token.starts_with(mark)  ? token.token.substr(mark.size())
                       : token.token.starts_with(' ') ? token.token.substr(1)
                                                      : token.token;
        current.startTime = token.startTime;
        current.endTime = token.endTime;
    }
    if (!current.word.empty()) emit();
    return words;
}

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) {
    // Reset to an empty object so the keys come out in the order written, whatever the json held
    // before.
    json = nlohmann::ordered_json::object();
    json["token"] = timing.token;
    json["tokenId"] = timing.tokenId;
    json["startTime"] = timing.startTime;
    json["endTime"] = timing.endTime;
    json["confidence"] = timing.confidence;
}

void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) {
    timing.token = json.at("token").get<std::string>();
    timing.tokenId = json.at("tokenId").get<std::int64_t>();
    timing.startTime = json.at("startTime").get<double>();
    timing.endTime = json.at("endTime").get<double>();
    timing.confidence = json.at("confidence").get<float>();
}

void to_json(nlohmann::ordered_json& json, const WordTiming& timing) {
    json = nlohmann::ordered_json::object();
    json["word"] = timing.word;
    json["startTime"] = timing.startTime;
    json["endTime"] = timing.endTime;
}

void from_json(const nlohmann::ordered_json& json, WordTiming& timing) {
    timing.word = json.at("word").get<std::string>();
    timing.startTime = json.at("startTime").get<double>();
    timing.endTime = json.at("endTime").get<double>();
}

void to_json(nlohmann::ordered_json& json, const ASRResult& result) {
    json = nlohmann::ordered_json::object();
    json["text"] = result.text;
    json["confidence"] = result.confidence;
    json["duration"] = result.duration;
    json["processingTime"] = result.processingTime;
    put(json, "tokenTimings", result.tokenTimings);
    put(json, "performanceMetrics", result.performanceMetrics);
    put(json, "ctcDetectedTerms", result.ctcDetectedTerms);
    put(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

void from_json(const nlohmann::ordered_json& json, ASRResult& result) {
    // The four required keys throw through at() when missing; the optional ones go through
    // readOptional.
    result.text = json.at("text").get<std::string>();
    result.confidence = json.at("confidence").get<float>();
    result.duration = json.at("duration").get<double>();
    result.processingTime = json.at("processingTime").get<double>();
    readOptional(json, "tokenTimings", result.tokenTimings);
    readOptional(json, "performanceMetrics", result.performanceMetrics);
    readOptional(json, "ctcDetectedTerms", result.ctcDetectedTerms);
    readOptional(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

}  // namespace dorive
