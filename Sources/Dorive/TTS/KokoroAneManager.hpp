#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The Kokoro engine for one language variant: text (or phonemes) in, 24 kHz mono WAV data or the detailed
// result out. English text is normalised, phonemized from the lexicon and the custom lexicon, with the
// shared English G2P model for other words; Mandarin text goes through the text normalisation engine and
// the Mandarin front end (text without Han characters is taken as phonemes); the Japanese variant takes
// phonemes only. Any thread may call; the pipeline runs outside the manager's lock, so calls may overlap.
class KokoroAneManager {
public:
    explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr);

    // Loads the models, for English also the shared G2P assets and the lexicon file, and the named voices.
    void initialize(const std::set<std::string>& preloadVoices = {}, std::stop_token stop = {});
    // The store holds all seven models and the vocabulary.
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    // Replaces the caller's Mandarin pronunciations, for a front end already built and any built later.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // Replaces the caller's English pronunciations (word to a finished phoneme string).
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    // Releases the store's assets and the cached phonemizer; the manager reloads on its next call.
    void cleanup();

    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    // The variant's text front end alone. Throws KokoroAneError::inputProcessingFailed on the Japanese
    // variant, which has none.
    std::string phonemes(const std::string& text, std::stop_token stop = {});
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            std::stop_token stop = {});

    KokoroAneVariant variant() const { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }

private:
    KokoroAneSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& voice, float speed,
                                      std::stop_token stop);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(std::stop_token stop);
    std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result) const;

    AppLogger logger_;
    std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string> englishCustomLexicon_;
    std::shared_ptr<LexiconAssetCache> englishLexiconCache_;
};

}  // namespace dorive
