#pragma once

#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// English text (numbers already spelled out) to the space-separated phoneme string of the Kokoro models:
// each word from the caller's custom lexicon, the letter names of initialisms, the two lexicon maps,
// letter-by-letter acronyms, hyphenated compounds, else the fallback; allowed punctuation sticks to the
// word before it. Immutable; any thread may use it.
class KokoroAneEnglishPhonemizer {
public:
    // A word to its phoneme tokens, or none.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    KokoroAneEnglishPhonemizer(std::shared_ptr<const LexiconWordMap> wordToPhonemes,
                               std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes,
                               std::map<std::string, std::string> customLexicon,
                               std::set<std::string, std::less<>> allowedPunctuation);
    KokoroAneEnglishPhonemizer(LexiconWordMap wordToPhonemes, LexiconWordMap caseSensitiveWordToPhonemes,
                               std::map<std::string, std::string> customLexicon,
                               std::set<std::string, std::less<>> allowedPunctuation);

    // Throws KokoroAneError::inputProcessingFailed for blank input or input that yields no phoneme, and
    // whatever the fallback throws.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    // ’ ‘ and U+02BC as "'".
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, numbers, "-", inner and known leading apostrophes) and single other characters;
    // whitespace is dropped.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, keeping only letters, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);

private:
    std::optional<std::string> resolveWord(const std::string& word, const Fallback& fallback) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, const Fallback& fallback) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

    std::shared_ptr<const LexiconWordMap> wordToPhonemes_;
    std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes_;
    std::map<std::string, std::string> customLexicon_;
    std::set<std::string, std::less<>> allowedPunctuation_;
};

}  // namespace dorive
