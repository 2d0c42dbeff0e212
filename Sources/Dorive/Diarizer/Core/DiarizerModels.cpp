/*
 * Obtains the segmentation and embedding models for the diarizer and stamps each pair with the
 * seconds it took. Every hub-based entry point ends in download, which fills in the folder and
 * configuration defaults, asks the hub for the required names and picks the two files out of the
 * returned map. The two-path load skips the hub and loads each bundle directly.
 */
#include "Dorive/Diarizer/Core/DiarizerModels.hpp"

#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace dorive {

std::set<std::string> DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

platform::ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    return MLModelConfigurationUtils::continuousIntegrationAwareConfiguration();
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    // The clock starts before defaults are resolved and before the hub call, so
    // compilationDuration includes any download time, not only loading.
    const auto start = std::chrono::steady_clock::now();
    const auto folder = to.value_or(defaultModelsDirectory());
    const auto settings = configuration.value_or(defaultConfiguration());
    const auto names = requiredModelNames();
    // The hub takes a list, so the set is copied into one in the set's sorted order.
    const std::vector<std::string> list(names.begin(), names.end());
    // The hub keeps the repository in its own folder under the parent it is given.
    const auto models = ModelHub::loadModels(Repo::diarizer, list, folder.parent_path(), settings.computeUnits,
                                             std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
    const auto segmentation = models.find(ModelNames::Diarizer::segmentationFile);
    const auto embedding = models.find(ModelNames::Diarizer::embeddingFile);
    // A name absent from the map and a name mapped to a null model are handled alike, so a result
    // missing either model is never returned.
    if (segmentation == models.end() || embedding == models.end() || !segmentation->second || !embedding->second) {
        throw DiarizerError(DiarizerError::Kind::modelDownloadFailed);
    }
    return {segmentation->second, embedding->second, platform::secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler) {
    // The default folder is filled in here as well as in download, so load with no path and
    // downloadIfNeeded both behave exactly like download, including fetching whatever is missing.
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& to,
                                                const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler) {
    return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const auto settings = configuration.value_or(defaultConfiguration());
    // Unlike download, the timer starts after the configuration is resolved, so the duration
    // covers just the two loads. The segmentation model loads first; if it throws, the embedding
    // model is never loaded.
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = platform::ml::MLModel::load(localSegmentationModel, settings);
    auto embedding = platform::ml::MLModel::load(localEmbeddingModel, settings);
    return {std::move(segmentation), std::move(embedding), platform::secondsSince(start)};
}

}  // namespace dorive
