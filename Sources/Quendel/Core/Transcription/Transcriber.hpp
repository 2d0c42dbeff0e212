#pragma once

#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/SpeechEngine.hpp"
#include "Quendel/Core/Transcription/SpeechSdk.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {
class LoadedSpeechEngine;
}

namespace quendel {

// Turns one dictation's samples (32-bit float, 16 kHz, mono) into text and timed words with the engine of
// the selected model. At most one engine is loaded at a time. Operations may be called from any thread; they
// are serialised, except that while one waits for a download, a load or an engine call the next may start
// (so a transcription during a preparation finds no engine loaded).
class Transcriber {
public:
    // Fraction completed, 0 to 1; called on whatever thread downloads or loads.
    using Progress = std::function<void(double fraction)>;

    Transcriber();
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // True when an engine is loaded and it is this one.
    bool isLoaded(const SpeechEngine& engine) const;

    // Makes the engine the loaded one: downloads what is missing and loads it. Returns at once when it already
    // is loaded. Any other engine is unloaded first, so after a failure none is loaded. The engine's own
    // errors pass through unchanged, except that a model hub out of reach (no network, the connection lost)
    // becomes QuendelError (model) saying so in the interface language, the network's own words going to the
    // log. On success the last fraction reported is 1.
    void prepare(const SpeechEngine& engine, const Progress& progress, std::stop_token stop = {});

    // Brings the engine's files onto the disk (for some engines also loading them once) without touching
    // the loaded engine; failures as for prepare(). On success the last fraction reported is 1.
    void prefetch(const SpeechEngine& engine, const Progress& progress, std::stop_token stop = {});

    // Drops every engine. Never fails.
    void unload();

    // Recognises the samples with the loaded engine. `language` is one of the speech SDK's language codes
    // (speechsdk::language) or none. No samples: empty result, loaded engine or not. No engine loaded:
    // QuendelError::model with the phrase errorModelNotLoaded.
    RecognizedText transcribe(std::span<const float> samples, const std::optional<std::string>& language);

    // Groups token timings into words: a token starting with "▁" or a space begins a word, others continue it.
    static std::vector<TimedWord> words(const std::optional<std::vector<speechsdk::TokenTiming>>& tokens);
    // Words from token texts and their start times in whole milliseconds: each token ends where the next
    // begins, the last where it begins; the longer list is cut to the shorter.
    static std::vector<TimedWord> wordsFromStartTimes(std::span<const std::string> tokens,
                                                      std::span<const std::int64_t> startTimesMs);
    // The samples padded with zeros to a whole number of end-of-utterance windows (10,080 samples); a count
    // that already is one stays as it is.
    static std::vector<float> paddedToEouWindows(std::span<const float> samples);

    // Lets go of an engine on a task of its own, so that the caller does not wait for its models to be released.
    // A transcription still running holds its own reference; the last one to go releases the models.
    static void releaseInBackground(std::shared_ptr<void> engine);

private:
    void unloadLocked();

    mutable std::mutex lock_;
    std::shared_ptr<dorive::LoadedSpeechEngine> engine_;  // set exactly while loaded_ is
    std::optional<SpeechEngine> loaded_;
};

}  // namespace quendel
