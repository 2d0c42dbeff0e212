/*
 * Connects the GigaAM model to the application. download() fetches the repository snapshot unless
 * the variant is already installed. load() downloads, then opens the model through the SDK
 * manager; if opening throws, it wipes the folder, downloads again and opens once more.
 * transcribe() runs the manager on the samples. The SDK's GigaAMError exceptions are rethrown as
 * Failure, whose description picks a phrase in the interface language for each error kind.
 */
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Core/Transcription/HuggingFace.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Dorive/ASR/GigaAM/GigaAMManager.hpp"

namespace quendel {

namespace fs = std::filesystem;

namespace {

// Runs an SDK call, giving its GigaAM failure the interface language's words.
template <typename Fn>
auto inInterfaceLanguage(Fn&& fn) {
    // The return type is deduced from fn, so both the manager call and the transcript call pass
    // their results through unchanged.
    try {
        return fn();
    } catch (const dorive::GigaAMError& error) {
        throw GigaAMEngine::Failure(error);
    }
}

}  // namespace

std::string GigaAMEngine::Failure::localizedDescription() const {
    using Kind = dorive::GigaAMError::Kind;
    // Contract errors (inputs, outputs, logits, classes, logit type) share one outer phrase that
    // wraps a specific detail. Vocabulary, table and setup errors each have a phrase of their own.
    const auto contract = [](std::string detail) { return L(Phrase::errorGigaContract, detail); };
    switch (error_.kind()) {
        case Kind::inputs: return contract(L(Phrase::errorGigaInputs));
        case Kind::outputs: return contract(L(Phrase::errorGigaOutputs));
        case Kind::noLogits: return contract(L(Phrase::errorGigaNoLogits));
        case Kind::classes: return contract(L(Phrase::errorGigaClasses, error_.count()));
        case Kind::logitType: return contract(L(Phrase::errorGigaLogitType, error_.count()));
        case Kind::vocabulary: return L(Phrase::errorGigaVocabulary, error_.count());
        case Kind::table: return L(Phrase::errorGigaTable, error_.name(), error_.count(), error_.expected());
        case Kind::setup: return L(Phrase::errorGigaSetup, error_.count());
    }
    // Reached only for a kind that no case above handles; it falls back to the SDK's own
    // description.
    return error_.localizedDescription();
}

fs::path GigaAMEngine::download(GigaAMVariant variant, const Progress& progress, std::stop_token stop) {
    const fs::path folder = GigaAMFiles::cacheDirectory(variant);
    // Already installed: progress jumps straight to complete and nothing is downloaded.
    if (GigaAMFiles::isInstalled(variant)) {
        if (progress) progress(1.0);
        return folder;
    }
    // A prefetch and a prepare may both get here; the downloader lets one through at a time and the second
    // then finds the model in place instead of fetching it over the first one's files.
    HuggingFace::downloadSnapshot(std::string(GigaAMFiles::repository), folder, progress, stop,
                                  [variant] { return GigaAMFiles::isInstalled(variant); });
    return folder;
}

std::shared_ptr<GigaAMEngine> GigaAMEngine::load(GigaAMVariant variant, const Progress& progress,
                                                 std::stop_token stop) {
    // An exception from download() propagates to the caller; only a failure of open() leads to the
    // retry below.
    download(variant, progress, stop);
    try {
        return open(variant);
    } catch (const std::exception& error) {
        Log::logger().error("GigaAM: модель не открылась (" + describe(error) + "), скачиваю заново");
    }
    // Wiping the folder makes isInstalled false, so the next download fetches afresh instead of
    // returning the broken files at once. Errors while deleting are ignored.
    std::error_code ignored;
    fs::remove_all(GigaAMFiles::cacheDirectory(variant), ignored);
    download(variant, progress, stop);
    // A second failure to open is not caught and reaches the caller.
    return open(variant);
}

std::shared_ptr<GigaAMEngine> GigaAMEngine::open(GigaAMVariant variant) {
    using Step = dorive::GigaAMManager::Step;
    // The step callback only logs: the start of compilation, and the removal of the source package
    // afterwards.
    auto manager = inInterfaceLanguage([variant] {
        return dorive::GigaAMManager::open(GigaAMFiles::cacheDirectory(variant), [](Step step) {
            if (step == Step::compiling) Log::logger().info("GigaAM: компилирую модель");
            if (step == Step::packageRemoved) {
                Log::logger().info("GigaAM: исходный пакет удалён, освобождено около 440 МБ");
            }
        });
    });
    // Uses plain new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<GigaAMEngine>(new GigaAMEngine(variant, std::move(manager)));
}

RecognizedText GigaAMEngine::transcribe(std::span<const float> samples,
                                        const std::optional<std::string>& language) const {
    // A language other than Russian is logged as an error, but transcription still goes ahead; an
    // absent language passes silently.
    if (language && *language != "ru") {
        Log::logger().error("GigaAM знает только русский, а язык выбран " + *language);
    }
    auto transcript = inInterfaceLanguage([&] { return manager_->transcribe(samples); });
    // The word timings are converted from the SDK's type into TimedWord.
    return {std::move(transcript.text), timedWords(std::move(transcript.words))};
}

}  // namespace quendel
