#pragma once

#include "DadodizUroz/ModelUtilities.hpp"
#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"
#include "Dozoduz/Core/Models/ModelVariant.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dozoduz::ModelUtilities {

// The support module's model helpers, with the Whisper pipeline's own beside them.
using namespace dadodizuroz::ModelUtilities;

// The model size from the decoder's vocabulary size and the encoder's output width; an unknown vocabulary
// size is logged and gives base.
ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim);

// The model folders named by a repository's file paths, sorted by size and then by name.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

// "openai/whisper-" followed by the variant's text form.
std::string tokenizerNameForVariant(ModelVariant variant);

// The models a device runs, from the given document or else the built-in table.
ModelSupport modelSupport(const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& from = std::nullopt);

}  // namespace dozoduz::ModelUtilities
