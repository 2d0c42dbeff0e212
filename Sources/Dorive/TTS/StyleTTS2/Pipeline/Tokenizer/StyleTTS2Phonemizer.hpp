#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

class G2PModel;

// English text to one line of IPA phonemes, word by word, for the StyleTTS2 and Inflect engines. Each word
// is tried in turn as a forced letter-by-letter spelling ("AI", "US"), in the two lexicons, as a short
// capitalised initialism spelled by its letter names, and by the shared grapheme-to-phoneme model; a word
// none of them resolves is passed through as its letters. The five diphthong shorthands of lexicon and model
// entries ("A", "I", "O", "W", "Y") are written out in full. Words and punctuation marks are separated by
// single spaces. A value: copies share the immutable lexicons and the G2P model.
class StyleTTS2Phonemizer {
public:
    // With empty lexicons every word that is not punctuation goes to the model.
    StyleTTS2Phonemizer(LexiconWordMap wordToPhonemes, LexiconWordMap caseSensitiveWordToPhonemes);
    // The maps a lexicon cache hands out, shared rather than copied; the G2P model to fall back on (the
    // process-wide one unless another is given).
    StyleTTS2Phonemizer(std::shared_ptr<const LexiconWordMap> wordToPhonemes,
                        std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes, G2PModel* g2p = nullptr);

    // The phonemes of the text; the empty string for a text of nothing but white space. Throws
    // StyleTTS2Error::phonemizationFailed when no word was resolved; the model's failures are logged and
    // the word's letters used instead.
    std::string phonemize(std::string_view text) const;
    // The phonemes as StyleTTS2 token ids, the pad first.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // The shorthand characters and their full IPA.
    static const std::map<std::string, std::string, std::less<>>& misakiShorthand();
    // The text with every shorthand character written out.
    static std::string expandMisakiShorthand(std::string_view text);

    const LexiconWordMap& wordToPhonemes() const { return *wordToPhonemes_; }
    const LexiconWordMap& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }

private:
    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

    AppLogger logger_;
    std::shared_ptr<const LexiconWordMap> wordToPhonemes_;
    std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes_;
    G2PModel* g2p_;
};

}  // namespace dorive
