/*
 * Builds a tokenizer from two configuration documents and runs text through it in both directions.
 * The constructor turns the added tokens into a longest-first split pattern and a content-to-id
 * map, builds each optional stage (normalizer, pre-tokenizer, post-processor, decoder), and picks
 * the vocabulary model from a registry keyed by class name. Encoding splits out added tokens, then
 * normalizes, pre-tokenizes, runs the model and fuses unknowns per section, post-processes and
 * maps tokens to ids. Decoding maps ids back, optionally drops special ids, runs the decoder,
 * joins the pieces and cleans spaces. The Llama variant rewrites the definition before the base
 * constructor sees it and reshapes the text before tokenizing.
 */
#include "DadodizUroz/External/Tokenizers/PreTrainedTokenizer.hpp"

#include "DadodizUroz/External/Tokenizers/BPETokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/BertTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"
#include "DadodizUroz/External/Tokenizers/UnigramTokenizer.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <iostream>

namespace dadodizuroz {

namespace {

using ModelFactory = std::function<std::shared_ptr<const TokenizingModel>(const Config&, const Config&, const AddedTokenMap&)>;

template <typename Model>
ModelFactory modelFactory() {
    // The lambda captures nothing, so every registry entry has the same shape and differs only in
    // the model type it constructs.
    return [](const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens) {
        return std::make_shared<const Model>(tokenizerConfig, tokenizerData, addedTokens);
    };
}

const std::unordered_map<std::string, ModelFactory>& modelClasses() {
    // The table is built once, by an immediately invoked lambda, on the first call; C++ makes that
    // initialization of a function-local static thread-safe.
    static const std::unordered_map<std::string, ModelFactory> table = [] {
        std::unordered_map<std::string, ModelFactory> classes;
        // Both capitalizations of the Distil names map to the same Bert model.
        for (const char* name : {"BertTokenizer", "DistilbertTokenizer", "DistilBertTokenizer"}) {
            classes.emplace(name, modelFactory<BertTokenizer>());
        }
        for (const char* name : {"CodeGenTokenizer", "CodeLlamaTokenizer", "CohereTokenizer", "FalconTokenizer", "GemmaTokenizer",
                                 "GPT2Tokenizer", "LlamaTokenizer", "RobertaTokenizer", "TokenizersBackend",
                                 "PreTrainedTokenizer", "Qwen2Tokenizer", "WhisperTokenizer"}) {
            classes.emplace(name, modelFactory<BPETokenizer>());
        }
        classes.emplace("T5Tokenizer", modelFactory<T5Tokenizer>());
        classes.emplace("XLMRobertaTokenizer", modelFactory<UnigramTokenizer>());
        return classes;
    }();
    return table;
}

// Valid input is returned as is, so sanitizing is done only for text that is not valid UTF-8.
std::string validUtf8(const std::string& text) {
    return platform::text::isValidUtf8(text) ? text : platform::text::sanitizeUtf8(text);
}

}  // namespace

namespace TokenizerModel {
std::shared_ptr<const TokenizingModel> from(const Config& tokenizerConfig, const Config& tokenizerData,
                                            const AddedTokenMap& addedTokens, bool strict) {
    const auto className = tokenizerConfig.member("tokenizerClass").string();
    if (!className) throw TokenizerError::missingTokenizerClassInConfig();
    // Stripping "Fast" lets "GPT2TokenizerFast" find the "GPT2Tokenizer" entry.
    const std::string name = PreTrainedTokenizerClasses::withoutFast(*className);
    const auto& classes = modelClasses();
    if (auto found = classes.find(name); found != classes.end()) return found->second(tokenizerConfig, tokenizerData, addedTokens);
    // In non-strict mode an unregistered class is not an error: the byte-pair model below is used
    // for it.
    if (strict) throw TokenizerError::unsupportedTokenizer(name);
    std::cout << "Warning: Tokenizer model class " << name
              << " is not registered, falling back to a standard BPE implementation." << std::endl;
    return std::make_shared<const BPETokenizer>(tokenizerConfig, tokenizerData, addedTokens);
}
}  // namespace TokenizerModel

PreTrainedTokenizer::PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict)
    : tokenizerConfig_(tokenizerConfig) {
    // Content-to-id map for the model, holding only entries that carry an id; a later entry with
    // the same content replaces the earlier one.
    AddedTokenMap added;
    struct PatternEntry {
        AddedTokenPattern::Entry entry;
        // Length in characters, not bytes, so multi-byte tokens rank by what they show.
        std::size_t length;
    };
    std::vector<PatternEntry> entries;
    if (const auto* list = tokenizerData.member("addedTokens").arrayView()) {
        for (const auto& element : *list) {
            const auto content = element.member("content").string();
            if (!content) continue;
            // The pattern entry is pushed before the id check, so a token without an id is still
            // cut out as its own section but, being absent from addedTokens_, is then normalized
            // and tokenized like ordinary text.
            entries.push_back({{*content, element.member("lstrip").boolean(false), element.member("rstrip").boolean(false)},
                               tokenizertext::characterCount(*content)});
            const auto id = element.member("id").integer();
            if (!id) continue;
            added.insert_or_assign(*content, *id);
            // A token is recorded as special only when it also has an id, which decode relies on
            // to find ids to skip.
            if (element.member("special").boolean(false)) specialTokens_.insert_or_assign(*content, *id);
        }
    }
    // Longest first, with equal lengths keeping their file order, is the order the pattern
    // receives its entries in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.length > b.length; });
    std::vector<AddedTokenPattern::Entry> sorted;
    sorted.reserve(entries.size());
    for (auto& entry : entries) sorted.push_back(std::move(entry.entry));
    addedTokensPattern_ = AddedTokenPattern::make(sorted);
    // Filled before the decoder is built, since the decoder is given this set.
    for (const auto& [content, id] : added) addedTokens_.insert(content);

    preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData.optionalMember("preTokenizer"));
    normalizer_ = NormalizerFactory::fromConfig(tokenizerData.optionalMember("normalizer"));
    postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData.optionalMember("postProcessor"));
    decoder_ = DecoderFactory::fromConfig(tokenizerData.optionalMember("decoder"), addedTokens_);
    // Spaces are cleaned when the key is absent.
    cleanUpTokenizationSpaces_ = tokenizerConfig.member("cleanUpTokenizationSpaces").boolean(true);
    // Built last, from the id map rather than the content set.
    model_ = TokenizerModel::from(tokenizerConfig, tokenizerData, added, strict);
}

std::vector<std::string> PreTrainedTokenizer::preTokenize(const std::string& text, PreTokenizerOptions options) const {
    // Without a pre-tokenizer the whole text is one piece, an empty text giving one empty piece.
    if (!preTokenizer_) return {text};
    return preTokenizer_->preTokenize(text, options);
}

std::string PreTrainedTokenizer::normalize(const std::string& text) const {
    return normalizer_ ? normalizer_->normalize(text) : text;
}

std::vector<std::string> PreTrainedTokenizer::postProcess(const std::vector<std::string>& tokens, bool addSpecialTokens) const {
    if (!postProcessor_) return tokens;
    // No second sequence is passed, so only the single-sequence form is produced.
    return postProcessor_->postProcess(tokens, std::nullopt, addSpecialTokens);
}

std::vector<std::string> PreTrainedTokenizer::decodeTokens(const std::vector<std::string>& tokens) const {
    return decoder_ ? decoder_->decode(tokens) : tokens;
}

std::string PreTrainedTokenizer::cleanUp(const std::string& text) const {
    if (!cleanUpTokenizationSpaces_) return text;
    // Applied in this order, one full pass each. Example: "it ' s here ." becomes "it ' s here."
    // after " .", then "it's here." after " ' ".
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        {" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
    };
    std::string result = text;
    for (const auto& [from, to] : replacements) {
        std::string next;
        next.reserve(result.size());
        std::size_t copied = 0;
        // Searching resumes past the replaced occurrence in the old string, so matches do not
        // overlap and a replacement never creates a new match within the same pass.
        for (std::size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + from.size())) {
            next.append(result, copied, at - copied);
            next += to;
            copied = at + from.size();
        }
        next.append(result, copied, std::string::npos);
        result = std::move(next);
    }
    return result;
}

std::vector<std::string> PreTrainedTokenizer::fuseUnknown(const std::vector<std::string>& tokens) const {
    // Collapses each run of consecutive unknown tokens to its first: with X and Y unknown, [a, X,
    // Y, b] gives [a, X, b].
    if (!model_->fuseUnknownTokens()) return tokens;
    const auto unknownId = model_->unknownTokenId();
    std::vector<std::string> fused;
    fused.reserve(tokens.size());
    bool previousUnknown = false;
    for (const auto& token : tokens) {
        // Comparing optionals: when the model has no unknown id, any token without an id also
        // counts as unknown.
        const bool unknown = model_->convertTokenToId(token) == unknownId;
        if (!(unknown && previousUnknown)) fused.push_back(token);
        previousUnknown = unknown;
    }
    return fused;
}

std::vector<std::string> PreTrainedTokenizer::tokenizeSections(const std::string& input) const {
    // Sanitized first, so the pattern and every stage see valid UTF-8.
    const std::string text = validUtf8(input);
    std::vector<std::string> sections;
    if (addedTokensPattern_) {
        sections = addedTokensPattern_->split(text);
    } else if (!text.empty()) {
        sections.push_back(text);
    } else {
        sections.emplace_back();  // the whole (empty) text is the one section
    }
    std::vector<std::string> tokens;
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const auto& section = sections[index];
        std::vector<std::string> sectionTokens;
        // A section equal to an added token with an id is kept whole and skips normalizing and the
        // model.
        if (addedTokens_.contains(section)) {
            sectionTokens.push_back(section);
        } else {
            // The option is true only for the first section; normalizing happens before
            // pre-tokenizing.
            for (const auto& piece : preTokenize(normalize(section), PreTokenizerOptions{index == 0})) {
                for (auto& token : model_->tokenize(piece)) sectionTokens.push_back(std::move(token));
            }
        }
        // Fusing runs per section, so unknown runs on either side of an added token stay apart.
        for (auto& token : fuseUnknown(sectionTokens)) tokens.push_back(std::move(token));
    }
    return tokens;
}

std::vector<std::string> PreTrainedTokenizer::tokenize(const std::string& text) const { return tokenizeSections(text); }

std::vector<TokenId> PreTrainedTokenizer::encode(const std::string& text, bool addSpecialTokens) const {
    // Post-processing works on token strings, so a special token it adds must also exist in the
    // vocabulary, or the loop below throws.
    const auto tokens = postProcess(tokenize(text), addSpecialTokens);
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto id = model_->convertTokenToId(token);
        if (!id) throw TokenizerError::mismatchedConfig("the token '" + token + "' has no id in the vocabulary");
        ids.push_back(*id);
    }
    return ids;
}

std::string PreTrainedTokenizer::decode(const std::vector<TokenId>& ids, bool skipSpecialTokens) const {
    std::unordered_set<TokenId> skipped;
    if (skipSpecialTokens) {
        // Only ids of tokens marked special in the data are skipped, not every added token.
        for (const auto& [text, id] : specialTokens_) skipped.insert(id);
    }
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (TokenId id : ids) {
        if (skipped.contains(id)) continue;
        // An id with no token in the vocabulary is dropped rather than reported.
        if (auto token = model_->convertIdToToken(id)) tokens.push_back(std::move(*token));
    }
    std::string joined;
    // Decoder pieces are joined with no separator; any spacing must come from the decoder itself.
    for (const auto& piece : decodeTokens(tokens)) joined += piece;
    return cleanUp(joined);
}

std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig, const std::optional<Config>& processorConfig) {
    // The stage is built only to test its type; a missing config gives a null stage, so a template
    // is produced.
    if (std::dynamic_pointer_cast<const TemplateProcessing>(PostProcessorFactory::fromConfig(processorConfig))) return std::nullopt;
    const bool addBos = tokenizerConfig.member("addBosToken").boolean(false);
    const auto bos = addedTokenAsString(tokenizerConfig.member("bosToken"));
    if (addBos && !bos) throw TokenizerError::mismatchedConfig("add_bos_token is True but bos_token is nil");
    const bool addEos = tokenizerConfig.member("addEosToken").boolean(false);
    const auto eos = addedTokenAsString(tokenizerConfig.member("eosToken"));
    if (addEos && !eos) throw TokenizerError::mismatchedConfig("add_eos_token is True but eos_token is nil");

    // Each item has the form {kind: {id, type_id}}.
    auto item = [](const char* kind, const std::string& id, int typeId) {
        return Config::dictionaryLiteral({{kind, Config::dictionaryLiteral({{"id", Config(id)}, {"type_id", Config(typeId)}})}});
    };
    std::vector<Config> single;
    if (addBos) single.push_back(item("SpecialToken", *bos, 0));
    single.push_back(item("Sequence", "A", 0));
    if (addEos) single.push_back(item("SpecialToken", *eos, 0));
    // The pair form repeats the single form with type id 0, then adds the second sequence with
    // type id 1. Example: with only add_bos_token and bos "<s>", single is [<s>, A] and pair is
    // [<s>, A, <s>, B].
    std::vector<Config> pair = single;
    if (addBos) pair.push_back(item("SpecialToken", *bos, 1));
    pair.push_back(item("Sequence", "B", 1));
    if (addEos) pair.push_back(item("SpecialToken", *eos, 1));
    return Config::dictionaryLiteral({{"type", Config("TemplateProcessing")}, {"single", Config(single)}, {"pair", Config(pair)}});
}

namespace {

Config llamaDefinition(const Config& tokenizerConfig, const Config& tokenizerData) {
    // Legacy mode is assumed when the key is absent, matching isLegacy_ in the constructor.
    const bool legacy = tokenizerConfig.member("legacy").boolean(true);
    Config::Dictionary definition;
    // Starts from a copy of the data's top-level entries, or from nothing when the data is not a
    // dictionary.
    if (const auto* entries = tokenizerData.dictionaryView()) definition = *entries;
    if (!legacy) {
        definition.erase(BinaryDistinctString("normalizer"));
        definition.insert_or_assign(BinaryDistinctString("pre_tokenizer"),
                                    Config::dictionaryLiteral({{"type", Config("Metaspace")},
                                                               {"replacement", Config("\u2581")},
                                                               {"add_prefix_space", Config(true)},
                                                               {"prepend_scheme", Config("first")}}));
    }
    if (auto processor = maybeUpdatePostProcessor(tokenizerConfig, tokenizerData.optionalMember("postProcessor"))) {
        definition.insert_or_assign(BinaryDistinctString("post_processor"), *processor);
    }
    return Config(std::move(definition));
}

}  // namespace

LlamaPreTrainedTokenizer::LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict)
    : PreTrainedTokenizer(tokenizerConfig, llamaDefinition(tokenizerConfig, tokenizerData), strict),
      isLegacy_(tokenizerConfig.member("legacy").boolean(true)) {}

std::vector<std::string> LlamaPreTrainedTokenizer::tokenize(const std::string& text) const {
    // Legacy mode and empty text use the base tokenizer unchanged.
    if (isLegacy_ || text.empty()) return PreTrainedTokenizer::tokenize(text);
    std::string prepared = "\u2581";
    const std::string marker = "\u2581";
    // Prepends one marker and turns each marker already in the text into a space, comparing the
    // marker's UTF-8 bytes: "a▁b" becomes "▁a b".
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, marker.size(), marker) == 0) {
            prepared += ' ';
            at += marker.size();
        } else {
            prepared += text[at++];
        }
    }
    auto tokens = PreTrainedTokenizer::tokenize(prepared);
    // When the text starts with a special token, the lone marker before it is removed, so [▁, <s>,
    // …] becomes [<s>, …].
    if (tokens.size() >= 2 && tokens[0] == marker && specialTokens().contains(tokens[1])) tokens.erase(tokens.begin());
    return tokens;
}

namespace PreTrainedTokenizerClasses {
const std::map<std::string, Factory>& tokenizerClasses() {
    // Only the Llama class has its own tokenizer here.
    static const std::map<std::string, Factory> table = {
        {"LlamaTokenizer",
         [](const Config& tokenizerConfig, const Config& tokenizerData, bool strict) -> std::shared_ptr<const PreTrainedTokenizer> {
             return std::make_shared<const LlamaPreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
         }},
    };
    return table;
}

std::string withoutFast(std::string name) {
    // Searching resumes at the erase point, so repeats are all removed: "FastBertTokenizerFast"
    // gives "BertTokenizer".
    for (std::size_t at = name.find("Fast"); at != std::string::npos; at = name.find("Fast", at)) name.erase(at, 4);
    return name;
}
}  // namespace PreTrainedTokenizerClasses

}  // namespace dadodizuroz
