#pragma once

#include "Quendel/Core/Transcription/RecognizedText.hpp"
#include "Quendel/Core/Transcription/WhisperVariant.hpp"

#include "Dozoduz/Core/Configurations/DozoduzConfig.hpp"
#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dozoduz {
class Dozoduz;
}

namespace quendel {

// Runs one Whisper variant through the Whisper pipeline: fetches its folder, loads the pipeline with fixed
// compute units, and turns the pipeline's segments and word timings into timed words. Immutable once loaded;
// the transcriber calls it one operation at a time.
class WhisperEngine {
public:
    using Progress = std::function<void(double fraction)>;

    // Mel model on CPU and GPU, encoder and decoder on CPU and Neural Engine.
    static const dozoduz::ModelComputeOptions& compute();

    // The variant's folder: at once (progress 1.0) when installed, otherwise fetched (the Russian fine-tune
    // through the application's downloader, the others through the Whisper package's hub client).
    static std::filesystem::path download(WhisperVariant variant, const Progress& progress, std::stop_token stop = {});
    // Downloads, then builds and loads the pipeline from the folder; the pipeline's errors pass unchanged.
    static std::shared_ptr<WhisperEngine> load(WhisperVariant variant, const Progress& progress,
                                               std::stop_token stop = {});

    // 16 kHz mono samples to text and timed words; `language` is a two-letter code or none (detect).
    RecognizedText transcribe(std::span<const float> samples, const std::optional<std::string>& language) const;

    // Releases the pipeline's models, as the engine does when it goes.
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;
    void unloadModels() const;

    WhisperVariant variant() const { return variant_; }
    const std::shared_ptr<dozoduz::Dozoduz>& pipeline() const { return kit_; }

    // The steps of a load and a transcription, open for tests.
    static dozoduz::DozoduzConfig configuration(WhisperVariant variant, const std::filesystem::path& folder);
    // English-only variants never get a language and never detect one.
    static dozoduz::DecodingOptions decodingOptions(WhisperVariant variant, const std::optional<std::string>& language);
    // The pipeline's results as one text, trimmed, and its words.
    static RecognizedText recognized(const dozoduz::TranscriptionResults& results);
    // One word per timed entry; a segment without timings gives one word for its whole text, without the
    // "<|...|>" markup of special tokens. Blank words are skipped.
    static std::vector<TimedWord> words(const std::vector<dozoduz::TranscriptionSegment>& segments);
    // The text without any "<|...|>" markup.
    static std::string withoutMarkup(std::string_view text);

private:
    WhisperEngine(WhisperVariant variant, std::shared_ptr<dozoduz::Dozoduz> kit)
        : variant_(variant), kit_(std::move(kit)) {}

    WhisperVariant variant_;
    std::shared_ptr<dozoduz::Dozoduz> kit_;
};

}  // namespace quendel
