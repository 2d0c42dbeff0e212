#pragma once

#include "DadodizUroz/ConcurrencyUtilities.hpp"
#include "Dozoduz/Core/Models/TranscriptionTimings.hpp"
#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dozoduz {

// One word with its time in seconds.
struct WordTiming {
    std::string word;
    std::vector<std::int64_t> tokens;
    float start = 0;
    float end = 0;
    float probability = 0;

    float duration() const { return end - start; }
    // Floats compare numerically: a NaN never equals anything.
    bool operator==(const WordTiming&) const = default;
};

// One decoded segment: its window, times, text, tokens and the quality figures of its window.
struct TranscriptionSegment {
    std::int64_t id = 0;
    std::int64_t seek = 0;
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words;  // present once word timings were computed

    float duration() const { return end - start; }
    bool operator==(const TranscriptionSegment&) const = default;
};

// The snapshot handed to a decoding callback while a window is decoded. No JSON form.
struct TranscriptionProgress {
    TranscriptionTimings timings;
    std::string text;
    std::vector<std::int64_t> tokens;
    std::optional<float> temperature;
    std::optional<float> avgLogprob;
    std::optional<float> compressionRatio;
    std::int64_t windowId = 0;
};

// The decoding callback: false stops the current window early; true or nothing lets decoding go on.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// The result of one transcription, shared between the pipeline's workers and the caller: each field has a
// lock of its own, and no lock covers two fields.
class TranscriptionResult {
public:
    TranscriptionResult(std::string text = {}, std::vector<TranscriptionSegment> segments = {}, std::string language = {},
                        TranscriptionTimings timings = {}, std::optional<float> seekTime = std::nullopt);
    virtual ~TranscriptionResult() = default;

    virtual std::string text() const { return text_.wrappedValue(); }
    virtual void setText(std::string value) { text_.setWrappedValue(std::move(value)); }
    virtual std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
    virtual void setSegments(std::vector<TranscriptionSegment> value) { segments_.setWrappedValue(std::move(value)); }
    virtual std::string language() const { return language_.wrappedValue(); }
    virtual void setLanguage(std::string value) { language_.setWrappedValue(std::move(value)); }
    virtual TranscriptionTimings timings() const { return timings_.wrappedValue(); }
    virtual void setTimings(TranscriptionTimings value) { timings_.setWrappedValue(value); }
    virtual std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
    virtual void setSeekTime(std::optional<float> value) { seekTime_.setWrappedValue(value); }

    // In-place changes: a copy read under the lock, changed, and written back under the lock.
    void modifySegments(const std::function<void(std::vector<TranscriptionSegment>&)>& change) { segments_.modify(change); }
    void modifyTimings(const std::function<void(TranscriptionTimings&)>& change) { timings_.modify(change); }

    // The words of all segments, in segment order.
    std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text".
    virtual void logSegments() const;
    // The timing table as one info-level message.
    virtual void logTimings() const;
    // The text logTimings writes.
    std::string timingsReport() const;

private:
    dadodizuroz::PropertyLock<std::string> text_;
    dadodizuroz::PropertyLock<std::vector<TranscriptionSegment>> segments_;
    dadodizuroz::PropertyLock<std::string> language_;
    dadodizuroz::PropertyLock<TranscriptionTimings> timings_;
    dadodizuroz::PropertyLock<std::optional<float>> seekTime_;
};

// The plain-value twin of TranscriptionResult: same fields and keys, no locks.
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;

    bool operator==(const TranscriptionResultStruct&) const = default;
};

// JSON forms. Segments leave out an absent "words"; the result writes "seekTime": null when absent and
// requires the key, while the plain twin leaves it out and reads a missing key as absent.
void to_json(Json& json, const WordTiming& word);
void from_json(const Json& json, WordTiming& word);
void to_json(Json& json, const TranscriptionSegment& segment);
void from_json(const Json& json, TranscriptionSegment& segment);
void to_json(Json& json, const TranscriptionResult& result);
std::shared_ptr<TranscriptionResult> transcriptionResultFromJson(const Json& json);
void to_json(Json& json, const TranscriptionResultStruct& result);
void from_json(const Json& json, TranscriptionResultStruct& result);

}  // namespace dozoduz

template <>
struct std::hash<dozoduz::WordTiming> {
    std::size_t operator()(const dozoduz::WordTiming& word) const noexcept;
};
template <>
struct std::hash<dozoduz::TranscriptionSegment> {
    std::size_t operator()(const dozoduz::TranscriptionSegment& segment) const noexcept;
};
