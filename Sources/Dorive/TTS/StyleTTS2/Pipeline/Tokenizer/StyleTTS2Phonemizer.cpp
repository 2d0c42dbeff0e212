/*
 * Turns text into a space-separated phoneme string, and from there into token ids. phonemize trims
 * and normalizes the input and splits it into word and punctuation tokens. Punctuation passes
 * through; a word is tried as a listed initialism spelled by letter names, then in the lexicons,
 * then as a short capital initialism, then by the G2P model, and else kept as its graphemes.
 * Lexicon and G2P phonemes get the single-letter shorthand expanded. Null lexicons or G2P given to
 * the constructor are replaced, so members are never null.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include "Dorive/TTS/G2P/G2PModel.hpp"
#include "Dorive/TTS/Shared/EnglishInitialisms.hpp"
#include "Dorive/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Text/Unicode.hpp"

#include <set>

namespace dorive {

namespace chars = TextCharacters;
namespace text = platform::text;

namespace {

// Cap, in characters, on how much of the input a phonemizationFailed message quotes.
constexpr std::size_t failureQuoteCharacters = 40;

// Built once from the cleaner's punctuation set; a function-local static is initialized once even
// when first calls run concurrently.
const std::set<std::string, std::less<>>& punctuationCharacters() {
    static const auto set = [] {
        const auto all = chars::characters(StyleTTS2TextCleaner::punctuation);
        return std::set<std::string, std::less<>>(all.begin(), all.end());
    }();
    return set;
}

// An empty token would count as punctuation; phonemize skips empty tokens before asking.
bool isPunctuationOnly(const std::string& token) {
    for (const auto& character : chars::characters(token)) {
        if (!punctuationCharacters().contains(character)) return false;
    }
    return true;
}

// Two to five ASCII capitals: an initialism read by its letter names.
bool isShortInitialism(const std::string& token) {
    // Length is counted in bytes, which equals letters here because only ASCII capitals pass:
    // "NASA" qualifies, "Nasa" and "ABCDEF" do not.
    if (token.size() < 2 || token.size() > 5) return false;
    for (char c : token) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(LexiconWordMap wordToPhonemes, LexiconWordMap caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(std::make_shared<const LexiconWordMap>(std::move(wordToPhonemes)),
                          std::make_shared<const LexiconWordMap>(std::move(caseSensitiveWordToPhonemes))) {}

// Null maps become empty maps and a null G2P becomes the shared model, so later code dereferences
// all three without checks.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const LexiconWordMap> wordToPhonemes,
                                         std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes,
                                         G2PModel* g2p)
    : logger_("StyleTTS2Phonemizer"),
      wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const LexiconWordMap>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const LexiconWordMap>()),
      g2p_(g2p ? g2p : &G2PModel::shared()) {}

const std::map<std::string, std::string, std::less<>>& StyleTTS2Phonemizer::misakiShorthand() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"A", "e\u026A"}, {"I", "a\u026A"}, {"O", "o\u028A"}, {"W", "a\u028A"}, {"Y", "\u0254\u026A"}};
    return table;
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view input) {
    std::string expanded;
    expanded.reserve(input.size() * 2);
    // Each character found in the shorthand table is replaced by its expansion and every other
    // character is copied; the reserve is only a size hint.
    for (const auto& character : chars::characters(input)) {
        const auto found = misakiShorthand().find(character);
        expanded += found != misakiShorthand().end() ? found->second : character;
    }
    return expanded;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input) const {
    const std::string trimmed = text::trimmed(input);
    // Blank input yields an empty string without throwing.
    if (trimmed.empty()) return {};
    const auto tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmed));

    std::vector<std::string> output;
    output.reserve(tokens.size());
    int lexiconHits = 0;
    int g2pHits = 0;
    // Punctuation or any word resolved by lexicon, letter names or G2P sets resolved; grapheme
    // fallbacks do not. Input made only of unresolvable words therefore throws below, while one
    // punctuation mark is enough to pass.
    bool resolved = false;
    const auto take = [&](std::string phonemes, int& counter) {
        output.push_back(std::move(phonemes));
        ++counter;
        resolved = true;
    };
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        if (isPunctuationOnly(token)) {
            output.push_back(token);
            resolved = true;
            continue;
        }
        // Listed initialisms are spelled before the lexicon is consulted; if a letter lacks a
        // case-sensitive entry, the token falls through to the normal lookup.
        if (EnglishInitialisms::letterNameOverrides.contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                take(std::move(*spelled), lexiconHits);
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        if (const auto* entry = lookupLexicon(token)) {
            take(expandMisakiShorthand(chars::joined(*entry, "")), lexiconHits);
            continue;
        }
        // Short all-capital tokens are spelled only after a lexicon miss, so a lexicon entry for
        // the word wins.
        if (isShortInitialism(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                take(std::move(*spelled), lexiconHits);
                continue;
            }
        }
        // An empty or absent G2P result and a thrown std::exception both fall back to passing the
        // token's graphemes through unchanged.
        try {
            const auto predicted = g2p_->phonemize(token);
            if (predicted && !predicted->empty()) {
                take(expandMisakiShorthand(chars::joined(*predicted, "")), g2pHits);
                continue;
            }
            logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
        } catch (const std::exception& failure) {
            logger_.warning("G2P failed for '" + token + "': " + failure.what() + "; passing graphemes");
        }
        output.push_back(token);
    }
    // The hit summary is logged only when the main lexicon has entries.
    if (!wordToPhonemes_->empty()) {
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
    }
    if (!resolved) {
        auto quoted = chars::characters(input);
        // The quote is cut by characters rather than bytes.
        if (quoted.size() > failureQuoteCharacters) quoted.resize(failureQuoteCharacters);
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  chars::joined(quoted, "") + "')");
    }
    return chars::joined(output, " ");
}

// Phonemization errors surface before the cleaner encodes anything.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view input) const {
    return StyleTTS2TextCleaner::encode(phonemize(input), true);
}

// Whitespace ends a word. Letters, numbers, apostrophes and hyphens extend it, and any other
// character ends the word and becomes its own token: "don't-stop, now!" gives "don't-stop", ",",
// "now", "!".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view input) {
    std::vector<std::string> tokens;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty()) tokens.push_back(std::move(word));
        word.clear();
    };
    for (auto& character : chars::characters(input)) {
        if (chars::isWhitespace(character)) {
            endWord();
        } else if (chars::isAlphabetic(character) || chars::isNumber(character) || character == "'" || character == "-") {
            word += character;
        } else {
            endWord();
            tokens.push_back(std::move(character));
        }
    }
    endWord();
    return tokens;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::vector<char32_t> kept;
    // Lowercases, then keeps letters, marks, decimal digits and apostrophes; hyphens and other
    // symbols are dropped, so "Rock-n-Roll" becomes "rocknroll".
    for (char32_t scalar : text::codePoints(text::lowercased(word))) {
        if (text::isLetter(scalar) || text::isMark(scalar) ||
            text::generalCategory(scalar) == text::GeneralCategory::decimalNumber || scalar == U'\'') {
            kept.push_back(scalar);
        }
    }
    return text::fromCodePoints(kept);
}

const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    // An entry without tokens counts as absent.
    const auto entry = [](const LexiconWordMap& lexicon, const std::string& key) -> const std::vector<std::string>* {
        const auto found = lexicon.find(key);
        return found != lexicon.end() && !found->second.empty() ? &found->second : nullptr;
    };
    // Lookup order: the exact token in the case-sensitive map, then its normalized key in the
    // case-sensitive map, then the key in the main map. A token whose key is empty, such as "--",
    // finds nothing.
    if (const auto* exact = entry(*caseSensitiveWordToPhonemes_, word)) return exact;
    const std::string key = normalizeKey(word);
    if (key.empty()) return nullptr;
    if (const auto* folded = entry(*caseSensitiveWordToPhonemes_, key)) return folded;
    return entry(*wordToPhonemes_, key);
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    std::vector<std::string> letters;
    // Each character needs a non-empty case-sensitive entry, and one missing letter abandons the
    // whole spelling. An empty word also yields nullopt.
    for (const auto& character : chars::characters(word)) {
        if (caseSensitiveWordToPhonemes_->empty()) return std::nullopt;
        const auto found = caseSensitiveWordToPhonemes_->find(character);
        if (found == caseSensitiveWordToPhonemes_->end() || found->second.empty()) return std::nullopt;
        // Each letter's phonemes get the shorthand expanded and form one space-separated group.
        letters.push_back(expandMisakiShorthand(chars::joined(found->second, "")));
    }
    if (letters.empty()) return std::nullopt;
    return chars::joined(letters, " ");
}

}  // namespace dorive
