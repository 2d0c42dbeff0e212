/*
 * Builds the g2pW label catalog from the polyphonic-character text and converts labels to pinyin.
 * The constructor walks the lines once, collecting characters in first-seen order, every distinct
 * reading in a byte-ordered set and each character's readings. It then numbers the sorted readings
 * as labels and maps each character to its deduplicated label indices. toneDigitForm turns a
 * trailing tone mark into a digit, and pinyinSyllable builds on it, splitting off an initial from
 * one table and spelling the rest from one of two rhyme tables.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace dorive {

namespace text = platform::text;

namespace {

// Tabs and the Unicode space separators (not line breaks).
bool isBlankScalar(char32_t scalar) {
    // Tab is a control character, not a space separator, so it is tested on its own; the
    // ideographic space is a space separator and is trimmed too.
    return scalar == U'\t' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

// A line of blanks only trims to empty.
std::vector<char32_t> trimBlanks(const std::vector<char32_t>& scalars) {
    auto begin = scalars.begin();
    auto end = scalars.end();
    while (begin != end && isBlankScalar(*begin)) ++begin;
    while (end != begin && isBlankScalar(*(end - 1))) --end;
    return {begin, end};
}

// Labels sort as sequences of scalar values, which for UTF-8 is the order of their bytes.
bool scalarOrder(const std::string& a, const std::string& b) {
    // Bytes are compared unsigned; with a signed char, bytes of 0x80 and above would sort before
    // ASCII.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : LocalizedError("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(std::string detail) {
    return LoadError(std::move(detail));
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view source) {
    // Sorted and deduplicated; this order fixes each label's index.
    std::set<std::string, decltype(&scalarOrder)> readings(&scalarOrder);
    std::map<std::string, std::vector<std::string>> readingsByChar;
    std::size_t start = 0;
    while (start < source.size()) {
        // CR and LF both end a line, so CRLF leaves an empty piece between them that the check
        // below skips: "a\r\nb" gives "a", "" and "b".
        const auto end = source.find_first_of("\r\n", start);
        const std::string_view piece = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Without a final line break, the last piece runs to the end of the text.
        start = end == std::string_view::npos ? source.size() : end + 1;
        if (piece.empty()) continue;

        const auto line = trimBlanks(text::codePoints(piece));
        // Comments are lines whose first non-blank scalar is #.
        if (line.empty() || line.front() == U'#') continue;
        const std::string trimmed = text::fromCodePoints(line);
        // Only a tab or an ASCII space separates the columns; other space separators are only
        // trimmed.
        const auto separator = std::find_if(line.begin(), line.end(), [](char32_t c) { return c == U'\t' || c == U' '; });
        if (separator == line.end() || separator + 1 == line.end()) {
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + trimmed + "'");
        }
        const std::string column1 = text::fromCodePoints({line.begin(), separator});
        // One user-perceived character, so a base plus combining marks passes, while two Hanzi
        // throw.
        if (text::graphemeCount(column1) != 1) {
            throw LoadError::malformed("expected single hanzi in column 1, got '" + column1 + "'");
        }
        // Several separators in a row are allowed, since the blanks after the first are trimmed.
        const auto rest = trimBlanks({separator + 1, line.end()});
        if (rest.empty()) throw LoadError::malformed("empty bopomofo for '" + column1 + "'");
        const std::string reading = text::fromCodePoints(rest);

        // Composed, so spellings that differ only in normalization merge into one character.
        const std::string character = MandarinText::canonical(column1);
        // Tested before the map entry is created below, so each character joins chars_ once, at
        // its first line.
        if (!readingsByChar.contains(character)) chars_.push_back(character);
        // Readings are kept as written, without composing.
        readings.insert(reading);
        readingsByChar[character].push_back(reading);
    }

    labels_.assign(readings.begin(), readings.end());
    // Uses the same comparator as the set, so at() finds every inserted reading.
    std::map<std::string, std::int64_t, decltype(&scalarOrder)> labelIndex(&scalarOrder);
    for (std::size_t i = 0; i < labels_.size(); ++i) labelIndex[labels_[i]] = static_cast<std::int64_t>(i);
    for (const auto& [character, list] : readingsByChar) {
        std::vector<std::int64_t> indices;
        for (const auto& reading : list) {
            const std::int64_t index = labelIndex.at(reading);
            // A reading listed twice for a character keeps only its first position.
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
        candidatesByChar_[character] = std::move(indices);
    }
    // Each character's position in chars_.
    for (std::size_t i = 0; i < chars_.size(); ++i) charIndex_[chars_[i]] = static_cast<std::int64_t>(i);
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const std::string content = platform::files::readText(fileURL);
    // Invalid UTF-8 surfaces as a FileError, not a LoadError.
    if (!text::isValidUtf8(content)) {
        throw platform::files::FileError("decode as UTF-8", fileURL, "the file is not valid UTF-8");
    }
    return MandarinPolyphoneCatalog(content);
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    // The text as given is tried first, so already composed input skips normalization; the
    // composed form is the fallback.
    auto found = candidatesByChar_.find(std::string(character));
    if (found == candidatesByChar_.end()) found = candidatesByChar_.find(MandarinText::canonical(character));
    return found == candidatesByChar_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    // Negative or past-the-end labels give none.
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
    // Checked first so that characters.back() below has a cluster.
    if (label.empty()) return {};
    const auto characters = MandarinText::characters(label);
    const std::string& last = characters.back();
    static const std::map<std::string, char, std::less<>> marks = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    const auto mark = marks.find(last);
    // No mark means tone 1: "ㄅㄚ" gives "ㄅㄚ1".
    if (mark == marks.end()) return std::string(label) + '1';
    // Drops the mark's bytes, the whole last cluster, and appends its digit.
    return std::string(label.substr(0, label.size() - last.size())) + mark->second;
}

namespace {

const std::map<std::string, std::string, std::less<>>& bopomofoInitials() {
    static const std::map<std::string, std::string, std::less<>> map = {
        {"ㄅ", "b"},  {"ㄆ", "p"},  {"ㄇ", "m"},  {"ㄈ", "f"}, {"ㄉ", "d"}, {"ㄊ", "t"}, {"ㄋ", "n"},
        {"ㄌ", "l"},  {"ㄍ", "g"},  {"ㄎ", "k"},  {"ㄏ", "h"}, {"ㄐ", "j"}, {"ㄑ", "q"}, {"ㄒ", "x"},
        {"ㄓ", "zh"}, {"ㄔ", "ch"}, {"ㄕ", "sh"}, {"ㄖ", "r"}, {"ㄗ", "z"}, {"ㄘ", "c"}, {"ㄙ", "s"},
    };
    return map;
}

// Rhymes after an initial, in pinyin spelling (ü as v; after j, q and x the encoder reads u as ü).
const std::map<std::string, std::string, std::less<>>& rhymesAfterInitial() {
    static const std::map<std::string, std::string, std::less<>> map = {
        {"ㄚ", "a"},     {"ㄛ", "o"},     {"ㄜ", "e"},    {"ㄝ", "e"},     {"ㄞ", "ai"},    {"ㄟ", "ei"},
        {"ㄠ", "ao"},    {"ㄡ", "ou"},    {"ㄢ", "an"},   {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},
        {"ㄦ", "er"},    {"ㄧ", "i"},     {"ㄧㄚ", "ia"}, {"ㄧㄛ", "io"},  {"ㄧㄝ", "ie"},  {"ㄧㄞ", "iai"},
        {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iu"},  {"ㄧㄢ", "ian"}, {"ㄧㄣ", "in"}, {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"},
        {"ㄨ", "u"},     {"ㄨㄚ", "ua"},  {"ㄨㄛ", "uo"}, {"ㄨㄞ", "uai"}, {"ㄨㄟ", "ui"},  {"ㄨㄢ", "uan"},
        {"ㄨㄣ", "un"},  {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ong"}, {"ㄩ", "v"},   {"ㄩㄝ", "ve"},  {"ㄩㄢ", "van"},
        {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"},
    };
    return map;
}

// Whole syllables without an initial, in their y and w spellings.
const std::map<std::string, std::string, std::less<>>& rhymesAlone() {
    static const std::map<std::string, std::string, std::less<>> map = {
        {"ㄚ", "a"},      {"ㄛ", "o"},      {"ㄜ", "e"},      {"ㄝ", "ê"},      {"ㄞ", "ai"},     {"ㄟ", "ei"},
        {"ㄠ", "ao"},     {"ㄡ", "ou"},     {"ㄢ", "an"},     {"ㄣ", "en"},     {"ㄤ", "ang"},    {"ㄥ", "eng"},
        {"ㄦ", "er"},     {"ㄧ", "yi"},     {"ㄧㄚ", "ya"},   {"ㄧㄛ", "yo"},   {"ㄧㄝ", "ye"},   {"ㄧㄞ", "yai"},
        {"ㄧㄠ", "yao"},  {"ㄧㄡ", "you"},  {"ㄧㄢ", "yan"},  {"ㄧㄣ", "yin"},  {"ㄧㄤ", "yang"}, {"ㄧㄥ", "ying"},
        {"ㄨ", "wu"},     {"ㄨㄚ", "wa"},   {"ㄨㄛ", "wo"},   {"ㄨㄞ", "wai"},  {"ㄨㄟ", "wei"},  {"ㄨㄢ", "wan"},
        {"ㄨㄣ", "wen"},  {"ㄨㄤ", "wang"}, {"ㄨㄥ", "weng"}, {"ㄩ", "yu"},    {"ㄩㄝ", "yue"},  {"ㄩㄢ", "yuan"},
        {"ㄩㄣ", "yun"},  {"ㄩㄥ", "yong"},
    };
    return map;
}

}  // namespace

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPolyphoneCatalog::pinyinSyllable(std::string_view label) {
    const std::string withDigit = toneDigitForm(label);
    // A non-empty label always comes back ending in a digit; a label that is only a mark, such as
    // "ˊ", becomes "2" and is too short.
    if (withDigit.size() < 2) return std::nullopt;
    const int tone = withDigit.back() - '0';
    std::string_view letters = std::string_view(withDigit).substr(0, withDigit.size() - 1);
    std::string initial;
    // Each initial is one scalar, so at most one can prefix the letters, and the first match ends
    // the search.
    for (const auto& [symbol, spelling] : bopomofoInitials()) {
        if (letters.starts_with(symbol)) {
            initial = spelling;
            letters.remove_prefix(symbol.size());
            break;
        }
    }
    std::string rhyme;
    if (initial.empty()) {
        // With no initial, the letters must be a whole syllable: "ㄧ" gives yi.
        const auto found = rhymesAlone().find(letters);
        if (found == rhymesAlone().end()) return std::nullopt;
        rhyme = found->second;
    } else if (letters.empty()) {
        // ㄓ, ㄔ, ㄕ, ㄖ, ㄗ, ㄘ, ㄙ alone carry the buzzed vowel written i.
        static const std::set<std::string> buzzed = {"zh", "ch", "sh", "r", "z", "c", "s"};
        if (!buzzed.contains(initial)) return std::nullopt;
        rhyme.push_back('i');
    } else {
        const auto found = rhymesAfterInitial().find(letters);
        if (found == rhymesAfterInitial().end()) return std::nullopt;
        rhyme = found->second;
        // After j, q and x the v of ü is written u: "ㄐㄩㄢ" gives juan, while ㄩㄥ already spells iong
        // and gives jiong.
        if ((initial == "j" || initial == "q" || initial == "x") && rhyme.starts_with('v')) rhyme[0] = 'u';
    }
    // Labels carry no rhotic suffix, so erhua is false.
    return MandarinPinyinNormalizer::Syllable{.base = initial + rhyme, .tone = tone, .erhua = false};
}

}  // namespace dorive
