/*
 * Builds a TokenizerWrapper from documents read by LanguageModelConfigurationFromHub, either by
 * hub repository name or from a local folder. Both paths first require a tokenizer configuration
 * through requiredTokenizerConfig and then read the tokenizer data. fromPretrained may choose a
 * registered tokenizer class by name, while fromModelFolder builds a plain PreTrainedTokenizer.
 */
#include "DadodizUroz/AutoTokenizerWrapper.hpp"

#include "DadodizUroz/External/Tokenizers/PreTrainedTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerError.hpp"
#include "DadodizUroz/LanguageModelConfigurationFromHub.hpp"

namespace dadodizuroz {

namespace {

// Turns an absent tokenizer configuration into TokenizerError::missingConfig, so both loaders work
// with a plain Config and never with an empty optional.
Config requiredTokenizerConfig(const LanguageModelConfigurationFromHub& loader) {
    auto tokenizerConfig = loader.tokenizerConfig();
    if (!tokenizerConfig) throw TokenizerError::missingConfig();
    return *tokenizerConfig;
}

}  // namespace

namespace AutoTokenizerWrapper {

TokenizerWrapper fromPretrained(const std::string& pretrained, const HubApiWrapper& hubApi, bool strict) {
    const auto loader = LanguageModelConfigurationFromHub::fromModelName(pretrained, "main", hubApi);
    const Config tokenizerConfig = requiredTokenizerConfig(*loader);
    const Config tokenizerData = loader->tokenizerData();
    // member also tries the snake_case key, so "tokenizer_class" is found. If the value is missing
    // or not a string, or if the name is absent from the registry, control falls through to the
    // generic PreTrainedTokenizer. Because withoutFast removes "Fast" before the lookup, a name
    // with and without that suffix reach the same registry entry.
    if (auto className = tokenizerConfig.member("tokenizerClass").string()) {
        const auto& classes = PreTrainedTokenizerClasses::tokenizerClasses();
        if (auto found = classes.find(PreTrainedTokenizerClasses::withoutFast(*className)); found != classes.end()) {
            return TokenizerWrapper(found->second(tokenizerConfig, tokenizerData, strict));
        }
    }
    return TokenizerWrapper(std::make_shared<const PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict));
}

TokenizerWrapper fromModelFolder(const std::filesystem::path& modelFolder, const HubApiWrapper& hubApi, bool strict) {
    const auto loader = LanguageModelConfigurationFromHub::fromModelFolder(modelFolder, hubApi);
    const Config tokenizerConfig = requiredTokenizerConfig(*loader);
    const Config tokenizerData = loader->tokenizerData();
    return TokenizerWrapper(std::make_shared<const PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict));
}

}  // namespace AutoTokenizerWrapper

}  // namespace dadodizuroz
