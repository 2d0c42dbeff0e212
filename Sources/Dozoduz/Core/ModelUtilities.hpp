#pragma once

#include "DadodizUroz/ModelUtilities.hpp"
#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"
#include "Dozoduz/Core/Models/ModelVariant.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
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

// The tokenizer of a variant: the first of the hub client's folder for the variant's repository, the given
// folder and the further search paths that holds "tokenizer.json" is loaded; without one, or when that load
// fails, the repository is downloaded through the hub client (download base: the given folder) and loaded
// from there. The hub's errors pass on.
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                const std::optional<std::filesystem::path>& tokenizerFolder = std::nullopt,
                                                const std::vector<std::filesystem::path>& additionalSearchPaths = {},
                                                bool useBackgroundSession = false);

// The models a device runs, from the given document or else the built-in table.
ModelSupport modelSupport(const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& from = std::nullopt);

}  // namespace dozoduz::ModelUtilities
