#include "Quendel/Core/Transcription/SpeechSdk.hpp"

#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include <algorithm>

namespace quendel::speechsdk {

namespace fs = std::filesystem;

namespace {

// Never throws: a model set the file system cannot answer for is not there.
template <class Test>
bool answered(const Test& test) {
    try {
        return test();
    } catch (...) {
        return false;
    }
}

bool allNamesExist(const fs::path& folder, const dorive::FileSet& names) {
    return allExist(folder, std::vector<std::string_view>(names.begin(), names.end()));
}

}  // namespace

std::optional<std::string> language(std::string_view code) {
    const auto known = dorive::languageFromRawValue(code);
    if (!known) return std::nullopt;
    return dorive::rawValue(*known);
}

fs::path modelsDirectory(std::optional<Repo> repo) {
    return dorive::MLModelConfigurationUtils::defaultModelsDirectory(repo);
}

Repo repository(AsrModelVersion version) { return dorive::repository(version); }

fs::path nemotronMultilingualAutoDirectory() {
    return modelsDirectory(Repo::nemotronMultilingual) /
           (dorive::StreamingNemotronMultilingualAsrManager::languageDirectory("auto") + "/2240ms");
}

bool allExist(const fs::path& folder, const std::vector<std::string_view>& names) {
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
        std::error_code error;
        return fs::exists(folder / fs::path(name), error);
    });
}

bool asrModelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    return answered([&] { return dorive::AsrModels::modelsExist(at, version, precision); });
}

bool nemotronMultilingualModelsExist(const fs::path& at) {
    namespace names = dorive::ModelNames::NemotronMultilingualStreaming;
    return allNamesExist(at, {names::encoderFile, names::tokenizer, names::metadata});
}

bool nemotronEnglishModelsExist(const fs::path& at) {
    namespace names = dorive::ModelNames::NemotronStreaming;
    return allNamesExist(at, {names::encoderInt8File, names::decoderFile, names::jointFile, names::tokenizer});
}

bool eouModelsExist(const fs::path& at) { return allNamesExist(at, dorive::ModelNames::ParakeetEOU::requiredModels()); }

bool paraformerInt8ModelsExist(const fs::path& at) {
    return answered([&] { return dorive::ParaformerModels::modelsExist(at, dorive::ParaformerPrecision::int8); });
}

bool canaryInt4ModelsExist(const fs::path& at) {
    return answered([&] { return dorive::CanaryModels::modelsExist(at, dorive::CanaryPrecision::int4); });
}

bool senseVoiceInt8ModelsExist(const fs::path& at) {
    return answered([&] { return dorive::SenseVoiceModels::modelsExist(at, dorive::SenseVoiceEncoderPrecision::int8); });
}

bool cohereModelsExist(const fs::path& at) {
    return allNamesExist(at, dorive::ModelNames::CohereTranscribe::requiredModels());
}

}  // namespace quendel::speechsdk
