/*
 * Wraps dorive SDK calls, so model folders, repositories and presence tests match what the SDK
 * itself uses.
 */
#include "Quendel/Core/Transcription/SpeechSdk.hpp"

#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

namespace quendel::speechsdk {

namespace fs = std::filesystem;
using dorive::speechengines::answeredOrAbsent;

std::optional<std::string> language(std::string_view code) {
    const auto known = dorive::languageFromRawValue(code);
    // An unknown code yields nothing; a known one comes back as the SDK's raw text for it.
    if (!known) return std::nullopt;
    return dorive::rawValue(*known);
}

fs::path modelsDirectory(std::optional<Repo> repo) {
    return dorive::MLModelConfigurationUtils::defaultModelsDirectory(repo);
}

Repo repository(AsrModelVersion version) { return dorive::repository(version); }

bool allExist(const fs::path& folder, const std::vector<std::string_view>& names) {
    return dorive::speechengines::allExist(folder, names);
}

bool asrModelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // The SDK's test runs inside answeredOrAbsent, which keeps it from failing: a missing or
    // unreadable folder answers false.
    return answeredOrAbsent([&] { return dorive::AsrModels::modelsExist(at, version, precision); });
}

bool paraformerInt8ModelsExist(const fs::path& at) {
    return answeredOrAbsent([&] { return dorive::ParaformerModels::modelsExist(at, dorive::ParaformerPrecision::int8); });
}

}  // namespace quendel::speechsdk
