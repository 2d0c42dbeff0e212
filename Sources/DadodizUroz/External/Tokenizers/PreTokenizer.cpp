/*
 * Builds pre-tokenizers from configuration and defines how each cuts a text into pieces. Most
 * kinds compile one regular expression at construction through compiled, which turns a compile
 * failure into a configuration error, and MatchingPreTokenizer keeps only the matched ranges.
 * PreTokenizerSequence feeds the pieces of each stage to the next through the list overload, which
 * concatenates per-text results in order. Metaspace and Split cut with the string splitting
 * helpers, and ByteLevel matches a fixed expression and rewrites each piece in the byte-level
 * alphabet.
 */
#include "DadodizUroz/External/Tokenizers/PreTokenizer.hpp"

#include "DadodizUroz/External/Tokenizers/ByteEncoder.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"

namespace dadodizuroz {

namespace {

// Only RegexError is converted; the pattern text is put into the configuration error message.
TextSearch compiled(const std::string& pattern) {
    try {
        return TextSearch::regularExpression(pattern);
    } catch (const platform::text::RegexError&) {
        throw DadodizUrozError::invalidConfiguration("Cannot build regexp from " + pattern);
    }
}

// The expression tables of the match families.
const std::string kBertExpression =
    R"([^\s\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E])";
// Unlike the Bert expression, whitespace stays inside runs and punctuation is grouped: "a,,b c"
// gives "a", ",,", "b c" here, but "a", ",", ",", "b", "c" under Bert, which drops the space.
const std::string kPunctuationExpression =
    R"([^\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+)";

}  // namespace

// \s+(?!\S) leaves the last space before a word for the word's " ?" prefix: "a  b" with two spaces
// gives "a", " ", " b".
const char* const ByteLevelPreTokenizer::RE = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The same options go to every text, so firstSection applies to each of them; an empty list gives
// no pieces.
std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts, PreTokenizerOptions options) const {
    std::vector<std::string> pieces;
    for (const auto& text : texts) {
        auto more = preTokenize(text, options);
        pieces.insert(pieces.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return pieces;
}

namespace PreTokenizerFactory {
// Whitespace and WhitespaceSplit share one class; Punctuation and BertPreTokenizer take no
// configuration.
std::shared_ptr<const PreTokenizer> fromConfig(const std::optional<Config>& config) {
    if (!config) return nullptr;
    const auto type = config->member("type").string();
    if (!type) return nullptr;
    if (*type == "Sequence") return std::make_shared<PreTokenizerSequence>(*config);
    if (*type == "ByteLevel") return std::make_shared<ByteLevelPreTokenizer>(*config);
    if (*type == "Punctuation") return std::make_shared<PunctuationPreTokenizer>();
    if (*type == "Digits") return std::make_shared<DigitsPreTokenizer>(*config);
    if (*type == "Split") return std::make_shared<SplitPreTokenizer>(*config);
    if (*type == "Whitespace" || *type == "WhitespaceSplit") return std::make_shared<WhitespacePreTokenizer>();
    if (*type == "Metaspace") return std::make_shared<MetaspacePreTokenizer>(*config);
    if (*type == "BertPreTokenizer") return std::make_shared<BertPreTokenizer>();
    throw DadodizUrozError::invalidConfiguration("Unsupported PreTokenizer type: " + *type);
}
}  // namespace PreTokenizerFactory

MatchingPreTokenizer::MatchingPreTokenizer(const std::string& expression) : search_(compiled(expression)) {}

// Options are ignored; text between matches, such as whitespace under \S+, is lost.
std::vector<std::string> MatchingPreTokenizer::preTokenize(const std::string& text, PreTokenizerOptions) const {
    std::vector<std::string> pieces;
    for (const auto& range : search_.ranges(text)) pieces.emplace_back(text.substr(range.begin, range.end - range.begin));
    return pieces;
}

BertPreTokenizer::BertPreTokenizer() : MatchingPreTokenizer(kBertExpression) {}
WhitespacePreTokenizer::WhitespacePreTokenizer() : MatchingPreTokenizer(R"(\S+)") {}
PunctuationPreTokenizer::PunctuationPreTokenizer() : MatchingPreTokenizer(kPunctuationExpression) {}
// With individualDigits (default false) each digit is its own piece: "ab12" gives "ab", "1", "2"
// instead of "ab", "12".
DigitsPreTokenizer::DigitsPreTokenizer(const Config& config)
    : MatchingPreTokenizer(config.member("individualDigits").boolean(false) ? R"([^\d]+|\d)" : R"([^\d]+|\d+)") {}

// A missing list is an error; elements without a text type are dropped, so a Sequence may end up
// with no stages.
PreTokenizerSequence::PreTokenizerSequence(const Config& config) {
    const auto* list = config.member("pretokenizers").arrayView();
    if (!list) throw DadodizUrozError::invalidConfiguration("No pretokenizers in Sequence");
    for (const auto& element : *list) {
        if (auto preTokenizer = PreTokenizerFactory::fromConfig(element)) preTokenizers_.push_back(std::move(preTokenizer));
    }
}

std::vector<std::string> PreTokenizerSequence::preTokenize(const std::string& text, PreTokenizerOptions options) const {
    // Starts from the whole text, so an empty sequence returns it as one piece; each stage
    // re-splits every piece of the stage before it.
    std::vector<std::string> pieces{text};
    for (const auto& preTokenizer : preTokenizers_) pieces = preTokenizer->preTokenize(pieces, options);
    return pieces;
}

// Members initialize in declaration order, so replacement_ is set before strRep falls back to it.
// Any scheme text other than "first" or "never" leaves always.
MetaspacePreTokenizer::MetaspacePreTokenizer(const Config& config)
    : addPrefixSpace_(config.member("addPrefixSpace").boolean(false)),
      replacement_(config.member("replacement").string(" ")),
      stringReplacement_(config.member("strRep").string(replacement_)),
      prependScheme_(PrependScheme::always) {
    const auto scheme = config.member("prependScheme").string();
    if (scheme == "first") prependScheme_ = PrependScheme::first;
    if (scheme == "never") prependScheme_ = PrependScheme::never;
    // An empty replacement leaves no search, and preTokenize then returns the whole text as one
    // piece.
    if (!replacement_.empty()) replacementSearch_ = compiled(replacement_);
}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(const std::string& text, PreTokenizerOptions options) const {
    std::string replaced;
    replaced.reserve(text.size() + stringReplacement_.size());
    // Only the ASCII space byte is replaced; other whitespace and multibyte characters are copied
    // byte by byte.
    for (char c : text) {
        if (c == ' ') {
            replaced += stringReplacement_;
        } else {
            replaced += c;
        }
    }
    std::string prefix;
    // The prefix is skipped when the text already starts with replacement_; otherwise always adds
    // it on every call, first only when options.firstSection is set, and never not at all.
    if (addPrefixSpace_ && !replaced.starts_with(replacement_)) {
        if (prependScheme_ == PrependScheme::always || (prependScheme_ == PrependScheme::first && options.firstSection)) {
            prefix = stringReplacement_;
        }
    }
    const std::string joined = prefix + replaced;
    // Without a search an empty result yields no pieces rather than one empty piece.
    if (!replacementSearch_) return joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{joined};
    // Cuts at each match of the replacement with the mergedWithNext delimiter behaviour.
    return split(joined, *replacementSearch_, SplitDelimiterBehavior::mergedWithNext);
}

ByteLevelPreTokenizer::ByteLevelPreTokenizer(const Config& config)
    : addPrefixSpace_(config.member("addPrefixSpace").boolean(false)),
      trimOffsets_(config.member("trimOffsets").boolean(true)),
      useRegex_(config.member("useRegex").boolean(true)) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(const std::string& text, PreTokenizerOptions) const {
    // A function-level static: compiled once, on the first call, and shared by every instance; C++
    // makes its initialization thread-safe.
    static const TextSearch expression = TextSearch::regularExpression(RE);
    std::vector<std::string> pieces;
    if (useRegex_) {
        for (const auto& range : expression.ranges(text)) pieces.emplace_back(text.substr(range.begin, range.end - range.begin));
    } else {
        // With useRegex off the whole text is one piece, even when it is empty.
        pieces.push_back(text);
    }
    for (auto& piece : pieces) {
        // Each piece, not only the first, gets a leading space unless it already has one; encoding
        // runs afterwards, so the added space is encoded too.
        if (addPrefixSpace_ && !piece.starts_with(' ')) piece.insert(piece.begin(), ' ');
        piece = byteLevelEncoded(piece);
    }
    return pieces;
}

// invert defaults to false; "String" is tried before "Regex", and with neither there is no
// pattern.
SplitPreTokenizer::SplitPreTokenizer(const Config& config) : invert_(config.member("invert").boolean(false)) {
    const Config pattern = config.member("pattern");
    if (auto literal = pattern.member("String").string()) {
        pattern_ = TextSearch::literal(*literal);
    } else if (auto expression = pattern.member("Regex").string()) {
        pattern_ = compiled(*expression);
    }
}

std::vector<std::string> SplitPreTokenizer::preTokenize(const std::string& text, PreTokenizerOptions) const {
    // With no pattern the text passes through as a single piece.
    if (!pattern_) return {text};
    // An expression keeps its separators whatever "invert" says; "behavior" is not read.
    const bool includeSeparators = pattern_->isRegularExpression() || !invert_;
    return split(text, *pattern_, includeSeparators, true);
}

}  // namespace dadodizuroz
