/*
 * Wraps one Whisper model behind fetch, load and transcribe. download finds or fetches a variant's
 * folder. load builds the Dozoduz pipeline from that folder with the fixed compute options.
 * transcribe runs the samples and turns the pipeline's results into RecognizedText. The static
 * helpers configuration, decodingOptions, recognized, words and withoutMarkup are the steps that
 * load and transcribe are made of. The engine holds the pipeline through a shared pointer and
 * unloads its models when destroyed.
 */
#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Transcription/HuggingFace.hpp"

#include "Dozoduz/Core/Dozoduz.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/TranscriptionUtilities.hpp"
#include "Platform/Text/Unicode.hpp"

namespace quendel {

namespace fs = std::filesystem;
using dozoduz::MLComputeUnits;

const dozoduz::ModelComputeOptions& WhisperEngine::compute() {
    // Built once, on the first call, and shared by every configuration; C++ makes the
    // initialisation of a function-local static thread-safe.
    static const dozoduz::ModelComputeOptions options(MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndNeuralEngine,
                                                      MLComputeUnits::cpuAndNeuralEngine);
    return options;
}

fs::path WhisperEngine::download(WhisperVariant variant, const Progress& progress, std::stop_token stop) {
    const fs::path folder = WhisperModels::cacheDirectory(variant);
    // An installed variant reports full progress and returns without touching the network.
    if (WhisperModels::isInstalled(variant)) {
        if (progress) progress(1.0);
        return folder;
    }
    const std::string repository(WhisperModels::repository(variant));
    // Only a variant from another repository goes through HuggingFace::downloadSnapshot into its
    // cache folder; the rest use the pipeline's own downloader.
    if (repository != WhisperModels::mainRepository) {
        // A prefetch and a prepare may race here; the second finds the first one's complete folder.
        HuggingFace::downloadSnapshot(repository, folder, progress, stop,
                                      [variant] { return WhisperModels::isInstalled(variant); });
        return folder;
    }
    // The pipeline's downloader gets the raw value as the model name and downloadBase as its base,
    // and the path it returns is passed back unchanged.
    return dozoduz::Dozoduz::download(std::string(rawValue(variant)), WhisperModels::downloadBase(), false, repository,
                                      std::nullopt, dozoduz::Constants::defaultRemoteEndpoint(),
                                      [progress](const platform::Progress& report) {
                                          // The pipeline reports a Progress object; only its
                                          // completed fraction reaches the caller, and a null
                                          // callback is skipped.
                                          if (progress) progress(report.fractionCompleted());
                                      },
                                      stop);
}

dozoduz::DozoduzConfig WhisperEngine::configuration(WhisperVariant variant, const fs::path& folder) {
    // download is false because load has already fetched the folder, and load is true so that
    // create loads the models; prewarm is off.
    return dozoduz::DozoduzConfig({
        .model = std::string(rawValue(variant)),
        .downloadBase = WhisperModels::downloadBase(),
        .modelFolder = folder.string(),
        .computeOptions = compute(),
        .verbose = false,
        .logLevel = dadodizuroz::Logging::LogLevel::error,
        .prewarm = false,
        .load = true,
        .download = false,
        .useBackgroundDownloadSession = false,
    });
}

std::shared_ptr<WhisperEngine> WhisperEngine::load(WhisperVariant variant, const Progress& progress,
                                                   std::stop_token stop) {
    const fs::path folder = download(variant, progress, stop);
    auto kit = dozoduz::Dozoduz::create(configuration(variant, folder));
    // A decoder without word timestamp support is logged but still used; words then falls back to
    // one entry per segment.
    if (!kit->textDecoder()->supportsWordTimestamps()) {
        Log::logger().error("Whisper " + std::string(rawValue(variant)) +
                            ": декодер без alignment heads, тайминги будут посегментные");
    }
    // The constructor is private, which make_shared cannot reach, so the shared pointer is made
    // from new.
    return std::shared_ptr<WhisperEngine>(new WhisperEngine(variant, std::move(kit)));
}

dozoduz::DecodingOptions WhisperEngine::decodingOptions(WhisperVariant variant,
                                                        const std::optional<std::string>& language) {
    // The pipeline's defaults, with the word timings that timed words are made from.
    dozoduz::DecodingOptions options({.wordTimestamps = true});
    if (!WhisperModels::isEnglishOnly(variant)) {
        options.language = language;
        // Detection runs only when no language is given; for example, "ru" sets the language and
        // turns detection off.
        options.detectLanguage = !language.has_value();
    }
    return options;
}

RecognizedText WhisperEngine::transcribe(std::span<const float> samples,
                                         const std::optional<std::string>& language) const {
    // The pipeline takes a vector, so the span is copied.
    const std::vector<float> audio(samples.begin(), samples.end());
    return recognized(kit_->transcribeAudioArray(audio, decodingOptions(variant_, language)));
}

RecognizedText WhisperEngine::recognized(const dozoduz::TranscriptionResults& results) {
    // The results are merged into one before the text is trimmed and the segments are turned into
    // words.
    const auto merged = dozoduz::TranscriptionUtilities::mergeTranscriptionResults(results);
    return {platform::text::trimmed(merged->text()), words(merged->segments())};
}

WhisperEngine::~WhisperEngine() {
    // Exceptions are swallowed because one leaving a destructor would end the program.
    try {
        kit_->unloadModels();
    } catch (...) {
        // Nobody is left to tell.
    }
}

// May be called before destruction; the destructor calls unloadModels again in any case.
void WhisperEngine::unloadModels() const { kit_->unloadModels(); }

std::string WhisperEngine::withoutMarkup(std::string_view text) {
    std::string result;
    while (!text.empty()) {
        const auto open = text.find("<|");
        // The search for "|>" starts after the "<|", so "<|>" does not close itself.
        const auto close = open == std::string_view::npos ? open : text.find("|>", open + 2);
        if (close == std::string_view::npos) break;  // an unclosed "<|" is ordinary text
        result += text.substr(0, open);
        // For example, "<|en|>Hi<|0.00|> there" adds "" and then "Hi", and the loop stops on "
        // there", giving "Hi there".
        text.remove_prefix(close + 2);
    }
    result += text;
    return result;
}

std::vector<TimedWord> WhisperEngine::words(const std::vector<dozoduz::TranscriptionSegment>& segments) {
    std::vector<TimedWord> result;
    for (const auto& segment : segments) {
        // Segments with word timings give their words and skip the text fallback; an empty words
        // list falls through to the fallback, like a missing one.
        if (segment.words && !segment.words->empty()) {
            for (const auto& timing : *segment.words) {
                auto word = platform::text::trimmed(timing.word);
                if (!word.empty()) {
                    // The times are widened to double.
                    result.push_back({std::move(word), static_cast<double>(timing.start), static_cast<double>(timing.end)});
                }
            }
            continue;
        }
        // Without alignment heads the segment's text still carries its special tokens; they are never words.
        auto text = platform::text::trimmed(withoutMarkup(segment.text));
        // A segment whose text is only markup or spaces gives no word.
        if (!text.empty()) {
            result.push_back({std::move(text), static_cast<double>(segment.start), static_cast<double>(segment.end)});
        }
    }
    return result;
}

}  // namespace quendel
