#pragma once

// What the transcriber and the model catalogue rely on of the speech SDK: its model versions, token
// timings, spoken languages, the folders it keeps models in and its tests of a complete model set. Every
// answer here is the SDK's own, so the catalogue never disagrees with what the engines download and load.

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/ModelNames.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel::speechsdk {

// The Parakeet TDT model versions (caseName gives "v2", "v3", "tdtCtc110m", "tdtJa") and encoder precisions.
using dorive::AsrModelVersion;
using dorive::ParakeetEncoderPrecision;
using dorive::Repo;

// One recognised token with its place in the audio (a word start marked by "▁" or a space).
using dorive::TokenTiming;

// The code when the SDK lists it as a spoken language (compared exactly), otherwise nothing.
std::optional<std::string> language(std::string_view code);

// Application Support + "Dorive/Models", plus the repository's folder when one is given. Creates nothing.
std::filesystem::path modelsDirectory(std::optional<Repo> repo = std::nullopt);

// The repository that holds a TDT version's set.
Repo repository(AsrModelVersion version);

// True when an item exists at folder/name for every name, stopping at the first missing one.
bool allExist(const std::filesystem::path& folder, const std::vector<std::string_view>& names);

// The SDK's presence tests of two model sets at any folder (they never fail; a missing or unreadable folder
// is false). The catalogue asks the engine registry, which knows every engine's set.
bool asrModelsExist(const std::filesystem::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision);
bool paraformerInt8ModelsExist(const std::filesystem::path& at);

}  // namespace quendel::speechsdk
