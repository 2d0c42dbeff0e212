#pragma once

#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace dorive::MLModelConfigurationUtils {

// A model configuration with the given compute units and low-precision accumulation on the GPU allowed.
platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);

// A model configuration with the given compute units (and function of a multi-function bundle), everything
// else at its default.
platform::ml::MLModelConfiguration configurationFor(platform::ml::MLComputeUnits computeUnits,
                                                    std::optional<std::string> functionName = std::nullopt);

// defaultConfiguration with the CPU and Neural Engine when the environment has a variable "CI" (whatever its
// value), all compute units otherwise.
platform::ml::MLModelConfiguration continuousIntegrationAwareConfiguration();

// <Application Support>/Dorive/Models, and the repository's folder in it when one is given. Nothing is created.
std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);

}  // namespace dorive::MLModelConfigurationUtils
