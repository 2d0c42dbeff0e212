/*
 * Owns the LuxTts store and synthesizer as one pair guarded by mutex_. Callers take a copy of the
 * pair and run without the lock. initializeMutex_ serialises loading, and the pair is published
 * only after the store has loaded. Every synthesis path ends in synthesizeIds. Text goes through
 * the English front end to phonemes, phonemes go through the store's tokenizer to ids, and the
 * prompt audio is resampled before the synthesizer runs. cleanup() unloads the store and clears
 * the pair.
 */
#include "Dorive/TTS/LuxTtsManager.hpp"

#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsTokenizer.hpp"

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsManager"),
      directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

LuxTtsManager::~LuxTtsManager() = default;

// Initialises with no progress handler. A load error propagates, so no manager is returned.
std::shared_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                                                std::optional<MLComputeUnits> computeUnitsOverride,
                                                                std::stop_token stop) {
    auto manager = std::make_shared<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize({}, stop);
    return manager;
}

// Returns a copy, so callers keep the store and synthesizer alive even if cleanup() clears
// components_ meanwhile.
LuxTtsManager::Components LuxTtsManager::components() const {
    std::lock_guard lock(mutex_);
    return components_;
}

bool LuxTtsManager::isAvailable() const { return components().synthesizer != nullptr; }

void LuxTtsManager::initialize(const ProgressHandler& progressHandler, std::stop_token stop) {
    // Overlapping initialisations wait for each other instead of downloading and loading twice.
    std::lock_guard initializing(initializeMutex_);
    // Checked again under initializeMutex_, so a caller that waited on another's successful load
    // returns here.
    if (isAvailable()) return;
    // A fresh store each time. components_ is assigned only after loadIfNeeded returns, so a throw
    // leaves the manager unchanged.
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler, stop);
    auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        // Store and synthesizer are replaced together, so components() never sees one without the
        // other.
        components_ = {std::move(store), std::move(synthesizer)};
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

std::shared_ptr<LuxTtsModelStore> LuxTtsManager::requireStore() const {
    auto store = components().store;
    if (!store) throw LuxTtsError::notInitialized();
    return store;
}

// g2p_ has its own mutex and cleanup() never touches it. If the constructor throws, g2p_ stays
// null.
std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(g2pMutex_);
    // A failed build is not kept: the next call tries the resources again.
    if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                const std::string& promptText, float speed, std::uint64_t seed) {
    // An unloaded manager throws notInitialized here, before the front end is built or any text is
    // phonemised.
    requireStore();
    const auto g2p = englishG2p();
    return synthesizePhonemes(g2p->phonemize(text), promptAudio, g2p->phonemize(promptText), speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string& phonemes, const fs::path& promptAudio,
                                                        const std::string& promptPhonemes, float speed,
                                                        std::uint64_t seed) {
    // requireStore() throws notInitialized when no store is held.
    const auto tokenizer = requireStore()->tokenizer();
    const auto textIds = tokenizer->tokenIds(std::string_view(phonemes));
    const auto promptIds = tokenizer->tokenIds(std::string_view(promptPhonemes));
    return synthesizeIds(textIds, promptAudio, promptIds, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                        const fs::path& promptAudio,
                                                        const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                        std::uint64_t seed) {
    return synthesizeIds(tokenIds, promptAudio, promptTokenIds, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeIds(const std::vector<std::int64_t>& tokenIds, const fs::path& promptAudio,
                                                   const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                   std::uint64_t seed) const {
    const auto synthesizer = components().synthesizer;
    if (!synthesizer) throw LuxTtsError::notInitialized();
    std::vector<float> samples;
    try {
        // Resampled to melSampleRate, the prompt rate the synthesizer expects. Any load or decode
        // failure is rethrown as invalidPromptAudio.
        samples = AudioConverter(static_cast<double>(LuxTtsConstants::melSampleRate)).resampleAudioFile(promptAudio);
    } catch (const std::exception& failure) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + failure.what());
    }
    // The synthesizer takes prompt ids first and text ids second, the reverse of this method's
    // parameters.
    return synthesizer->synthesize(promptTokenIds, tokenIds, std::move(samples), speed, seed);
}

void LuxTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    // A synthesizer copied out earlier still refers to this store, which is now unloaded. Clearing
    // the pair makes isAvailable() false, and the next initialize() builds a new store.
    if (components_.store) components_.store->unload();
    components_ = {};
}

}  // namespace dorive
