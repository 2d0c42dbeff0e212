#pragma once

#include "Dorive/ASR/Shared/ASRResult.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// What one recording gives: the text as the engine writes it, and its timing in one of two forms. Engines that
// time their tokens hand the tokens over (the caller groups them into words); engines that form their own
// words hand those over instead. Neither: an engine without timings.
struct EngineTranscript {
    std::string text;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<std::vector<WordTiming>> words;

    bool operator==(const EngineTranscript&) const = default;
};

// What a models page shows of a family's engines, as plain facts the interface maps onto its own groups and
// pictures.
struct EnginePresentation {
    std::string_view group;  // "parakeet", "gigaAM", "nemotron", "whisper" or "other"
    std::string_view logo;   // the maker: "nvidia", "openai", "modelscope", "cohere", "sber"
    bool hasWordTimings = true;
};

// One loaded engine. Its caller runs one transcription at a time; the engine may outlive its unloading
// while a transcription still holds it.
class LoadedSpeechEngine {
public:
    virtual ~LoadedSpeechEngine() = default;
    // 16 kHz mono samples, never empty; `language` is a spoken-language code or none.
    virtual EngineTranscript transcribe(std::span<const float> samples, const std::optional<std::string>& language) = 0;
};

// A recognition engine family as a dictation application drives it. `variant` names the engine's variant the
// way the family spells its cases ("v3" for a TDT version), empty for families with one engine.
struct SpeechEngineFamily {
    using Progress = std::function<void(double fraction)>;

    std::string name;  // the engine's case name ("tdt"), the registry's key
    EnginePresentation presentation;
    // The folder that holds the variant's files; touches nothing on disk.
    std::function<std::filesystem::path(std::string_view variant)> folder;
    // The variant's files are complete on disk. Never fails.
    std::function<bool(std::string_view variant)> isInstalled;
    // Downloads what is missing and loads the engine.
    std::function<std::shared_ptr<LoadedSpeechEngine>(std::string_view variant, const Progress&, std::stop_token)> load;
    // Brings the files onto the disk (some families also load them once, which compiles them).
    std::function<void(std::string_view variant, const Progress&, std::stop_token)> prefetch;
    // Optional: runs after the variant's folder was deleted.
    std::function<void()> afterRemoval;
    // An unloaded engine is let go on a task of its own, so that the next preparation does not wait for its
    // models to be released.
    bool releasedInBackground = false;
};

}  // namespace dorive
