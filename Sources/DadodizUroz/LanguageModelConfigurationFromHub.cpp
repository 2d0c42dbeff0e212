/*
 * Loads a tokenizer's configuration files on a background task, either after fetching a limited
 * repository snapshot or straight from a local folder, and hands the result out through one shared
 * future. fromModelName and fromModelFolder each wrap a loading lambda in startLoad, which runs it
 * with platform::Task and stores its value or exception in a promise. The object keeps only the
 * shared future. loadConfig requires tokenizer.json, reads the other files when present and merges
 * any chat template into the tokenizer config. Every accessor blocks on that future and rethrows a
 * load failure on each call.
 */
#include "DadodizUroz/LanguageModelConfigurationFromHub.hpp"

#include "Platform/Files/Existence.hpp"
#include "DadodizUroz/HubWrapper.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dadodizuroz {

namespace fs = std::filesystem;
using Hub::HubClientError;

namespace {

// Each word (split at spaces, tabs and line ends) with its first character upper case and the rest lower.
std::string capitalizedWords(const std::string& text) {
    std::string result;
    bool atWordStart = true;
    // Iterating grapheme clusters cases a multi-code-point character as one unit; a CR LF pair
    // forms a single cluster, which is why "\r\n" is tested alongside the single separators.
    for (const auto& character : platform::text::graphemeClusters(text)) {
        const bool separator = character == " " || character == "\t" || character == "\n" || character == "\r" ||
                               character == "\r\n";
        if (separator) {
            result += character;
            atWordStart = true;
            continue;
        }
        // For example, "large v3" becomes "Large V3", and "GPT2" becomes "Gpt2" because every
        // later character is lowered.
        result += atWordStart ? platform::text::uppercased(character) : platform::text::lowercased(character);
        atWordStart = false;
    }
    return result;
}

// The promise sits in a shared_ptr so the task keeps it alive after this returns. A shared_future
// lets every const accessor call get() repeatedly. The stop_token is not consulted, so a started
// load always runs to its end.
std::shared_future<LanguageModelConfigurationFromHub::Configurations> startLoad(
    std::function<LanguageModelConfigurationFromHub::Configurations()> load) {
    auto promise = std::make_shared<std::promise<LanguageModelConfigurationFromHub::Configurations>>();
    auto future = promise->get_future().share();
    platform::Task::run([promise, load = std::move(load)](std::stop_token) {
        try {
            // Any exception, of any type, is stored in the promise so that each later get() on the
            // future rethrows it.
            promise->set_value(load());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

}  // namespace

std::shared_ptr<LanguageModelConfigurationFromHub> LanguageModelConfigurationFromHub::fromModelName(
    const std::string& modelName, const std::string& revision, const HubApiWrapper& hubApi) {
    // The client is captured by value in the lambda, so the caller's wrapper need not outlive the
    // background load.
    const HubApi hub = hubApi.impl;
    auto future = startLoad([hub, modelName, revision] {
        try {
            // Only these five names are requested; absent ones are tolerated here because
            // loadConfig checks each file's existence. Progress is discarded.
            const auto folder = hub.snapshot({modelName, HubApi::RepoType::models}, revision,
                                             {"config.json", "tokenizer_config.json", "chat_template.jinja",
                                              "chat_template.json", "tokenizer.json"},
                                             [](const platform::Progress&) {});
            return loadConfig(folder, hub);
        } catch (const platform::net::HttpError& error) {
            throw HubClientError::networkError(error.localizedDescription());
        }
    });
    // The constructor is private, so std::make_shared cannot reach it and the object is created
    // with new.
    return std::shared_ptr<LanguageModelConfigurationFromHub>(new LanguageModelConfigurationFromHub(std::move(future)));
}

std::shared_ptr<LanguageModelConfigurationFromHub> LanguageModelConfigurationFromHub::fromModelFolder(
    const fs::path& modelFolder, const HubApiWrapper& hubApi) {
    const HubApi hub = hubApi.impl;
    // No snapshot is taken; the folder is read as given.
    auto future = startLoad([hub, modelFolder] { return loadConfig(modelFolder, hub); });
    return std::shared_ptr<LanguageModelConfigurationFromHub>(new LanguageModelConfigurationFromHub(std::move(future)));
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(const fs::path& modelFolder,
                                                                                               const HubApi& hubApi) {
    Configurations result;
    try {
        // config.json is optional; without it modelConfig stays empty and modelType() yields
        // nothing.
        if (platform::files::itemExists(modelFolder / "config.json")) result.modelConfig = hubApi.configuration(modelFolder / "config.json");
        // tokenizer.json is the one required file; its absence fails the whole load with
        // configurationMissing.
        if (!platform::files::itemExists(modelFolder / "tokenizer.json")) throw HubClientError::configurationMissing("tokenizer.json");
        result.tokenizerData = hubApi.configuration(modelFolder / "tokenizer.json");
        if (platform::files::itemExists(modelFolder / "tokenizer_config.json")) {
            result.tokenizerConfig = hubApi.configuration(modelFolder / "tokenizer_config.json");
        }
    } catch (const HubClientError&) {
        throw;
    } catch (const platform::LocalizedError& error) {
        // Other platform errors from reading the files become a fileSystemError carrying the same
        // description.
        throw HubClientError::fileSystemError(error.localizedDescription());
    }

    std::optional<std::string> chatTemplate;
    // The .jinja file wins; chat_template.json is read only when the .jinja file is absent. A read
    // error or invalid UTF-8 leaves the model with no chat template rather than failing the load.
    if (platform::files::itemExists(modelFolder / "chat_template.jinja")) {
        try {
            std::string text = platform::files::readText(modelFolder / "chat_template.jinja");
            if (platform::text::isValidUtf8(text)) chatTemplate = std::move(text);
        } catch (const platform::LocalizedError&) {
        }
    } else if (platform::files::itemExists(modelFolder / "chat_template.json")) {
        try {
            // The template comes from the JSON's chatTemplate member; any platform error is
            // swallowed and leaves no template.
            chatTemplate = hubApi.configuration(modelFolder / "chat_template.json").member("chatTemplate").string();
        } catch (const platform::LocalizedError&) {
        }
    }
    if (chatTemplate) {
        // The existing tokenizer entries are copied, or an empty dictionary is used when there is
        // no tokenizer config or it yields no dictionary. In that case the result holds only
        // chat_template. Any earlier chat_template entry is overwritten.
        auto entries = result.tokenizerConfig ? result.tokenizerConfig->dictionary() : std::nullopt;
        if (!entries) entries.emplace();
        entries->insert_or_assign(BinaryDistinctString("chat_template"), Config(*chatTemplate));
        result.tokenizerConfig = Config(std::move(*entries));
    }
    return result;
}

// The result is rebuilt on every call from the loaded data; nothing is cached beyond the future.
std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
    const auto& loaded = configPromise_.get();
    if (!loaded.tokenizerConfig) return std::nullopt;
    // A config that already names a tokenizer class is returned unchanged.
    if (loaded.tokenizerConfig->member("tokenizerClass").string()) return loaded.tokenizerConfig;
    const auto type = modelType();
    if (!type) return loaded.tokenizerConfig;
    auto entries = loaded.tokenizerConfig->dictionary().value_or(Config::Dictionary{});
    // For a model type "gpt2" this adds tokenizer_class "Gpt2Tokenizer", replacing any entry under
    // that key.
    entries.insert_or_assign(BinaryDistinctString("tokenizer_class"), Config(capitalizedWords(*type) + "Tokenizer"));
    return Config(std::move(entries));
}

// Blocks until the load ends and rethrows its failure.
Config LanguageModelConfigurationFromHub::tokenizerData() const { return configPromise_.get().tokenizerData; }

std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
    const auto& loaded = configPromise_.get();
    if (!loaded.modelConfig) return std::nullopt;
    // When config.json was loaded, its modelType member's text is returned; when config.json is
    // absent the result is empty.
    return loaded.modelConfig->member("modelType").string();
}

}  // namespace dadodizuroz
