// The Mandarin front end of a mandarin Kokoro store: assembly from the variant folder's assets and the
// caller's custom lexicon.

#include "Dorive/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dorive {

namespace fs = std::filesystem;
namespace constants = KokoroAneConstants;

// The cache is checked first, before the variant and folder checks, and again under
// mandarinMutex_, so once assembled a call only takes stateMutex_. The folder comes from
// repoDirectory(), which is empty until the store has been loaded.
MandarinG2P KokoroAneModelStore::mandarinG2PPipeline(std::stop_token stop) {
    const auto cached = [&]() -> std::optional<MandarinG2P> {
        std::lock_guard lock(stateMutex_);
        return mandarinG2P_;
    };
    if (auto pipeline = cached()) return *pipeline;
    if (variant_ != KokoroAneVariant::mandarin) {
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    const auto folder = repoDirectory();
    if (!folder) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");

    // One assembly at a time: a caller that waited finds the pipeline the one before it built.
    std::lock_guard assembling(mandarinMutex_);
    if (auto pipeline = cached()) return *pipeline;

    // The pinyin dictionaries are required, so a download, read or parse error leaves the function
    // before anything is cached, and the next call starts the assembly again.
    const fs::path pinyinFolder = KokoroAneResourceDownloader::ensureMandarinG2P(*folder, {}, stop);
    auto dict = std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
        pinyinFolder / constants::g2pPinyinSingleFile, pinyinFolder / constants::g2pPinyinPhrasesFile));

    std::optional<MandarinJiebaHmm> jiebaHmm;
    // Only parse failures of the tables are caught and logged, and segmentation then runs without
    // the HMM. A folder that comes back empty turns the HMM off without a message, while an error
    // thrown by the download call itself reaches the caller.
    if (const auto jiebaFolder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(*folder, stop)) {
        try {
            auto tables = MandarinJiebaHmmTables::load(*jiebaFolder);
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
            jiebaHmm.emplace(std::move(tables));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }

    // A null result means the pipeline is built without g2pW and runs from the dictionaries alone.
    auto g2pw = loadG2pwIfAvailable(*folder, stop);
    MandarinG2P pipeline(dict, jiebaHmm, g2pw);
    {
        // The lexicon of this moment, so that one set while assembling is not lost.
        std::lock_guard lock(stateMutex_);
        // The lexicon is applied under the same lock that setMandarinCustomLexicon takes. A
        // lexicon set before this point is picked up here, and one set after it updates the cached
        // pipeline, so none is lost.
        pipeline.setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = pipeline;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases().size()) +
                 ", singles=" + std::to_string(dict->singles().size()) + ", jieba=" + (jiebaHmm ? "true" : "false") +
                 ", g2pw=" + (g2pw ? "on" : "off") + ")");
    return pipeline;
}

std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                            std::stop_token stop) {
    // An empty folder returns null without logging. Errors from this download call sit outside the
    // try below, so they propagate to the caller.
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, stop);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / constants::g2pwVocabFile);
        const std::string catalogText = platform::files::readText(*folder / constants::g2pwPolyphonicCharsFile);
        // The UTF-8 check runs before the catalog is parsed, so invalid bytes surface as a
        // FileError and reach the dict-only fallback below.
        if (!platform::text::isValidUtf8(catalogText)) {
            throw platform::files::FileError("decode as UTF-8", *folder / constants::g2pwPolyphonicCharsFile,
                                             "the file is not valid UTF-8");
        }
        MandarinPolyphoneCatalog catalog(catalogText);
        platform::ml::MLModelConfiguration configuration;
        // The g2pW model is pinned to CPU and neural engine, independent of the store's
        // computeUnits_.
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = platform::ml::MLModel::load(*folder / constants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   MandarinBertTokenizer::defaultMaxLength);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// The lock is shared with the final step of assembly, so the stored lexicon and the cached
// pipeline's lexicon never disagree once this returns.
void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(stateMutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

// Returns a copy taken under the lock.
MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    std::lock_guard lock(stateMutex_);
    return mandarinCustomLexicon_;
}

}  // namespace dorive
