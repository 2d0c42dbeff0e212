/*
 * Owns the StyleTTS2 engine's parts and runs text, IPA or token ids through them to audio.
 * initialize fetches assets and builds the model store, phonemizer, mel extractor and synthesizer,
 * publishing them into components_ under mutex_. Every synthesis method first takes a copy of the
 * parts through components(), so a concurrent cleanup cannot free them mid-call. initializeMutex_
 * only serialises initialisations. Reference recordings are resampled to 24 kHz and turned into a
 * mel spectrogram that conditions the synthesizer.
 */
#include "Dorive/TTS/StyleTTS2Manager.hpp"

#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"
#include "Dorive/TTS/Shared/PhonemeChunker.hpp"
#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Dorive/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::shared_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits, std::stop_token stop) {
    // If initialize throws, the exception leaves this function and the new manager is released.
    auto manager = std::make_shared<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(stop);
    return manager;
}

StyleTTS2Manager::Components StyleTTS2Manager::components() const {
    // The copied shared_ptrs keep each part alive for the caller even if cleanup empties
    // components_ right afterwards.
    std::lock_guard lock(mutex_);
    return components_;
}

// The synthesizer is published last by initialize, so its presence means every step completed.
bool StyleTTS2Manager::isAvailable() const { return components().synthesizer != nullptr; }

void StyleTTS2Manager::initialize(std::stop_token stop) {
    // Overlapping initialisations wait for each other instead of downloading and loading twice.
    std::lock_guard initializing(initializeMutex_);
    // The check runs after taking the lock, so a call that waited for another initialisation
    // returns as soon as that one has finished.
    if (isAvailable()) return;
    logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                 "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded(stop);
    {
        // The store is published right away, so cleanup can unload it even if a later step of this
        // method throws.
        std::lock_guard lock(mutex_);
        components_.store = store;
    }
    // The shared G2P model reads only the default cache root, so its files go there whatever the directory.
    StyleTTS2ResourceDownloader::ensureG2PAssets({}, stop);
    // Failures here and in the G2P model propagate; only the lexicon parsing below is forgiven.
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    G2PModel::shared().ensureModelsAvailable();

    std::set<std::string> allowed;
    // The set holds every symbol of the token table, handed to the lexicon loader together with
    // the folder.
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowed);
        const auto lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word->size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive->size()) + " case-sensitive entries");
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(lexicons.word, lexicons.caseSensitive);
    } catch (const std::exception& failure) {
        logger_.warning(std::string("Lexicon cache load failed (") + failure.what() + "); falling back to G2P-only path");
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(LexiconWordMap{}, LexiconWordMap{});
    }
    {
        std::lock_guard lock(mutex_);
        components_.phonemizer = phonemizer;
    }
    // The mel front end uses a 2048-point FFT, a 1200-sample window, a 300-sample hop and 80 mel
    // bands. Log values are normalised with mean -4 and spread 4.
    auto melExtractor = std::make_shared<const StyleTTS2MelExtractor>(
        StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength, StyleTTS2Constants::melHopLength,
        StyleTTS2Constants::melNMels, StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
        StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        // Both parts appear in a single locked step, so no caller can see a synthesizer without
        // its mel extractor.
        components_.melExtractor = std::move(melExtractor);
        components_.synthesizer = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + computeUnitsLogName(computeUnits_) + ")");
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const {
    try {
        // Any decoding or resampling failure becomes unsupportedReferenceAudio, carrying the
        // original what() text.
        return AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate), false).resampleAudioFile(url);
    } catch (const std::exception& failure) {
        throw StyleTTS2Error::unsupportedReferenceAudio(failure.what());
    }
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::framedMel(const StyleTTS2MelExtractor& extractor,
                                                           const fs::path& url) const {
    auto computed = extractor.compute(loadReferenceAudio(url));
    // Only the file name, not the full path, goes into the message.
    if (computed.frames == 0) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return {std::move(computed.mel), computed.frames};
}

std::vector<float> StyleTTS2Manager::synthesizeEncoded(const std::vector<std::int32_t>& tokenIds,
                                                       const fs::path& referenceAudioURL, float alpha, float beta,
                                                       std::uint64_t noiseSeed) {
    const auto parts = components();
    // Both are checked, because cleanup may have emptied the parts since initialize ran.
    if (!parts.melExtractor || !parts.synthesizer) throw StyleTTS2Error::notInitialized();
    const auto reference = framedMel(*parts.melExtractor, referenceAudioURL);
    return parts.synthesizer->synthesize(tokenIds, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeText(const std::string& text, const fs::path& referenceAudioURL,
                                                    float alpha, float beta, std::uint64_t noiseSeed) {
    const auto phonemizer = components().phonemizer;
    if (!phonemizer) throw StyleTTS2Error::notInitialized();
    const std::string ipa = phonemizer->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(ipa, StyleTTS2Constants::maxPhonemeChunkChars);
    // With zero or one chunk, the whole IPA string is encoded as one sequence and the mel is
    // computed inside synthesizeEncoded. Each chunk holds at most 255 characters, and the pad
    // brings it to at most 256, the largest bucket.
    if (chunks.size() < 2) {
        return synthesizeEncoded(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
    }
    const auto melExtractor = components().melExtractor;
    if (!melExtractor) throw StyleTTS2Error::notInitialized();
    // One reading of the recording serves every chunk.
    const auto reference = framedMel(*melExtractor, referenceAudioURL);
    std::vector<float> samples;
    for (const auto& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // The synthesizer is fetched again for each chunk. If cleanup runs mid-loop, the next
        // chunk throws and the samples gathered so far are discarded.
        const auto synthesizer = components().synthesizer;
        if (!synthesizer) throw StyleTTS2Error::notInitialized();
        // Every chunk uses the same seed, and its audio is appended directly after the previous
        // chunk's, with no silence between them.
        const auto audio = synthesizer->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(const std::string& ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // There is no chunking here; the pad plus more than 255 characters exceeds every bucket.
    return synthesizeEncoded(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const fs::path& referenceAudioURL, float alpha, float beta,
                                                        std::uint64_t noiseSeed) {
    return synthesizeEncoded(tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const std::vector<float>& referenceMel, int referenceMelFrames,
                                                        float alpha, float beta, std::uint64_t noiseSeed) {
    // The caller's mel and frame count go straight through; unlike framedMel, a zero-frame mel is
    // not rejected here.
    const auto synthesizer = components().synthesizer;
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& from) {
    const auto melExtractor = components().melExtractor;
    if (!melExtractor) throw StyleTTS2Error::notInitialized();
    // A zero-frame result is returned as is; the rejection happens later, only in paths that use
    // framedMel.
    auto computed = melExtractor->compute(loadReferenceAudio(from));
    return {std::move(computed.mel), computed.frames};
}

void StyleTTS2Manager::cleanup() {
    Components dropped;
    {
        std::lock_guard lock(mutex_);
        // The parts are taken out under the lock and the store is unloaded after the lock is
        // released, so components() callers are not blocked during the unload.
        dropped = std::move(components_);
        components_ = {};
    }
    if (dropped.store) dropped.store->unload();
}

}  // namespace dorive
