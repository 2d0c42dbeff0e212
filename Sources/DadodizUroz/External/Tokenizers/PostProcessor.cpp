/*
 * Builds post-processors from configuration and defines how each one arranges token texts and
 * special tokens. The factory picks one of five classes by the "type" text, and SequenceProcessing
 * calls the factory again for each nested configuration, so sequences can nest. TemplateProcessing
 * walks its stored template items on every call, while Roberta and Bert read their two special
 * tokens once, at construction, through requiredToken. The methods shown emit token texts only;
 * the ids kept in SpecialTokenEntry are not read here.
 */
#include "DadodizUroz/External/Tokenizers/PostProcessor.hpp"

#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dadodizuroz {

namespace {

// Reads the member as a token (id and text) and turns its absence into a configuration error
// carrying the caller's message, so construction fails instead of leaving sep or cls unset.
SpecialTokenEntry requiredToken(const Config& config, const char* name, const char* message) {
    const auto token = config.member(name).token();
    if (!token) throw DadodizUrozError::invalidConfiguration(message);
    return {token->id, token->text.string()};
}

}  // namespace

namespace PostProcessorFactory {
// A missing configuration, or a "type" that is absent or not text, yields no processor rather than
// an error; only a text type outside the five names throws.
std::shared_ptr<const PostProcessor> fromConfig(const std::optional<Config>& config) {
    if (!config) return nullptr;
    const auto type = config->member("type").string();
    if (!type) return nullptr;
    if (*type == "TemplateProcessing") return std::make_shared<TemplateProcessing>(*config);
    if (*type == "ByteLevel") return std::make_shared<ByteLevelPostProcessor>();
    if (*type == "RobertaProcessing") return std::make_shared<RobertaProcessing>(*config);
    if (*type == "BertProcessing") return std::make_shared<BertProcessing>(*config);
    if (*type == "Sequence") return std::make_shared<SequenceProcessing>(*config);
    throw DadodizUrozError::invalidConfiguration("Unsupported PostProcessor type: " + *type);
}
}  // namespace PostProcessorFactory

// Both arrays are required even if only single inputs are ever processed; "single" is checked
// first, so its error is the one reported when both are missing.
TemplateProcessing::TemplateProcessing(const Config& config) {
    auto single = config.member("single").array();
    if (!single) throw DadodizUrozError::invalidConfiguration("Missing `single` processor configuration");
    auto pair = config.member("pair").array();
    if (!pair) throw DadodizUrozError::invalidConfiguration("Missing `pair` processor configuration");
    single_ = std::move(*single);
    pair_ = std::move(*pair);
}

std::vector<std::string> TemplateProcessing::postProcess(const std::vector<std::string>& tokens,
                                                         const std::optional<std::vector<std::string>>& tokensPair,
                                                         bool addSpecialTokens) const {
    std::vector<std::string> output;
    // The template is chosen by whether a pair is given at all, so an engaged but empty tokensPair
    // still selects pair_.
    for (const auto& item : tokensPair ? pair_ : single_) {
        // A special-token item emits its "id" text itself and is dropped when addSpecialTokens is
        // false; for example a pair template of special, A, special, B, special with tokens [a],
        // pair [b] and the flag off yields [a, b].
        if (auto id = item.member("SpecialToken").member("id").string()) {
            if (addSpecialTokens) output.push_back(*id);
            continue;
        }
        // Items that are neither special tokens nor sequence A or B add nothing; a B item in the
        // single template also adds nothing, since there is no pair.
        const auto sequence = item.member("Sequence").member("id").string();
        if (sequence == "A") {
            output.insert(output.end(), tokens.begin(), tokens.end());
        } else if (sequence == "B" && tokensPair) {
            output.insert(output.end(), tokensPair->begin(), tokensPair->end());
        }
    }
    return output;
}

// Both flags default to true when absent; sep_ is declared before cls_, so a missing sep is
// reported before a missing cls.
RobertaProcessing::RobertaProcessing(const Config& config)
    : sep_(requiredToken(config, "sep", "Missing `sep` processor configuration")),
      cls_(requiredToken(config, "cls", "Missing `cls` processor configuration")),
      trimOffset_(config.member("trimOffset").boolean(true)),
      addPrefixSpace_(config.member("addPrefixSpace").boolean(true)) {}

// Counts are in characters from tokenizertext::characters, not bytes. Example with addPrefixSpace:
// two leading and three trailing spaces around "ab" (7 characters) give leading 2, trailing 3,
// begin 1, end 5, so " ab " is kept; three spaces alone give begin 2, end 1, clamped to an empty
// result, while a single space survives as begin 0, end 1.
std::string RobertaProcessing::trimmed(const std::string& token) const {
    const auto characters = tokenizertext::characters(token);
    std::size_t begin = 0;
    std::size_t end = characters.size();
    if (addPrefixSpace_) {
        auto isSpace = [](std::string_view c) { return platform::text::isWhitespace(tokenizertext::firstScalar(c)); };
        // Leading whitespace keeps its last character, trailing whitespace its first, each counted on the
        // token as given (so a token of only whitespace may vanish).
        std::size_t leading = 0;
        while (leading < end && isSpace(characters[leading])) ++leading;
        std::size_t trailing = 0;
        while (trailing < end && isSpace(characters[end - 1 - trailing])) ++trailing;
        begin = leading > 0 ? leading - 1 : 0;
        end = characters.size() - (trailing > 0 ? trailing - 1 : 0);
        // Keeps the range non-negative when leading and trailing whitespace overlap in an
        // all-whitespace token.
        if (end < begin) end = begin;
    } else {
        // Without the prefix space only tabs and space-separator characters are stripped, all of
        // them from both ends; other whitespace such as a newline stays.
        auto isBlank = [](std::string_view c) {
            const char32_t scalar = tokenizertext::firstScalar(c);
            return scalar == U'\t' || platform::text::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
        };
        while (begin < end && isBlank(characters[begin])) ++begin;
        while (end > begin && isBlank(characters[end - 1])) --end;
    }
    std::string output;
    for (std::size_t i = begin; i < end; ++i) output += characters[i];
    return output;
}

std::vector<std::string> RobertaProcessing::postProcess(const std::vector<std::string>& tokens,
                                                        const std::optional<std::vector<std::string>>& tokensPair,
                                                        bool) const {
    auto prepared = [&](const std::vector<std::string>& list) {
        // With trimming off the list is returned as a copy, unchanged.
        if (!trimOffset_) return list;
        std::vector<std::string> result;
        result.reserve(list.size());
        for (const auto& token : list) result.push_back(trimmed(token));
        return result;
    };
    // The addSpecialTokens flag is ignored: cls and sep are always added. Tokens [a] with pair [b]
    // give cls, a, sep, sep, b, sep; an empty pair gives the single layout cls, a, sep.
    std::vector<std::string> output{cls_.token};
    for (auto& token : prepared(tokens)) output.push_back(std::move(token));
    output.push_back(sep_.token);
    if (tokensPair && !tokensPair->empty()) {
        output.push_back(sep_.token);
        for (auto& token : prepared(*tokensPair)) output.push_back(std::move(token));
        output.push_back(sep_.token);
    }
    return output;
}

BertProcessing::BertProcessing(const Config& config)
    : sep_(requiredToken(config, "sep", "Missing `sep` processor configuration")),
      cls_(requiredToken(config, "cls", "Missing `cls` processor configuration")) {}

std::vector<std::string> BertProcessing::postProcess(const std::vector<std::string>& tokens,
                                                     const std::optional<std::vector<std::string>>& tokensPair,
                                                     bool addSpecialTokens) const {
    // Layout is cls, A, sep, then B, sep with a single sep between the sequences; special tokens
    // appear only when the flag is set, and an empty pair counts as no pair.
    std::vector<std::string> output;
    if (addSpecialTokens) output.push_back(cls_.token);
    output.insert(output.end(), tokens.begin(), tokens.end());
    if (addSpecialTokens) output.push_back(sep_.token);
    if (tokensPair && !tokensPair->empty()) {
        output.insert(output.end(), tokensPair->begin(), tokensPair->end());
        if (addSpecialTokens) output.push_back(sep_.token);
    }
    return output;
}

// A missing "processors" array is an error, an empty one is allowed; elements without a text type
// are skipped silently, while an unknown type throws from the factory.
SequenceProcessing::SequenceProcessing(const Config& config) {
    const auto* list = config.member("processors").arrayView();
    if (!list) throw DadodizUrozError::invalidConfiguration("Missing `processors` configuration");
    for (const auto& element : *list) {
        if (auto processor = PostProcessorFactory::fromConfig(element)) processors_.push_back(std::move(processor));
    }
}

std::vector<std::string> SequenceProcessing::postProcess(const std::vector<std::string>& tokens,
                                                         const std::optional<std::vector<std::string>>& tokensPair,
                                                         bool addSpecialTokens) const {
    // An empty sequence returns the first tokens as they are and drops the pair. Only the first
    // processor sees the pair; each later one receives the previous output as a single sequence
    // with no pair.
    if (processors_.empty()) return tokens;
    std::vector<std::string> output = processors_.front()->postProcess(tokens, tokensPair, addSpecialTokens);
    for (std::size_t i = 1; i < processors_.size(); ++i) output = processors_[i]->postProcess(output, std::nullopt, addSpecialTokens);
    return output;
}

}  // namespace dadodizuroz
