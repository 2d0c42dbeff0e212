/*
 * Builds model configurations for chosen compute units, and the path of the models folder,
 * optionally for one repository.
 */
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include "Platform/Files/Files.hpp"

#include <cstdlib>
#include <utility>

namespace dorive::MLModelConfigurationUtils {

platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

platform::ml::MLModelConfiguration configurationFor(platform::ml::MLComputeUnits computeUnits,
                                                    std::optional<std::string> functionName) {
    // Unlike defaultConfiguration, low-precision accumulation keeps its default here.
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.functionName = std::move(functionName);
    return configuration;
}

platform::ml::MLModelConfiguration continuousIntegrationAwareConfiguration() {
    // Only the presence of "CI" is tested: even an empty value selects CPU and Neural Engine.
    return defaultConfiguration(std::getenv("CI") ? platform::ml::MLComputeUnits::cpuAndNeuralEngine
                                                  : platform::ml::MLComputeUnits::all);
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
    auto directory = platform::files::applicationSupportDirectory() / "Dorive" / "Models";
    // A folder name may hold a slash, such as "parakeet-eou-streaming/160ms", which gives a nested
    // path.
    if (repo) directory /= folderName(*repo);
    return directory;
}

}  // namespace dorive::MLModelConfigurationUtils
