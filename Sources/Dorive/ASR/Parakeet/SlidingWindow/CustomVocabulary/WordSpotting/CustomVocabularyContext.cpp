/*
 * Reads custom-vocabulary files into CustomVocabularyContext values and fills in CTC token ids for
 * them. There are two formats: a JSON document decoded through the from_json overloads, and a
 * line-based "term: alias, alias" text, and loadVocabularyFile picks between them by the first
 * non-blank byte. Every term and alias passes through sanitizeVocabularyTerm, and entries left
 * empty are dropped. The JSON helpers treat a null value the same as a missing key and throw
 * nlohmann::json errors on wrong types. loadWithCtcTokens downloads and loads the variant's
 * models, reads the vocabulary and replaces each term's token ids with the CTC tokenizer's
 * encoding.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

namespace fs = std::filesystem;
namespace text = platform::text;
using json = nlohmann::ordered_json;

namespace {

const std::string byteOrderMark = "\xEF\xBB\xBF";

std::string withoutByteOrderMark(std::string content) {
    // Removes only one mark, and only at the very start; a mark anywhere else stays in the text.
    if (content.starts_with(byteOrderMark)) content.erase(0, byteOrderMark.size());
    return content;
}

// A value under the key, or none when the key is missing or null.
const json* presentMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

template <class T>
std::optional<T> optionalValue(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    // get<T> throws nlohmann::json's type_error when the stored value cannot become T.
    return value->get<T>();
}

std::optional<float> optionalNumber(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    // The explicit type check is needed because get<float> alone would also accept a boolean and
    // read it as 0 or 1; integers are accepted and converted to float.
    if (!value->is_number()) throw json::type_error::create(302, std::string("\"") + key + "\" must be a number", value);
    return value->get<float>();
}

std::optional<std::vector<std::int64_t>> optionalIds(const json& object, const char* key) {
    const json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw json::type_error::create(302, std::string("\"") + key + "\" must be an array", value);
    std::vector<std::int64_t> ids;
    for (const auto& id : *value) {
        // Rejects floats, booleans and strings. It also rejects unsigned values above INT64_MAX,
        // such as 9223372036854775808, which get<std::int64_t> would otherwise wrap into a
        // negative id.
        if (!id.is_number_integer() ||
            (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            throw json::type_error::create(302, std::string("\"") + key + "\" must hold integers", &id);
        ids.push_back(id.get<std::int64_t>());
    }
    return ids;
}

// Adds U+2028 and U+2029 to the characters that text::isNewline recognises, so these separators
// also end a line and are also removed during sanitising.
bool isNewlineCharacter(char32_t first) { return text::isNewline(first) || first == 0x2028 || first == 0x2029; }

// Works on grapheme clusters, so a CR LF pair counts as one break. Empty lines are never returned:
// for example, "a\n\n b" gives ["a", " b"], and trimming is left to the caller.
std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string current;
    for (const auto& character : text::graphemeClusters(content)) {
        const auto scalars = text::codePoints(character);
        if (!scalars.empty() && isNewlineCharacter(scalars.front())) {
            if (!current.empty()) lines.push_back(std::move(current));
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Keeps input order and drops any alias that sanitising leaves empty. The result can be empty, and
// callers then record the aliases as absent.
std::vector<std::string> cleanedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const auto& alias : aliases) {
        auto sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    return kept;
}

std::string joinedWith(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string result;
    // For example, {"a", "b"} joined with ", " gives "a, b"; an empty list gives "".
    for (std::size_t i = 0; i < pieces.size(); ++i) result += (i ? separator : "") + pieces[i];
    return result;
}

}  // namespace

// textLowercased is computed from this->text because the parameter has already been moved from.
// This only works because text is declared before textLowercased. For example, a minSimilarity of
// 1.4 is stored as 1.0 and -0.2 as 0.0.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity ? std::optional<float>(std::clamp(*minSimilarity, 0.0f, 1.0f)) : std::nullopt),
      textLowercased(text::lowercased(this->text)) {}

// Absent optionals are left out rather than written as null. Because ordered_json keeps insertion
// order, the keys come out in this order.
void to_json(json& out, const CustomVocabularyTerm& term) {
    out = json::object();
    out["text"] = term.text;
    if (term.weight) out["weight"] = *term.weight;
    if (term.aliases) out["aliases"] = *term.aliases;
    if (term.tokenIds) out["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) out["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) out["minSimilarity"] = *term.minSimilarity;
}

void from_json(const json& in, CustomVocabularyTerm& term) { term = CustomVocabularyTerm::fromJson(in); }

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const json& in) {
    // A missing "text" and a null "text" are both reported as out_of_range 403. A "text" that is
    // not a string makes get throw a type_error.
    if (!in.is_object()) throw json::type_error::create(302, "a term must be an object", &in);
    const json* textValue = presentMember(in, "text");
    if (!textValue) throw json::out_of_range::create(403, "key 'text' not found", &in);
    std::optional<std::vector<std::string>> aliases;
    // Throws a type_error if any alias is not a string; an empty array stays present as an empty
    // list.
    if (const json* list = presentMember(in, "aliases")) aliases = list->get<std::vector<std::string>>();
    return CustomVocabularyTerm(textValue->get<std::string>(), optionalNumber(in, "weight"), std::move(aliases),
                                optionalIds(in, "tokenIds"), optionalIds(in, "ctcTokenIds"),
                                optionalNumber(in, "minSimilarity"));
}

void to_json(json& out, const CustomVocabularyConfig& config) {
    out = json::object();
    if (config.alpha) out["alpha"] = *config.alpha;
    // "terms" is always written, even when empty, because from_json requires it.
    out["terms"] = config.terms;
    if (config.minCtcScore) out["minCtcScore"] = *config.minCtcScore;
    if (config.minSimilarity) out["minSimilarity"] = *config.minSimilarity;
    if (config.minCombinedConfidence) out["minCombinedConfidence"] = *config.minCombinedConfidence;
    if (config.minTermLength) out["minTermLength"] = *config.minTermLength;
}

void from_json(const json& in, CustomVocabularyConfig& config) {
    if (!in.is_object()) throw json::type_error::create(302, "the vocabulary must be an object", &in);
    const json* terms = presentMember(in, "terms");
    if (!terms) throw json::out_of_range::create(403, "key 'terms' not found", &in);
    if (!terms->is_array()) throw json::type_error::create(302, "\"terms\" must be an array", terms);
    // Resets config before filling it, so values from the object passed in never survive into the
    // decoded result.
    config = CustomVocabularyConfig{};
    config.alpha = optionalNumber(in, "alpha");
    for (const auto& term : *terms) config.terms.push_back(CustomVocabularyTerm::fromJson(term));
    config.minCtcScore = optionalNumber(in, "minCtcScore");
    config.minSimilarity = optionalNumber(in, "minSimilarity");
    config.minCombinedConfidence = optionalNumber(in, "minCombinedConfidence");
    if (const json* length = presentMember(in, "minTermLength")) {
        // A float such as 3.5 is rejected, not truncated.
        if (!length->is_number_integer()) throw json::type_error::create(302, "\"minTermLength\" must be an integer", length);
        config.minTermLength = length->get<std::int64_t>();
    }
}

// Checks the text for control or format characters, removes characters only when one is present,
// and then collects warnings from the resulting text. A clean input is returned unchanged,
// possibly with warnings.
CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(const std::string& input) {
    Sanitized result{input, {}};
    const auto scalars = text::codePoints(input);
    const auto category = [](char32_t c) { return text::generalCategory(c); };
    const bool hasControl = std::any_of(scalars.begin(), scalars.end(), [&](char32_t c) {
        return category(c) == text::GeneralCategory::control || category(c) == text::GeneralCategory::format;
    });
    if (hasControl) {
        result.warnings.emplace_back("contains control characters");
        std::string rebuilt;
        for (const auto& character : text::graphemeClusters(input)) {
            const char32_t first = text::codePoints(character).front();
            // Keeps a cluster when it starts with a plain space, or when it starts with neither a
            // newline character nor whitespace as text::isWhitespace judges it. Everything else is
            // dropped.
            if (first == U' ' || (!isNewlineCharacter(first) && !text::isWhitespace(first))) rebuilt += character;
        }
        result.sanitized = std::move(rebuilt);
    }
    const std::string& current = result.sanitized;
    // Warns when diacritic folding would change the text, for example "Café".
    if (current != text::foldingDiacritics(current)) result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    const auto currentScalars = text::codePoints(current);
    if (std::any_of(currentScalars.begin(), currentScalars.end(),
                    [&](char32_t c) { return category(c) == text::GeneralCategory::decimalNumber; }))
        result.warnings.emplace_back("contains numbers");
    // The allowed set excludes digits, so a term such as "R2-D2" gets both "contains numbers" and
    // "contains unusual characters". The warnings always come in this fixed order.
    if (std::any_of(currentScalars.begin(), currentScalars.end(), [&](char32_t c) {
            return !(text::isLetter(c) || text::isMark(c) || category(c) == text::GeneralCategory::spaceSeparator ||
                     c == U'\t' || c == U'-' || c == U'\'');
        }))
        result.warnings.emplace_back("contains unusual characters");
    return result;
}

// Decodes the whole document first, so a malformed term fails the load before any sanitising or
// logging happens. Each kept term is rebuilt from its sanitised text, which also recomputes
// textLowercased from that text.
CustomVocabularyContext CustomVocabularyContext::load(const fs::path& from) {
    const AppLogger logger("CustomVocabulary");
    const auto document = platform::readJsonFile(from).get<CustomVocabularyConfig>();
    std::vector<CustomVocabularyTerm> kept;
    for (const auto& term : document.terms) {
        const Sanitized cleaned = sanitizeVocabularyTerm(term.text);
        if (!cleaned.warnings.empty()) {
            logger.warning("Term '" + term.text + "': " + joinedWith(cleaned.warnings, ", "));
        }
        // An empty term is logged twice when it also produced warnings: once with the warnings and
        // once for being skipped.
        if (cleaned.sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases) {
            auto remaining = cleanedAliases(*term.aliases);
            if (!remaining.empty()) aliases = std::move(remaining);
        }
        kept.emplace_back(cleaned.sanitized, term.weight, std::move(aliases), term.tokenIds, term.ctcTokenIds,
                          term.minSimilarity);
    }
    CustomVocabularyContext context;
    context.terms = std::move(kept);
    // These fallbacks match the member defaults in the header, so a JSON file without settings
    // behaves like the simple format.
    context.alpha = document.alpha.value_or(0.5f);
    context.minCtcScore = document.minCtcScore.value_or(-12.0f);
    context.minSimilarity = document.minSimilarity.value_or(0.52f);
    context.minCombinedConfidence = document.minCombinedConfidence.value_or(0.54f);
    context.minTermLength = document.minTermLength.value_or(3);
    return context;
}

// Logs no warnings, unlike load, and keeps every vocabulary-wide setting at its default. For
// example, "Dorive: dorive, Dor Ive" gives the term "Dorive" with the aliases ["dorive", "Dor
// Ive"]. A line is treated as a comment only when its first non-blank character is "#".
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& from) {
    const std::string content = withoutByteOrderMark(platform::files::readText(from));
    if (!text::isValidUtf8(content)) throw platform::files::FileError("read UTF-8 text", from, "the file is not valid UTF-8");
    CustomVocabularyContext context;
    for (const auto& rawLine : splitLines(content)) {
        const std::string line = text::trimmed(rawLine);
        if (line.empty() || line.starts_with("#")) continue;
        std::string termText = line;
        std::optional<std::vector<std::string>> aliases;
        // Only the first colon splits the line, so any later colons stay inside the alias pieces.
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            termText = text::trimmed(line.substr(0, colon));
            std::vector<std::string> pieces;
            std::size_t start = colon + 1;
            // The <= bound still reads the empty piece after a trailing colon or comma. Empty
            // pieces are dropped, so "a:,," gives the term "a" with no aliases.
            while (start <= line.size()) {
                const auto comma = line.find(',', start);
                const std::string piece =
                    text::trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!piece.empty()) pieces.push_back(piece);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            auto remaining = cleanedAliases(pieces);
            if (!remaining.empty()) aliases = std::move(remaining);
        }
        const std::string sanitized = sanitizeVocabularyTerm(termText).sanitized;
        if (sanitized.empty()) continue;
        // Simple-format terms never carry token ids or minSimilarity.
        context.terms.emplace_back(sanitized, 10.0f, std::move(aliases));
    }
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& at) {
    const std::string content = withoutByteOrderMark(platform::files::readText(at));
    // Only ASCII blanks are skipped. An empty or all-blank file has no "{" and is read as the
    // simple format, which gives a context with no terms. Both loaders read the file again
    // themselves.
    const auto first = content.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && content[first] == '{') return load(at);
    return loadFromSimpleFormat(at);
}

CustomVocabularyContext::WithModels CustomVocabularyContext::loadWithCtcTokens(const std::string& from,
                                                                                 CtcModelVariant ctcVariant) {
    // The models are downloaded and loaded before the vocabulary file is read, so a bad vocabulary
    // path only fails after the download has finished.
    const fs::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    CustomVocabularyContext vocabulary = loadVocabularyFile(fs::path(from));
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> tokenized;
    for (const auto& term : vocabulary.terms) {
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        // Drops any existing tokenIds and stores the tokenizer's encoding, which includes the
        // boundary, as ctcTokenIds. Aliases are carried over but are not tokenised.
        tokenized.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    vocabulary.terms = std::move(tokenized);
    return {std::move(vocabulary), std::move(models)};
}

}  // namespace dorive
