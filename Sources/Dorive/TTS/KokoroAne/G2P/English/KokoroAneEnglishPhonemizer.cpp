/*
 * Turns English text into the space-separated phoneme string that the Kokoro models read.
 * phonemize trims the text, maps curly apostrophes to "'", splits it with splitWords and resolves
 * each word through resolveWord. It keeps a single non-letter character only when allowed and
 * glues it onto the previous output word. resolveWord tries its sources in a fixed order and the
 * first non-empty result wins. resolveHyphenatedCompound recurses into resolveWord for each piece,
 * and spellAsLetterNames reads single-letter entries of the case-sensitive map. The two lexicon
 * maps are held as shared pointers to const, so one loaded lexicon can serve several phonemizers.
 */
#include "Dorive/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/Shared/EnglishInitialisms.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/Unicode.hpp"

#include <array>

namespace dorive {

namespace chars = TextCharacters;

namespace {

// A function-local static, so the logger is built once, on first use, with thread-safe
// initialization.
const AppLogger& englishPhonemizerLogger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

// These three characters are rewritten to the ASCII apostrophe before splitting, so "don’t" and
// "don't" tokenize the same way.
const std::array<std::string_view, 3> smartApostrophes = {"\u2019", "\u2018", "\u02BC"};
// Entries are lower case and include the apostrophe, which is why the lookup below lower-cases the
// letter run and prepends "'". std::less<> allows lookup without building a key of a different
// type.
const std::set<std::string, std::less<>> knownLeadingApostropheWords = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};

// The characters after an apostrophe at `index` spell a known word such as "'twas".
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t index) {
    // Only the letter run right after the apostrophe is compared. For "'Tis so", the run is "Tis",
    // and "'tis" matches. For "'tisk", the run is "tisk", which does not match.
    if (index + 1 >= characters.size() || !chars::isLetter(characters[index + 1])) return false;
    std::string run;
    for (std::size_t i = index + 1; i < characters.size() && chars::isLetter(characters[i]); ++i) run += characters[i];
    return knownLeadingApostropheWords.contains("'" + platform::text::lowercased(run));
}

// Each character must be one byte in A-Z, so any multi-byte character fails. An empty vector
// returns true, which is why resolveWord checks the length first.
bool isAsciiUppercaseWord(const std::vector<std::string>& characters) {
    for (const auto& character : characters) {
        if (character.size() != 1 || character[0] < 'A' || character[0] > 'Z') return false;
    }
    return true;
}

}  // namespace

// Null pointers are replaced by empty maps, so the lookups in resolveWord and spellAsLetterNames
// never dereference null.
KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(std::shared_ptr<const LexiconWordMap> wordToPhonemes,
                                                       std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes,
                                                       std::map<std::string, std::string> customLexicon,
                                                       std::set<std::string, std::less<>> allowedPunctuation)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<LexiconWordMap>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<LexiconWordMap>()),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)) {}

// Takes the maps by value, moves them into new shared pointers to const and delegates to the first
// constructor.
KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(LexiconWordMap wordToPhonemes,
                                                       LexiconWordMap caseSensitiveWordToPhonemes,
                                                       std::map<std::string, std::string> customLexicon,
                                                       std::set<std::string, std::less<>> allowedPunctuation)
    : KokoroAneEnglishPhonemizer(std::make_shared<const LexiconWordMap>(std::move(wordToPhonemes)),
                                 std::make_shared<const LexiconWordMap>(std::move(caseSensitiveWordToPhonemes)),
                                 std::move(customLexicon), std::move(allowedPunctuation)) {}

std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    // Fast path: text with none of the three characters is copied without being split into
    // characters.
    bool any = false;
    for (auto apostrophe : smartApostrophes) any = any || text.find(apostrophe) != std::string_view::npos;
    if (!any) return std::string(text);
    std::string result;
    // The text is walked per character, so each multi-byte apostrophe is replaced whole and never
    // leaves stray bytes.
    for (const auto& character : chars::characters(text)) {
        bool smart = false;
        for (auto apostrophe : smartApostrophes) smart = smart || character == apostrophe;
        result += smart ? std::string("'") : character;
    }
    return result;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    const auto characters = chars::characters(text);
    std::vector<std::string> tokens;
    std::string current;
    // The string is cleared after the move because a moved-from string is valid but unspecified,
    // and current must start empty for the next word.
    const auto emit = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        if (chars::isWhitespace(character)) {
            emit();
        } else if (character == "'") {
            const bool nextIsWordCharacter =
                i + 1 < characters.size() && (chars::isLetter(characters[i + 1]) || chars::isNumber(characters[i + 1]));
            if (!current.empty() && nextIsWordCharacter) {
                current += character;
            } else if (!current.empty()) {
                emit();
                tokens.push_back(character);
            } else if (startsKnownLeadingApostropheWord(characters, i)) {
                current = character;
            } else {
                tokens.push_back(character);
            }
        } else if (chars::isLetter(character) || chars::isNumber(character) || character == "-") {
            current += character;
        } else {
            emit();
            tokens.push_back(character);
        }
    }
    emit();
    return tokens;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::string key;
    // The text is lower-cased first and then filtered: "Don't!" gives "don't", and "U.S." gives
    // "us". Combining marks are kept, so decomposed accents survive into the key.
    for (char32_t scalar : platform::text::codePoints(platform::text::lowercased(word))) {
        if (platform::text::isLetter(scalar) || platform::text::isMark(scalar) || scalar == U'\'' ||
            platform::text::generalCategory(scalar) == platform::text::GeneralCategory::decimalNumber) {
            key += platform::text::fromCodePoint(scalar);
        }
    }
    return key;
}

// Every character needs a non-empty entry in the case-sensitive map under its exact case: "NASA"
// gives four letter readings separated by spaces, and any missing letter gives none.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const auto characters = chars::characters(word);
    if (characters.empty()) return std::nullopt;
    std::string spelled;
    for (const auto& character : characters) {
        const auto found = caseSensitiveWordToPhonemes_->find(character);
        if (found == caseSensitiveWordToPhonemes_->end() || found->second.empty()) return std::nullopt;
        if (!spelled.empty()) spelled += " ";
        spelled += chars::joined(found->second, "");
    }
    return spelled;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 const Fallback& fallback) const {
    // Empty pieces are dropped: "re--enter" gives two pieces, while "-x" gives one, which returns
    // none.
    const auto pieces = chars::splitDroppingEmpty(word, '-');
    if (pieces.size() < 2) return std::nullopt;
    std::vector<std::string> resolvedPieces;
    for (const auto& piece : pieces) {
        // Each piece is resolved fully, fallback included. One unresolved piece discards the whole
        // compound, and resolveWord then hands the fallback the whole key, for example
        // "wellknown".
        auto resolved = resolveWord(piece, fallback);
        if (!resolved || resolved->empty()) return std::nullopt;
        resolvedPieces.push_back(std::move(*resolved));
    }
    return chars::joined(resolvedPieces, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    // The custom lexicon outranks every other source and is tried first under the exact spelling,
    // then under the normalized key.
    if (const auto found = customLexicon_.find(word); found != customLexicon_.end()) return found->second;
    if (const auto found = customLexicon_.find(key); found != customLexicon_.end()) return found->second;

    // The override list outranks the lexicon maps, but when spelling fails, resolution falls
    // through to them.
    if (EnglishInitialisms::letterNameOverrides.contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        englishPhonemizerLogger().warning("Letter-name override '" + word +
                                          "' unspellable (missing per-letter lexicon entries); " +
                                          "falling back to the bundled pronunciation");
    }

    // The first map entry found decides; an entry emptied by the token filter ends the lexicon lookups.
    const std::pair<const LexiconWordMap*, std::string> lookups[] = {
        {caseSensitiveWordToPhonemes_.get(), word},
        {caseSensitiveWordToPhonemes_.get(), key},
        {wordToPhonemes_.get(), platform::text::lowercased(word)},
        {wordToPhonemes_.get(), key},
    };
    // After an emptied entry the loop breaks, but acronym spelling, compounds and the fallback
    // below still get their turn.
    for (const auto& [map, lookup] : lookups) {
        const auto found = map->find(lookup);
        if (found == map->end()) continue;
        if (!found->second.empty()) return chars::joined(found->second, "");
        break;
    }

    const auto characters = chars::characters(word);
    // "FBI" has three uppercase ASCII characters and is spelled out when no lexicon entry matched.
    // "A" is too short and "NATIONS" too long, so both go on to the fallback.
    if (characters.size() >= 2 && characters.size() <= 5 && isAsciiUppercaseWord(characters)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    if (word.find('-') != std::string::npos) {
        if (auto compound = resolveHyphenatedCompound(word, fallback)) return compound;
    }
    // A word with no letters or digits left, such as "--", is skipped without calling the
    // fallback.
    if (key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        // When there is no fallback, the result is none, and the word is logged and skipped below.
        tokens = fallback ? fallback(key) : std::nullopt;
    } catch (const std::exception& error) {
        englishPhonemizerLogger().warning("G2P failed on word '" + key + "': " + error.what());
        // The exception is rethrown after logging, so phonemize fails instead of silently dropping
        // the word.
        throw;
    }
    if (!tokens || tokens->empty()) {
        englishPhonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return chars::joined(*tokens, "");
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string trimmed = platform::text::trimmed(text);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> words;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        // Only single-character tokens take this path, so a multi-character token such as "--"
        // goes to resolveWord instead.
        if (chars::characters(token).size() == 1 && !chars::isLetter(token) && !chars::isNumber(token)) {
            if (!allowedPunctuation_.contains(token)) continue;
            if (words.empty()) {
                words.push_back(token);
            } else {
                // Allowed punctuation is appended to the previous word's phonemes with no space,
                // and at the start of the text it becomes a word of its own.
                words.back() += token;
            }
            continue;
        }
        if (auto resolved = resolveWord(token, fallback)) words.push_back(std::move(*resolved));
    }
    const std::string result = chars::joined(words, " ");
    // Reached, for example, when the text holds only disallowed punctuation or words that no
    // source could resolve.
    if (result.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return result;
}

}  // namespace dorive
