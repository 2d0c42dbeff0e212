/*
 * Owns the Inflect engine's loaded parts and drives text or IPA through them. initialize,
 * serialised by initializeMutex_, builds a model store and a synthesizer and publishes them in
 * components_ under mutex_. It then loads the English front end, attaching it only if the store
 * was not replaced meanwhile. synthesize phonemizes text and hands the result to synthesizeIpa,
 * which chunks the phonemes, synthesizes each chunk with seed noiseSeed plus the chunk index, and
 * joins the chunks with punctuation-chosen silences. cleanup unloads the store and empties
 * components_, and later calls see this through components().
 */
#include "Dorive/TTS/InflectManager.hpp"

#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/Inflect/InflectConstants.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"
#include "Dorive/TTS/Inflect/InflectSymbols.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectModelStore.hpp"
#include "Dorive/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"
#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Dorive/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/Unicode.hpp"

#include <set>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed)
    : logger_("InflectManager"),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed) {}

InflectManager::~InflectManager() = default;

// Any error from initialize propagates, so no manager is returned on failure.
std::shared_ptr<InflectManager> InflectManager::downloadAndCreate(InflectVariant variant, std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits, std::stop_token stop) {
    auto manager = std::make_shared<InflectManager>(variant, std::move(directory), computeUnits,
                                                    InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    manager->initialize(stop);
    return manager;
}

InflectManager::Components InflectManager::components() const {
    // Callers get a copy of all three pointers taken under one lock and then use them outside it.
    std::lock_guard lock(mutex_);
    return components_;
}

bool InflectManager::isAvailable() const { return components().synthesizer != nullptr; }

// The steps are: fetch the G2P assets and the lexicon, make the shared G2P model available, then
// load the lexicon cache with every Inflect symbol, each as a one-scalar string, in the allowed
// set.
std::shared_ptr<const StyleTTS2Phonemizer> InflectManager::loadFrontEnd(std::stop_token stop) const {
    // The shared G2P model reads only the default cache root, so its files go there whatever the directory.
    StyleTTS2ResourceDownloader::ensureG2PAssets({}, stop);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    G2PModel::shared().ensureModelsAvailable();
    std::set<std::string> allowed;
    for (const char32_t scalar : InflectSymbols::symbols()) allowed.insert(platform::text::fromCodePoints({scalar}));
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFolder, allowed);
    const auto lexicons = cache.lexicons();
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " +
                 std::to_string(lexicons.word->size()) + " entries, compute " + computeUnitsLogName(computeUnits_));
    return std::make_shared<const StyleTTS2Phonemizer>(lexicons.word, lexicons.caseSensitive);
}

void InflectManager::initialize(std::stop_token stop) {
    // Overlapping initialisations wait for each other instead of downloading and loading twice.
    std::lock_guard initializing(initializeMutex_);
    // A later initialize returns here once the synthesizer exists, even if the front end failed
    // earlier.
    if (isAvailable()) return;
    auto store = std::make_shared<InflectModelStore>(variant_, directory_, computeUnits_);
    // If this throws, nothing has been published yet.
    store->loadIfNeeded(stop);
    auto synthesizer = std::make_shared<const InflectSynthesizer>(store, variant_);
    {
        // The models are published before the front end loads, so phoneme input works even if the
        // front end fails.
        std::lock_guard lock(mutex_);
        components_.store = store;
        components_.synthesizer = synthesizer;
    }
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        phonemizer = loadFrontEnd(stop);
    } catch (const platform::CancellationError&) {
        // Cancellation is rethrown, leaving the store and synthesizer published without a
        // phonemizer.
        throw;
    } catch (const std::exception& failure) {
        // what() is read once: a localised error's text pointer lasts only until its next what().
        const std::string detail = failure.what();
        logger_.warning("English frontend load failed (" + detail +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + detail);
        // A phonemizer with empty lexicons is attached, so synthesize() still finds one instead of
        // throwing notInitialized.
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(LexiconWordMap{}, LexiconWordMap{});
    }
    std::lock_guard lock(mutex_);
    // A cleanup() that ran meanwhile wins: the front end is not attached to a dropped store.
    if (components_.store == store) components_.phonemizer = std::move(phonemizer);
}

// At 24000 Hz, '?' is 280 ms, '.' is 220 ms, ',' is 90 ms and the default is 80 ms. An empty or
// whitespace-only chunk gets the default.
std::size_t InflectManager::pauseSamples(const std::string& afterChunk) {
    const auto last = afterChunk.find_last_not_of(" \t");
    if (last == std::string::npos) return 1920;
    switch (afterChunk[last]) {
        case '?': return 6720;
        case '!': return 5760;
        case '.': return 5280;
        case ';': return 3840;
        case ':': return 3120;
        case ',': return 2160;
        default: return 1920;
    }
}

std::vector<float> InflectManager::synthesize(const std::string& text, std::uint64_t noiseSeed) {
    const auto phonemizer = components().phonemizer;
    if (!phonemizer) throw InflectError::notInitialized();
    std::string ipa;
    try {
        ipa = phonemizer->phonemize(text);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        // Phonemizer failures other than cancellation become phonemizationFailed with the original
        // message.
        throw InflectError::phonemizationFailed(failure.what());
    }
    return synthesizeIpa(ipa, noiseSeed);
}

std::vector<float> InflectManager::synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed) {
    // This early check fails fast before chunking; each chunk checks again below.
    if (!components().synthesizer) throw InflectError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, InflectConstants::maxPhonemeChunkChars);
    if (chunks.empty()) throw InflectError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto tokens = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[i]));
        // A chunk of at most one token is skipped. The pause before the next chunk still uses this
        // chunk's punctuation.
        if (tokens.size() <= 1) continue;
        if (i > 0) output.insert(output.end(), pauseSamples(chunks[i - 1]), 0.0f);
        // Each chunk reads the synthesizer afresh, so a cleanup() meanwhile ends the call cleanly.
        const auto synthesizer = components().synthesizer;
        if (!synthesizer) throw InflectError::notInitialized();
        // The seed offset is the chunk index, skipped chunks included, so the same input and seed
        // reproduce the same audio.
        const auto audio = synthesizer->synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
        output.insert(output.end(), audio.begin(), audio.end());
    }
    // This is reached when every chunk was skipped.
    if (output.empty()) throw InflectError::inputProcessingFailed("synthesis produced no audio");
    return output;
}

void InflectManager::cleanup() {
    std::lock_guard lock(mutex_);
    // The store's models are dropped for any holder of the store, so an in-flight chunk fails in
    // the store rather than using freed models.
    if (components_.store) components_.store->unload();
    components_ = {};
}

}  // namespace dorive
