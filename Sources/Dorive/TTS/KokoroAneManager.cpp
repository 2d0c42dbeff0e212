/*
 * Turns text or phoneme strings into Kokoro audio for one variant, on top of a model store. Text
 * first goes through phonemes: the English phonemizer built lazily from the vocabulary and
 * lexicon, the store's Mandarin front end, or an error for Japanese. runChain then encodes the
 * phonemes, picks a voice row and runs the synthesizer, and the byte-returning entry points wrap
 * that result as WAV. mutex_ guards the default voice, the English custom lexicon and the cached
 * phonemizer, while models, voices and the Mandarin lexicon live behind the store's own locks.
 */
#include "Dorive/TTS/KokoroAneManager.hpp"

#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Dorive/TTS/Shared/GrammarTextNormalizer.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/System/Host.hpp"

namespace dorive {

namespace chars = TextCharacters;

namespace {

const char* const japaneseHasNoFrontEnd =
    "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA.";

}  // namespace

// An injected store is used as given, in which case directory and computeUnits go unused.
// Otherwise a new store is built for this variant. Without a default voice, the variant's default
// is taken.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore)
    : logger_("KokoroAneManager"),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant)),
      variant_(variant),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : dorive::defaultVoice(variant)),
      englishLexiconCache_(std::make_shared<LexiconAssetCache>()) {}

void KokoroAneManager::initialize(const std::set<std::string>& preloadVoices, std::stop_token stop) {
    // The version check only logs a warning; initialization continues either way.
    const auto version = platform::host::operatingSystemVersionNumbers();
    if (version.majorVersion == 26 && (version.minorVersion == 4 || version.minorVersion == 5)) {
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS "
            "in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.");
    }
    // The store is loaded first, and the first error thrown stops all later steps, including the
    // voice preloads.
    store_->loadIfNeeded(stop);
    if (variant_ == KokoroAneVariant::english) {
        KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, stop);
        G2PModel::shared().ensureModelsAvailable();
        KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    }
    // Each preloaded voice is cached in the store under its exact name, fetched in the set's
    // sorted order.
    for (const auto& voice : preloadVoices) store_->voicePack(voice, stop);
}

// Reflects only the store's load state, not whether the English assets are present.
bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // Dropping the cached phonemizer makes the next English call rebuild it with the new lexicon.
    englishPhonemizer_.reset();
}

// Forwarded to the store, which also updates an already assembled Mandarin front end.
void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void KokoroAneManager::cleanup() {
    // The store is released first, then the phonemizer. The custom lexicons and the default voice
    // stay.
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

// The custom lexicon is copied under the lock and the build runs outside it. Two first callers may
// therefore each build a phonemizer, and the later assignment replaces the earlier one.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer(std::stop_token stop) {
    std::map<std::string, std::string> customLexicon;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        customLexicon = englishCustomLexicon_;
    }
    // A degraded phonemizer has empty word maps, so only the custom lexicon and punctuation apply
    // and every other word goes to the callback. Degraded results are never cached, so each later
    // call tries the full build again.
    const auto degraded = [&](std::set<std::string, std::less<>> punctuation) {
        return std::make_shared<const KokoroAneEnglishPhonemizer>(LexiconWordMap{}, LexiconWordMap{}, customLexicon,
                                                                  std::move(punctuation));
    };
    const auto unavailable = [&](const std::exception& error) {
        logger_.warning("English lexicon unavailable (" + std::string(error.what()) + "); using BART G2P only");
    };
    std::shared_ptr<const KokoroAneVocab> vocabulary;
    try {
        store_->loadIfNeeded(stop);
        vocabulary = store_->vocabulary();
    } catch (const std::exception& error) {
        unavailable(error);
        return degraded({});
    }
    // Punctuation is every vocabulary character that is not a letter, number or whitespace.
    // allowedTokens holds every vocabulary character and is handed to the lexicon cache.
    std::set<std::string, std::less<>> punctuation;
    std::set<std::string> allowedTokens;
    for (const auto& [character, id] : vocabulary->map) {
        allowedTokens.insert(character);
        if (!chars::isLetter(character) && !chars::isNumber(character) && !chars::isWhitespace(character)) {
            punctuation.insert(character);
        }
    }
    // A missing lexicon folder degrades without a warning. Errors thrown by this download call are
    // not caught here and reach the caller.
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    if (!folder) return degraded(punctuation);
    try {
        englishLexiconCache_->ensureLoaded(*folder, allowedTokens);
    } catch (const std::exception& error) {
        unavailable(error);
        return degraded(punctuation);
    }
    const auto lexicons = englishLexiconCache_->lexicons();
    auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(lexicons.word, lexicons.caseSensitive,
                                                                         customLexicon, std::move(punctuation));
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

std::string KokoroAneManager::phonemes(const std::string& text, std::stop_token stop) {
    switch (variant_) {
        case KokoroAneVariant::english: {
            const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
            const auto phonemizer = ensureEnglishPhonemizer(stop);
            // The callback phonemizes the words it is given with the shared G2P model.
            return phonemizer->phonemize(normalized, [](const std::string& word) { return G2PModel::shared().phonemize(word); });
        }
        case KokoroAneVariant::mandarin: {
            // The store is loaded first so that its repo folder exists before the Mandarin front
            // end is assembled.
            store_->loadIfNeeded(stop);
            const std::string normalized =
                GrammarTextNormalizer::normalize(text, GrammarTextNormalizer::Language::mandarin);
            // Without Han characters the text is taken to be phonemes already.
            if (!MandarinG2P::looksLikeHanzi(normalized)) return normalized;
            return store_->mandarinG2PPipeline(stop).phonemize(normalized);
        }
        // Japanese leaves the switch and reaches the error below, as would any other value.
        case KokoroAneVariant::japanese: break;
    }
    throw KokoroAneError::inputProcessingFailed(japaneseHasNoFrontEnd);
}

KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string& phonemes, const std::optional<std::string>& voice,
                                                    float speed, std::stop_token stop) {
    store_->loadIfNeeded(stop);
    const auto vocabulary = store_->vocabulary();
    std::string chosen;
    {
        std::lock_guard lock(mutex_);
        // The default voice is read under the lock so that a concurrent setDefaultVoice is seen
        // either whole or not at all.
        chosen = voice ? *voice : defaultVoice_;
    }
    const auto pack = store_->voicePack(chosen, stop);
    const auto ids = vocabulary->encode(phonemes);
    // The row is chosen by the phoneme string's character count, not by the id count. Example: a
    // string of 4 characters selects row 3.
    const auto style = pack->slice(static_cast<long long>(chars::characters(phonemes).size()));
    return KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_, stop);
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) const {
    try {
        // Any conversion error is rethrown as audioConversionFailed carrying its message.
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
    return wav(synthesizeDetailed(text, voice, speed, stop));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
    // runChain calls loadIfNeeded again, which returns at once once the store is loaded.
    return runChain(phonemes(text, stop), voice, speed, stop);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(const std::string& phonemeString,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   std::stop_token stop) {
    // Skips the text front end; the phoneme string goes straight to encoding.
    return wav(runChain(phonemeString, voice, speed, stop));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemeString,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, std::stop_token stop) {
    return runChain(phonemeString, voice, speed, stop);
}

}  // namespace dorive
