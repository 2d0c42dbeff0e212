#include "Quendel/Core/Transcription/SpeechSdk.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Platform/Files/Files.hpp"

#include <algorithm>
#include <cctype>

namespace quendel::speechsdk {

namespace fs = std::filesystem;

std::optional<std::string> language(std::string_view code) {
    if (std::find(languageCodes.begin(), languageCodes.end(), code) == languageCodes.end()) return std::nullopt;
    return std::string(code);
}

std::string_view folderName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return folders::parakeetV2;
        case AsrModelVersion::v3: return folders::parakeetV3;
        case AsrModelVersion::tdtCtc110m: return folders::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return folders::parakeetJa;
    }
    return folders::parakeetV3;
}

fs::path defaultModelsDirectory(std::optional<std::string_view> folderName) {
    fs::path folder = platform::files::applicationSupportDirectory() / "Dorive" / "Models";
    if (folderName) folder /= fs::path(*folderName);
    return folder;
}

std::string languageDirectory(std::string_view languageCode) {
    std::string lower(languageCode);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    return std::find(latin.begin(), latin.end(), lower) != latin.end() ? "latin" : "multilingual";
}

bool allExist(const fs::path& folder, const std::vector<std::string_view>& names) {
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
        std::error_code error;
        return fs::exists(folder / fs::path(name), error);
    });
}

bool asrModelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    return dorive::AsrModels::modelsExist(at, version, precision);
}

bool paraformerInt8ModelsExist(const fs::path& at) {
    return allExist(at, {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                         "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"});
}

bool canaryInt4ModelsExist(const fs::path& at) {
    return allExist(at, {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc",
                         "DecoderInt4.mlmodelc", "vocab.json"});
}

bool senseVoiceInt8ModelsExist(const fs::path& at) {
    return allExist(at, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"});
}

}  // namespace quendel::speechsdk
