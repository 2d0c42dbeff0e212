/*
 * Loads and holds the seven Kokoro model stages, the vocabulary and the voice packs for one
 * variant. loadIfNeeded must run first: it fetches the model folder, loads every stage with its
 * configured compute units, reads vocab.json and then loads the variant's default voice. Until
 * then, model, vocabulary and voicePack throw modelNotLoaded. stateMutex_ guards the shared maps
 * and pointers and is held only briefly. loadMutex_ and voiceMutex_ keep slow loads and downloads
 * to one at a time without blocking readers.
 */
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "Dorive/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>

namespace dorive {

namespace fs = std::filesystem;

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant)
    : logger_("KokoroAneModelStore"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant) {}

void KokoroAneModelStore::loadIfNeeded(std::stop_token stop) {
    // Held for the whole load, so two callers never load the models twice; the second caller waits
    // and then returns at the check below.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // A non-empty map means an earlier call published everything, because the stages are
        // published together below.
        if (!models_.empty()) return;
    }
    // Runs without stateMutex_, so the download does not block readers of state that is already
    // loaded.
    const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    // Stages load into this local map and are published only after every stage and the vocabulary
    // have succeeded. If any of them throws, models_ stays empty and the next call starts over.
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::MLModel>> loaded;
    for (KokoroAneStage stage : KokoroAneStages::allCases()) {
        const std::string name = bundleName(stage);
        const fs::path bundle = folder / name;
        std::error_code error;
        // The error_code overload turns a failed check into a missing bundle, reported as
        // modelNotLoaded instead of a filesystem exception.
        if (!fs::exists(bundle, error)) throw KokoroAneError::modelNotLoaded(name);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.units(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto began = std::chrono::steady_clock::now();
        loaded[stage] = platform::ml::MLModel::load(bundle, configuration);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        logger_.info("  loaded " + name + " in " + platform::format("%.0f", milliseconds) + " ms");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("All 7 KokoroAne models loaded in " + platform::format("%.2f", seconds) + "s");
    auto vocabulary = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
    logger_.info("Loaded vocab (" + std::to_string(vocabulary->map.size()) + " entries)");
    {
        std::lock_guard lock(stateMutex_);
        models_ = std::move(loaded);
        vocab_ = std::move(vocabulary);
        repoDirectory_ = folder;
    }
    // Runs after publishing, so the models stay loaded even if the default voice fails, and a
    // later loadIfNeeded returns early without loading it again. voicePack takes voiceMutex_ while
    // loadMutex_ is held, and stateMutex_ is never held while either of the others is being taken.
    voicePack(defaultVoice(variant_), stop);
}

std::shared_ptr<platform::ml::MLModel> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(stateMutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw KokoroAneError::modelNotLoaded(bundleName(stage));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(stateMutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string& voice, std::stop_token stop) {
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(stateMutex_);
        // Fast path: a cached pack is returned without taking voiceMutex_.
        if (const auto found = voicePacks_.find(voice); found != voicePacks_.end()) return found->second;
        folder = repoDirectory_;
    }
    if (!folder) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
    // Only one voice is fetched at a time, whichever voice it is; the download uses the folder
    // read above.
    std::lock_guard fetching(voiceMutex_);
    {
        // A caller that waited may find the voice loaded by the one before it.
        std::lock_guard lock(stateMutex_);
        if (const auto found = voicePacks_.find(voice); found != voicePacks_.end()) return found->second;
    }
    const fs::path file = KokoroAneResourceDownloader::ensureVoicePack(voice, *folder, variant_, stop);
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    {
        std::lock_guard lock(stateMutex_);
        // Cached by name, so later requests share this pack.
        voicePacks_[voice] = pack;
    }
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    // Requires every stage and the vocabulary; voice packs are not counted.
    return models_.size() == KokoroAneStages::allCases().size() && vocab_ != nullptr;
}

// After this, model and vocabulary throw and isLoaded is false. Because models_ is empty, the next
// loadIfNeeded loads everything again.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(stateMutex_);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
}

// Empty until a load has published its folder, and empty again after cleanup.
std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard lock(stateMutex_);
    return repoDirectory_;
}

}  // namespace dorive
