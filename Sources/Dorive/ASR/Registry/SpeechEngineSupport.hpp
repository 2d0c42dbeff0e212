#pragma once

// Small pieces the engine families' registrations share.

#include "Dorive/ASR/Registry/SpeechEngineFamily.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorive::speechengines {

// The download's progress as the fraction shown to the user (the phase is not passed on).
ProgressHandler forwarding(const SpeechEngineFamily::Progress& progress);

// True when an item exists at folder/name for every name, stopping at the first missing one. Never fails.
bool allExist(const std::filesystem::path& folder, const std::vector<std::string_view>& names);

// A presence test that never throws: a model set the file system cannot answer for is not there.
template <class Test>
bool answeredOrAbsent(const Test& test) {
    try {
        return test();
    } catch (...) {
        return false;
    }
}

// Tokens with their start times in whole milliseconds as timed tokens: each ends where the next begins, the
// last where it begins; the longer list is cut to the shorter.
std::vector<TokenTiming> tokenTimingsFromStartTimes(std::span<const std::string> tokens,
                                                    std::span<const std::int64_t> startTimesMs);

// The samples as a 16 kHz mono buffer of at least `frames` frames, zero-padded. Throws ASRError
// (invalidAudioData) for more frames than a buffer holds.
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples, std::size_t frames);

// A loaded engine: the family's engine object and its way of handing that engine one recording. The object is
// shared, so a transcription still running keeps it when the engine is unloaded.
template <class Engine>
class LoadedWith final : public LoadedSpeechEngine {
public:
    using Run = std::function<EngineTranscript(Engine&, std::span<const float>, const std::optional<std::string>&)>;
    LoadedWith(std::shared_ptr<Engine> engine, Run run) : engine_(std::move(engine)), run_(std::move(run)) {}

    EngineTranscript transcribe(std::span<const float> samples, const std::optional<std::string>& language) override {
        return run_(*engine_, samples, language);
    }

private:
    std::shared_ptr<Engine> engine_;
    Run run_;
};

template <class Engine>
std::shared_ptr<LoadedSpeechEngine> loadedWith(std::shared_ptr<Engine> engine, typename LoadedWith<Engine>::Run run) {
    return std::make_shared<LoadedWith<Engine>>(std::move(engine), std::move(run));
}

// An engine whose transcribe(samples) gives text alone, without timings.
template <class Engine>
std::shared_ptr<LoadedSpeechEngine> loadedTextOnly(std::shared_ptr<Engine> engine) {
    return loadedWith<Engine>(std::move(engine),
                              [](Engine& loaded, std::span<const float> samples, const std::optional<std::string>&) {
                                  return EngineTranscript{loaded.transcribe(samples), std::nullopt, std::nullopt};
                              });
}

}  // namespace dorive::speechengines
