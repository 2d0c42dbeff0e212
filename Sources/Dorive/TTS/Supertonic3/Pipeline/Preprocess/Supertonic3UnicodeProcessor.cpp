/*
 * Turns text into fixed-width rows of model identifiers with a matching mask. normalisedText runs
 * a fixed sequence of rewrites: NFKD, pictograph removal, symbol replacements, spacing fixes,
 * whitespace collapse and a trim. tagged then closes the text with a period when it lacks a final
 * mark and wraps it in language tags. fittingPieces and taggedLength measure that same tagged
 * form, so a piece accepted there fits the rows encode builds. Lengths here count code points, not
 * graphemes as the chunker does.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include "Dorive/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <array>
#include <memory>
#include <utility>

namespace dorive {

namespace Constants = Supertonic3Constants;
namespace text = platform::text;

namespace {

// Replaces every non-overlapping occurrence from left to right in one pass, so text inserted by a
// replacement is never rescanned. find must not be empty; every caller passes a non-empty pattern.
std::string replacing(std::string value, std::string_view find, std::string_view by) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = value.find(find); at != std::string::npos; at = value.find(find, from)) {
        result.append(value, from, at - from);
        result.append(by);
        from = at + find.size();
    }
    result.append(value, from, std::string::npos);
    return result;
}

bool isPictograph(char32_t scalar) {
    // Scalars in these four ranges are erased before any other rewrite.
    return (scalar >= 0x2600 && scalar <= 0x27BF) || (scalar >= 0x1F1E6 && scalar <= 0x1F1FF) ||
           (scalar >= 0x1F300 && scalar <= 0x1F64F) || (scalar >= 0x1F680 && scalar <= 0x1FAFF);
}

const std::array<std::pair<std::string_view, std::string_view>, 17>& replacements() {
    static const std::array<std::pair<std::string_view, std::string_view>, 17> table = {{
        {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "}, {"\u201C", "\""}, {"\u201D", "\""},
        {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"}, {"[", " "}, {"]", " "}, {"|", " "},
        {"/", " "}, {"#", " "}, {"\u2192", " "}, {"\u2190", " "},
    }};
    return table;
}

// A regular expression that cannot be compiled skips its step.
std::shared_ptr<const text::Regex> compiled(std::string_view pattern) {
    try {
        return std::make_shared<const text::Regex>(pattern);
    } catch (const text::RegexError&) {
        return nullptr;
    }
}

const std::shared_ptr<const text::Regex>& whitespaceRuns() {
    static const auto regex = compiled("\\s+");
    return regex;
}

const std::shared_ptr<const text::Regex>& endsWithMark() {
    // Matched only at the end of the text; a text that ends in none of these marks gets a period
    // in tagged.
    static const auto regex =
        compiled("[.!?;:,'\"\u201C\u201D\u2018\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$");
    return regex;
}

// Steps up to the trim: what is left decides whether the text says anything.
std::string normalisedText(const std::string& input) {
    // NFKD runs first, so every later step sees decomposed compatibility forms.
    std::string value = text::normalized(input, text::NormalizationForm::NFKD);
    auto scalars = text::codePoints(value);
    std::erase_if(scalars, isPictograph);
    value = text::fromCodePoints(scalars);
    // Entries run in table order, each over the whole text.
    for (const auto& [find, by] : replacements()) value = replacing(std::move(value), find, by);
    for (const std::string_view removed : {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"}) {
        value = replacing(std::move(value), removed, "");
    }
    // The spaces around "at" may double existing ones; the collapse further down evens them out.
    value = replacing(std::move(value), "@", " at ");
    value = replacing(std::move(value), "e.g.,", "for example, ");
    value = replacing(std::move(value), "i.e.,", "that is, ");
    // Removes one space before each mark, so "a , b" becomes "a, b".
    for (const std::string_view spaced : {" ,", " .", " !", " ?", " ;", " :", " '"}) {
        value = replacing(std::move(value), spaced, spaced.substr(1));
    }
    // Repeated until none remain, because one pass only halves a run: four quotes become two, then
    // one.
    for (const std::string_view doubled : {"\"\"", "''", "``"}) {
        while (value.find(doubled) != std::string::npos) value = replacing(std::move(value), doubled, doubled.substr(1));
    }
    if (const auto& regex = whitespaceRuns()) value = regex->replaceAll(value, " ");
    return text::trimmed(value);
}

std::string tagged(std::string value, const std::string& lang) {
    const auto& mark = endsWithMark();
    // An empty text gets no period, and when the mark regex failed to compile no period is ever
    // added. "Hello world" in "en" gives "<en>Hello world.</en>".
    if (!value.empty() && mark && !mark->contains(value)) value += ".";
    return "<" + lang + ">" + value + "</" + lang + ">";
}

void requireLanguage(const std::string& lang) {
    if (!Constants::isAvailableLanguage(lang)) throw Supertonic3Error::unsupportedLanguage(lang);
}

std::int64_t scalarCount(const std::string& value) { return static_cast<std::int64_t>(text::codePoints(value).size()); }

}  // namespace

std::vector<std::int64_t> Supertonic3UnicodeProcessor::readIndexer(const std::filesystem::path& file) {
    // Every failure inside, a JSON error included, leaves as unicodeIndexerLoadFailed carrying its
    // message.
    try {
        const auto root = platform::readJsonFile(file);
        if (!root.is_array()) throw std::runtime_error("not a JSON array");
        std::vector<std::int64_t> indexer;
        indexer.reserve(root.size());
        for (const auto& value : root) {
            // The same integer test as for the style dims: unsigned values above INT64_MAX are
            // refused rather than wrapped, and the message names the entry's index.
            if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
                throw std::runtime_error("entry " + std::to_string(indexer.size()) + " is not an integer: " + value.dump());
            }
            indexer.push_back(value.get<std::int64_t>());
        }
        return indexer;
    } catch (const std::exception& failure) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(failure.what());
    }
}

std::string Supertonic3UnicodeProcessor::preprocess(const std::string& input, const std::string& lang) {
    return tagged(normalisedText(input), lang);
}

std::int64_t Supertonic3UnicodeProcessor::taggedLength(const std::string& input, const std::string& lang) {
    return scalarCount(preprocess(input, lang));
}

std::vector<std::string> Supertonic3UnicodeProcessor::fittingPieces(const std::string& chunk, const std::string& lang) {
    // The language is checked first, so an unknown code throws even for a short text.
    requireLanguage(lang);
    // A chunk that fits comes back unchanged, not normalised.
    if (taggedLength(chunk, lang) <= Constants::textTFixed) return {chunk};
    // Greedy at word gaps, measured as the models will see each piece.
    std::vector<std::string> words;
    for (const auto& piece : whitespaceRuns() ? whitespaceRuns()->split(chunk) : std::vector<std::string>{chunk}) {
        if (!piece.empty()) words.push_back(piece);
    }
    std::vector<std::string> pieces;
    std::string pending;
    // Drops a piece whose normalised text is empty, such as one made only of removed symbols; the
    // empty pending at a first-word overflow is dropped the same way.
    const auto flush = [&] {
        if (!normalisedText(pending).empty()) pieces.push_back(pending);
        pending.clear();
    };
    for (const auto& word : words) {
        const std::string joined = pending.empty() ? word : pending + " " + word;
        // Each candidate is normalised and tagged anew, since replacements such as "@" to " at "
        // change the length.
        if (taggedLength(joined, lang) <= Constants::textTFixed) {
            pending = joined;
            continue;
        }
        flush();
        const auto alone = taggedLength(word, lang);
        // A word too long on its own cannot be cut at white space, so the whole call fails.
        if (alone > Constants::textTFixed) throw Supertonic3Error::textTooLong(alone, Constants::textTFixed);
        pending = word;
    }
    flush();
    return pieces;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    std::vector<std::string> taggedTexts;
    // Texts or languages beyond the end of the shorter list are ignored.
    const std::size_t count = std::min(texts.size(), languages.size());
    // All texts are checked and tagged before any row is built, so language and empty-text errors
    // come before length errors.
    for (std::size_t i = 0; i < count; ++i) {
        requireLanguage(languages[i]);
        std::string value = normalisedText(texts[i]);
        if (value.empty()) throw Supertonic3Error::emptyText();
        taggedTexts.push_back(tagged(std::move(value), languages[i]));
    }
    Encoded result;
    std::vector<std::int64_t> lengths;
    const auto tableSize = static_cast<std::uint64_t>(indexer_.size());
    for (const auto& value : taggedTexts) {
        const auto scalars = text::codePoints(value);
        const auto length = static_cast<std::int64_t>(scalars.size());
        if (length > Constants::textTFixed) throw Supertonic3Error::textTooLong(length, Constants::textTFixed);
        auto& row = result.ids.emplace_back(static_cast<std::size_t>(Constants::textTFixed), 0);
        for (std::size_t p = 0; p < scalars.size(); ++p) {
            const auto v = static_cast<std::uint64_t>(scalars[p]);
            // The scalar value indexes the table: 'A' (65) reads indexer_[65]. A value at or past
            // the table's size becomes -1, so an empty table gives -1 for every scalar, and the
            // rest of the row keeps its zero padding.
            row[p] = v < tableSize ? indexer_[static_cast<std::size_t>(v)] : -1;
        }
        lengths.push_back(length);
    }
    // The mask uses the same code-point lengths, so its ones cover exactly the filled ids.
    result.mask = mask(lengths, Constants::textTFixed);
    return result;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& from,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> result;
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    for (const auto length : from) {
        std::vector<float> row(width, 0.0f);
        // Length 3 with maxLen 5 gives [1, 1, 1, 0, 0]. Each row sits in its own one-element
        // vector, so the result is texts by 1 by maxLen.
        std::fill_n(row.begin(), static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLen)), 1.0f);
        result.push_back({std::move(row)});
    }
    return result;
}

}  // namespace dorive
