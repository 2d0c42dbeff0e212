/*
 * Declares the SenseVoice encoder precisions with their text forms, and the SenseVoiceModels
 * value. That value holds the loaded preprocessor, encoder and vocabulary, and offers download,
 * presence-check and load functions.
 */
#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dorive {

// fp16 comes first, so a value-initialised precision is fp16.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
// Returns "fp16", "int8" or "fp32"; the parser below accepts only these exact strings.
std::string rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view raw);

// The loaded SenseVoice models and vocabulary. A value; copies share the models.
struct SenseVoiceModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    // Token id to text piece; the CTC decoding in SenseVoiceManager reads it.
    std::map<std::int64_t, std::string> vocabulary;

    // As ParaformerModels, for <models root>/sensevoice-small; only the precision's encoder is fetched.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Uses the default models directory for the repo and the default download configuration.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision, const ProgressHandler& progressHandler = {},
                                            std::stop_token stop = {});
    static SenseVoiceModels load(const std::filesystem::path& from, SenseVoiceEncoderPrecision precision);
    // True only when every file the precision needs is present under `at`.
    static bool modelsExist(const std::filesystem::path& at, SenseVoiceEncoderPrecision precision);
};

}  // namespace dorive
