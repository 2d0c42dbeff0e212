/*
 * Implements the text normalizers applied before tokenizing and the replace pattern shared with
 * ReplaceDecoder. NormalizerFactory maps a configuration's "type" to a normalizer, building
 * Sequence children recursively, and each normalize returns a new string. StringReplacePattern
 * holds either a literal or a work-bounded regular expression, chosen when read from the
 * configuration. BertNormalizer chains text cleaning, CJK spacing, accent stripping and
 * lowercasing in that fixed order; spacedChineseCharacters is also used by BertTokenizer.
 */
#include "DadodizUroz/External/Tokenizers/Normalizer.hpp"

#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dadodizuroz {

namespace text = platform::text;
using tokenizertext::characters;
using tokenizertext::firstScalar;

// boundedWork limits how much matching a single call may do; replace turns the resulting budget
// error into regexpOverBudget for this pattern.
StringReplacePattern StringReplacePattern::regexp(std::string pattern, std::string replacement) {
    StringReplacePattern result;
    result.regex_ = std::make_shared<const text::Regex>(pattern, text::Regex::Options{.boundedWork = true});
    result.pattern_ = std::move(pattern);
    result.replacement_ = std::move(replacement);
    return result;
}

// A literal pattern leaves regex_ empty, which is what makes replace take the literal path.
StringReplacePattern StringReplacePattern::string(std::string pattern, std::string replacement) {
    StringReplacePattern result;
    result.pattern_ = std::move(pattern);
    result.replacement_ = std::move(replacement);
    return result;
}

// Needs a text "content" as the replacement. A "String" pattern is checked before "Regex", so a
// configuration with both uses the literal. A regex that does not compile becomes a configuration
// error; with neither pattern, or no content, the result is empty.
std::optional<StringReplacePattern> StringReplacePattern::from(const Config& config) {
    const auto replacement = config.member("content").string();
    if (!replacement) return std::nullopt;
    const Config pattern = config.member("pattern");
    if (auto literal = pattern.member("String").string()) return string(*literal, *replacement);
    if (auto expression = pattern.member("Regex").string()) {
        try {
            return regexp(*expression, *replacement);
        } catch (const text::RegexError&) {
            throw DadodizUrozError::invalidConfiguration("Cannot build regexp from " + *expression);
        }
    }
    return std::nullopt;
}

std::string StringReplacePattern::replace(const std::string& input) const {
    if (regex_) {
        try {
            return regex_->replaceAll(input, replacement_);
        } catch (const text::RegexBudgetError&) {
            throw regexpOverBudget(pattern_);
        }
    }
    // Copies the text between matches plus the replacement for each match; this relies on the
    // literal search returning ranges in increasing order without overlap. Example: "a-b-c" with
    // "-" → " " gives "a b c".
    std::string output;
    output.reserve(input.size());
    std::size_t copied = 0;
    for (const auto& range : TextSearch::literal(pattern_).ranges(input)) {
        output.append(input, copied, range.begin - copied);
        output += replacement_;
        copied = range.end;
    }
    output.append(input, copied, std::string::npos);
    return output;
}

namespace NormalizerFactory {
// A missing configuration or non-text "type" gives a null normalizer; an unknown type throws.
// "Bert" and "BertNormalizer" select the same class.
std::shared_ptr<const Normalizer> fromConfig(const std::optional<Config>& config) {
    if (!config) return nullptr;
    const auto type = config->member("type").string();
    if (!type) return nullptr;
    if (*type == "Sequence") return std::make_shared<NormalizerSequence>(*config);
    if (*type == "Prepend") return std::make_shared<PrependNormalizer>(*config);
    if (*type == "Replace") return std::make_shared<ReplaceNormalizer>(*config);
    if (*type == "Lowercase") return std::make_shared<LowercaseNormalizer>();
    if (*type == "NFD") return std::make_shared<NFDNormalizer>();
    if (*type == "NFC") return std::make_shared<NFCNormalizer>();
    if (*type == "NFKD") return std::make_shared<NFKDNormalizer>();
    if (*type == "NFKC") return std::make_shared<NFKCNormalizer>();
    if (*type == "Bert" || *type == "BertNormalizer") return std::make_shared<BertNormalizer>(*config);
    if (*type == "Precompiled") return std::make_shared<PrecompiledNormalizer>();
    if (*type == "StripAccents") return std::make_shared<StripAccentsNormalizer>();
    if (*type == "Strip") return std::make_shared<StripNormalizer>(*config);
    throw DadodizUrozError::invalidConfiguration("Unsupported Normalizer type: " + *type);
}
}  // namespace NormalizerFactory

NormalizerSequence::NormalizerSequence(const Config& config) {
    const auto* list = config.member("normalizers").arrayView();
    if (!list) throw DadodizUrozError::invalidConfiguration("No normalizers in Sequence");
    for (const auto& element : *list) {
        if (auto normalizer = NormalizerFactory::fromConfig(element)) normalizers_.push_back(std::move(normalizer));
    }
}

// Children run in configuration order, each on the previous output.
std::string NormalizerSequence::normalize(const std::string& input) const {
    std::string output = input;
    for (const auto& normalizer : normalizers_) output = normalizer->normalize(output);
    return output;
}

PrependNormalizer::PrependNormalizer(const Config& config) : prepend_(config.member("prepend").string("")) {}

std::string LowercaseNormalizer::normalize(const std::string& input) const { return text::lowercased(input, ""); }
std::string NFDNormalizer::normalize(const std::string& input) const {
    return text::normalized(input, text::NormalizationForm::NFD);
}
std::string NFCNormalizer::normalize(const std::string& input) const {
    return text::normalized(input, text::NormalizationForm::NFC);
}
std::string NFKDNormalizer::normalize(const std::string& input) const {
    return text::normalized(input, text::NormalizationForm::NFKD);
}
std::string NFKCNormalizer::normalize(const std::string& input) const {
    return text::normalized(input, text::NormalizationForm::NFKC);
}

// Covers the CJK unified ideograph blocks with their extensions and the CJK compatibility
// ideograph ranges; kana and hangul are not included.
bool isChineseCharacter(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Each ideograph is surrounded by spaces, so later white-space splitting makes it a word of its
// own. Example: "ab中文" → "ab 中  文 ".
std::string spacedChineseCharacters(const std::string& input) {
    std::string output;
    output.reserve(input.size());
    for (auto character : characters(input)) {
        if (isChineseCharacter(firstScalar(character))) {
            output += ' ';
            output += character;
            output += ' ';
        } else {
            output += character;
        }
    }
    return output;
}

namespace {

// NUL, the replacement character and invisible characters (control, format, surrogate, private use,
// unassigned) carry no text for a word-piece vocabulary: clean text removes them.
bool isRemovedByCleanText(char32_t first) {
    if (first == 0 || first == 0xFFFD) return true;
    switch (text::generalCategory(first)) {
        case text::GeneralCategory::control:
        case text::GeneralCategory::format:
        case text::GeneralCategory::surrogate:
        case text::GeneralCategory::privateUse:
        case text::GeneralCategory::unassigned: return true;
        default: return false;
    }
}

}  // namespace

// Every option defaults to true, except that "stripAccents" defaults to the value of "lowercase".
// Turning lowercase off therefore also turns accent stripping off unless stripAccents is given.
BertNormalizer::BertNormalizer(const Config& config)
    : shouldCleanText_(config.member("cleanText").boolean(true)),
      shouldHandleChineseChars_(config.member("handleChineseChars").boolean(true)),
      shouldStripAccents_(config.member("stripAccents").boolean(config.member("lowercase").boolean(true))),
      shouldLowercase_(config.member("lowercase").boolean(true)) {}

// Steps run in a fixed order: clean, space ideographs, strip accents, lowercase.
std::string BertNormalizer::normalize(const std::string& input) const {
    std::string output = input;
    if (shouldCleanText_) {
        std::string cleaned;
        cleaned.reserve(output.size());
        for (auto character : characters(output)) {
            const char32_t first = firstScalar(character);
            // Tab, newline and carriage return become spaces before the removal test; as control
            // characters they would otherwise be deleted, and the words on either side would run
            // together.
            if (first == U'\t' || first == U'\n' || first == U'\r') {
                cleaned += ' ';
            } else if (!isRemovedByCleanText(first)) {
                cleaned += character;
            }
        }
        output = std::move(cleaned);
    }
    if (shouldHandleChineseChars_) output = spacedChineseCharacters(output);
    if (shouldStripAccents_) {
        std::string stripped;
        // After NFD only scalars U+0300–U+036F are dropped and the text is not recomposed, so
        // marks outside that block remain as separate scalars. Example: "é" → "e" + U+0301 → "e".
        for (char32_t scalar : text::codePoints(text::normalized(output, text::NormalizationForm::NFD))) {
            if (scalar < 0x300 || scalar > 0x36F) tokenizertext::appendScalar(stripped, scalar);
        }
        output = std::move(stripped);
    }
    if (shouldLowercase_) output = text::lowercased(output, "");
    return output;
}

// Drops the listed control scalars, turns the listed white-space and invisible scalars into one
// space each, keeps the rest, then applies NFKC.
std::string PrecompiledNormalizer::normalize(const std::string& input) const {
    std::string output;
    output.reserve(input.size());
    bool sawFullWidthTilde = false;
    for (char32_t c : text::codePoints(input)) {
        if ((c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || c == 0x7F || c == 0x8F || c == 0x9F) continue;
        if (c == 0x9 || c == 0xA || c == 0xC || c == 0xD || c == 0x1680 || (c >= 0x200B && c <= 0x200F) || c == 0x2028 ||
            c == 0x2029 || c == 0x2581 || c == 0xFEFF || c == 0xFFFD) {
            output += ' ';
            continue;
        }
        if (c == 0xFF5E) sawFullWidthTilde = true;
        tokenizertext::appendScalar(output, c);
    }
    // Without a full-width tilde the whole text is normalised at once.
    if (!sawFullWidthTilde) return text::normalized(output, text::NormalizationForm::NFKC);
    // NFKC would turn the full-width tilde into "~": each stretch between tildes is normalised on its own.
    static const TextSearch tilde = TextSearch::regularExpression("～");
    std::string joined;
    bool first = true;
    // The tilde is written back between the normalised stretches, so it keeps its full-width form.
    for (const auto& piece : split(output, tilde, false, true)) {
        if (!first) joined += "～";
        joined += text::normalized(piece, text::NormalizationForm::NFKC);
        first = false;
    }
    return joined;
}

// Only nonspacing marks that are already separate scalars are removed, so a precomposed letter
// such as U+00E9 passes unchanged unless an earlier step decomposed the text.
std::string StripAccentsNormalizer::normalize(const std::string& input) const {
    std::string output;
    output.reserve(input.size());
    for (char32_t scalar : text::codePoints(input)) {
        if (text::generalCategory(scalar) != text::GeneralCategory::nonspacingMark) tokenizertext::appendScalar(output, scalar);
    }
    return output;
}

// Both sides are stripped unless the configuration turns one off.
StripNormalizer::StripNormalizer(const Config& config)
    : leftStrip_(config.member("stripLeft").boolean(true)), rightStrip_(config.member("stripRight").boolean(true)) {}

// Strips by whole characters, testing only each character's first scalar for white space; an input
// made only of white space gives an empty string.
std::string StripNormalizer::normalize(const std::string& input) const {
    const auto pieces = characters(input);
    std::size_t begin = 0;
    std::size_t end = pieces.size();
    if (leftStrip_) {
        while (begin < end && text::isWhitespace(firstScalar(pieces[begin]))) ++begin;
    }
    if (rightStrip_) {
        while (end > begin && text::isWhitespace(firstScalar(pieces[end - 1]))) --end;
    }
    std::string output;
    for (std::size_t i = begin; i < end; ++i) output += pieces[i];
    return output;
}

}  // namespace dadodizuroz
