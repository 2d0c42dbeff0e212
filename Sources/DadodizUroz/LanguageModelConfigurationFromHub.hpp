#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace dadodizuroz {

class HubApiWrapper;

// Gathers the files a tokenizer is built from ("config.json", "tokenizer_config.json" with a chat template
// merged in, "tokenizer.json"), from a repository snapshot or a local folder. Loading starts at construction
// on a task of its own; every accessor waits for that one load and throws its failure.
class LanguageModelConfigurationFromHub {
public:
    struct Configurations {
        std::optional<Config> modelConfig;
        std::optional<Config> tokenizerConfig;
        Config tokenizerData;
    };

    static std::shared_ptr<LanguageModelConfigurationFromHub> fromModelName(const std::string& modelName,
                                                                           const std::string& revision,
                                                                           const HubApiWrapper& hubApi);
    static std::shared_ptr<LanguageModelConfigurationFromHub> fromModelFolder(const std::filesystem::path& modelFolder,
                                                                             const HubApiWrapper& hubApi);

    // The tokenizer configuration; without a "tokenizer_class" text, one made from the model type
    // ("whisper" gives "WhisperTokenizer") when the model configuration has one.
    std::optional<Config> tokenizerConfig() const;
    Config tokenizerData() const;
    std::optional<std::string> modelType() const;

    static Configurations loadConfig(const std::filesystem::path& modelFolder, const HubApi& hubApi);

private:
    explicit LanguageModelConfigurationFromHub(std::shared_future<Configurations> configPromise)
        : configPromise_(std::move(configPromise)) {}
    std::shared_future<Configurations> configPromise_;
};

}  // namespace dadodizuroz
