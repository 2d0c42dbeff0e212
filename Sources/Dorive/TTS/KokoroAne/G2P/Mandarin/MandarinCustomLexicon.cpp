/*
 * Builds and queries the caller's pronunciation lexicon. load checks that the file is UTF-8; parse
 * splits it into lines of a word and its token texts and rejects duplicate words; fromTokenTexts
 * turns each text into a pinyin Syllable or a Bopomofo string after validating it. The Entries
 * constructor stores every key in canonical form and records the longest key, which bounds the
 * spans that longestMatch tries. The entries sit in a shared const map, so merged and copies never
 * change a lexicon in place. Every rejection is thrown as KokoroAneError::inputProcessingFailed
 * carrying the prefix below.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace dorive {

namespace text = platform::text;

namespace {

const std::string prefix = "MandarinCustomLexicon: ";

KokoroAneError failure(const std::string& message) { return KokoroAneError::inputProcessingFailed(prefix + message); }

// Key lengths are counted in graphemes, and this maximum caps the span length that longestMatch
// tries.
int longestKey(const MandarinCustomLexicon::Entries& entries) {
    int longest = 0;
    for (const auto& [word, tokens] : entries) longest = std::max(longest, static_cast<int>(text::graphemeCount(word)));
    return longest;
}

// The characters of the model's Mandarin vocabulary: every symbol of the initials and finals, the tone
// digits and the allowed punctuation.
const std::unordered_set<std::string>& allowedBopomofoCharSet() {
    // Multi-character symbols are split, so each character of each symbol is allowed on its own,
    // along with the digits 1 to 5 and every allowed punctuation mark.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> characters;
        for (const auto* map : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()}) {
            for (const auto& [spelling, symbol] : *map) {
                for (auto& character : MandarinText::characters(symbol)) characters.insert(std::move(character));
            }
        }
        for (char digit = '1'; digit <= '5'; ++digit) characters.insert(std::string(1, digit));
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) characters.insert(mark);
        return characters;
    }();
    return set;
}

// Leading and trailing tabs, space separators and carriage returns.
bool isLineBlank(char32_t scalar) {
    // Only tab, CR and space-separator characters are trimmed; LF never reaches here because parse
    // splits lines at '\n'.
    return scalar == U'\t' || scalar == U'\r' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

// Trimming works on code points, so multi-byte space separators at either end go as well as ASCII
// ones.
std::string trimLine(std::string_view line) {
    const auto scalars = text::codePoints(line);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isLineBlank(scalars[begin])) ++begin;
    while (end > begin && isLineBlank(scalars[end - 1])) --end;
    return text::fromCodePoints(std::vector<char32_t>(scalars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                      scalars.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Pieces between runs of white-space characters (line breaks included), empty ones dropped.
std::vector<std::string> splitAtWhitespace(const std::string& line) {
    std::vector<std::string> pieces;
    std::string piece;
    // Each character is tested by its first scalar; "好 hao3\tzi4" gives ["好", "hao3", "zi4"].
    for (const auto& character : MandarinText::characters(line)) {
        if (text::isWhitespace(MandarinText::firstScalar(character))) {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += character;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

// An empty map with maxKeyCharCount_ 0, so longestMatch returns none at once.
MandarinCustomLexicon::MandarinCustomLexicon() : entries_(std::make_shared<const Entries>()) {}

MandarinCustomLexicon::MandarinCustomLexicon(const Entries& entries) {
    Entries composed;
    composed.reserve(entries.size());
    // Keys are stored canonical so that lookups in longestMatch, which canonicalize the text too,
    // match any spelling; spellings with the same canonical form collapse into one entry.
    for (const auto& [word, tokens] : entries) composed[MandarinText::canonical(word)] = tokens;
    maxKeyCharCount_ = longestKey(composed);
    entries_ = std::make_shared<const Entries>(std::move(composed));
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// Each character is canonicalized before the check, so a decomposed spelling of an allowed symbol
// passes.
void MandarinCustomLexicon::validateBopomofo(const std::string& body, const std::string& word) {
    for (const auto& character : MandarinText::characters(body)) {
        if (!allowedBopomofoCharSet().contains(MandarinText::canonical(character))) {
            throw failure("'" + word + "' bopomofo token contains " + "char '" + character +
                          "' that is not in the v1.1-zh vocab");
        }
    }
}

MandarinCustomLexicon::Token MandarinCustomLexicon::parseToken(const std::string& token, const std::string& word) {
    if (token.empty()) throw failure("'" + word + "' has an empty token");
    const auto characters = MandarinText::characters(token);
    // A leading "@" marks phonemes taken verbatim; the "@" is a single byte, so substr(1) strips
    // exactly it.
    if (characters.front() == "@") {
        const std::string body = token.substr(1);
        if (body.empty()) throw failure("'" + word + "' has a bare '@' token");
        validateBopomofo(body, word);
        return Bopomofo{body};
    }
    // Any other token must be base letters plus a tone digit. It is also test-encoded without
    // erhua, so a token like "yo1" that parses but has no symbol in finalMap is rejected here
    // rather than dropped when spoken.
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable) {
        throw failure("'" + word + "' has invalid pinyin token " + "'" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    }
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
        throw failure("'" + word + "' token '" + token + "' parsed but " + "MandarinBopomofoMap can't encode it");
    }
    // The parsed Syllable is stored, not its phonemes, so erhua and tone sandhi can still change
    // it later.
    return *syllable;
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries) {
    Entries parsed;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) throw failure("empty word");
        if (texts.empty()) throw failure("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        tokens.reserve(texts.size());
        for (const auto& token : texts) tokens.push_back(parseToken(token, word));
        parsed[word] = std::move(tokens);
    }
    return MandarinCustomLexicon(parsed);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view source) {
    std::map<std::string, std::vector<std::string>> entries;
    std::set<std::string> defined;  // composed words
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // Using <= lets a last line with no '\n' be read; a trailing '\n' yields one more empty line,
    // which is skipped. lineNumber counts blank and comment lines too, so errors match the file's
    // own line numbers.
    while (start <= source.size()) {
        const auto end = source.find('\n', start);
        const std::string_view line = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        ++lineNumber;
        const std::string trimmed = trimLine(line);
        // The # test comes after trimming, so an indented "# note" is still a comment.
        if (!trimmed.empty() && trimmed.front() != '#') {
            auto pieces = splitAtWhitespace(trimmed);
            // A word with no tokens is rejected with its line number.
            if (pieces.size() < 2) {
                throw failure("line " + std::to_string(lineNumber) + " has no tokens: '" + trimmed + "'");
            }
            const std::string word = pieces.front();
            // Duplicates are found by canonical form, so two spellings of one word clash; the
            // error names the later line.
            if (!defined.insert(MandarinText::canonical(word)).second) {
                throw failure("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
            }
            // Token texts are checked only in fromTokenTexts, so their errors name the word, not
            // the line.
            entries[word] = std::vector<std::string>(pieces.begin() + 1, pieces.end());
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fromTokenTexts(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    const auto bytes = platform::files::readBytes(from);
    const std::string content(bytes.begin(), bytes.end());
    if (!text::isValidUtf8(content)) throw failure("file is not valid UTF-8 at " + from.string());
    return parse(content);
}

// The result goes through the constructor again, which recomputes maxKeyCharCount_ for the
// combined keys.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    Entries combined = *entries_;
    for (const auto& [word, tokens] : *other.entries_) combined[word] = tokens;
    return MandarinCustomLexicon(combined);
}

// Lengths run from the longest possible down to 1 and the first hit wins. With keys "银行" and "银行卡"
// (longest 3), the text "银行卡号" from 0 tries 3 characters first and matches "银行卡" with length 3.
// The returned pointer points into the shared map.
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& characters,
                                                                               std::size_t from) const {
    if (entries_->empty() || from >= characters.size()) return std::nullopt;
    const std::size_t longest = std::min(characters.size() - from, static_cast<std::size_t>(maxKeyCharCount_));
    for (std::size_t length = longest; length >= 1; --length) {
        const auto found = entries_->find(MandarinText::canonical(MandarinText::joined(characters, from, length)));
        if (found != entries_->end()) return Match{length, &found->second};
    }
    return std::nullopt;
}

// Tokens are compared through the variant's operator==, so a pinyin token and a bopomofo token
// never compare equal.
bool MandarinCustomLexicon::operator==(const MandarinCustomLexicon& other) const {
    return maxKeyCharCount_ == other.maxKeyCharCount_ && *entries_ == *other.entries_;
}

}  // namespace dorive
