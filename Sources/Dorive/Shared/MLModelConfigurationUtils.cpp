#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include "Platform/Files/Files.hpp"

namespace dorive::MLModelConfigurationUtils {

platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
    auto directory = platform::files::applicationSupportDirectory() / "Dorive" / "Models";
    if (repo) directory /= folderName(*repo);
    return directory;
}

}  // namespace dorive::MLModelConfigurationUtils
