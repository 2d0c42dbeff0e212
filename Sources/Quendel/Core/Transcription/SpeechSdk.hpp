#pragma once

// What the transcriber and the model catalogue rely on of the speech SDK: its model versions, token
// timings, spoken languages, the folders it keeps models in and the files that make a model set complete.
// The SDK's own types and checks stand behind the names here where the SDK has them.

#include "Dorive/ASR/Parakeet/ASRResult.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel::speechsdk {

// The Parakeet TDT model versions (caseName gives "v2", "v3", "tdtCtc110m", "tdtJa") and encoder precisions.
using dorive::AsrModelVersion;
using dorive::ParakeetEncoderPrecision;

// One recognised token with its place in the audio (a word start marked by "▁" or a space).
using dorive::TokenTiming;

// The 28 spoken languages the SDK knows, by two-letter code, in the SDK's order.
inline constexpr std::array<std::string_view, 28> languageCodes{
    "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv", "fi", "hu", "et", "lv",
    "lt", "mt", "pl", "cs", "sk", "sl", "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

// The code when the SDK lists it (compared exactly), otherwise nothing.
std::optional<std::string> language(std::string_view code);

// Local folder names of the repositories the application reaches ("a/b" gives nested folders).
namespace folders {
inline constexpr std::string_view parakeetV2 = "parakeet-tdt-0.6b-v2";
inline constexpr std::string_view parakeetV3 = "parakeet-tdt-0.6b-v3";
inline constexpr std::string_view parakeetTdtCtc110m = "parakeet-tdt-ctc-110m";
inline constexpr std::string_view parakeetJa = "parakeet-ja";
inline constexpr std::string_view parakeetUnified = "parakeet-unified-en-0.6b";
inline constexpr std::string_view nemotronMultilingual = "nemotron-multilingual";
inline constexpr std::string_view nemotronStreaming2240 = "nemotron-streaming/2240ms";
inline constexpr std::string_view parakeetEou320 = "parakeet-eou-streaming/320ms";
inline constexpr std::string_view paraformerLargeZh = "paraformer-large-zh";
inline constexpr std::string_view canary1bV2 = "canary-1b-v2";
inline constexpr std::string_view senseVoiceSmall = "sensevoice-small";
inline constexpr std::string_view cohereTranscribe = "cohere-transcribe/q8";
}  // namespace folders

std::string_view folderName(AsrModelVersion version);

// Application Support + "Dorive/Models", plus the repository's folder when one is given. Creates nothing.
std::filesystem::path defaultModelsDirectory(std::optional<std::string_view> folderName = std::nullopt);

// The language family folder of the multilingual streaming engine: "latin" for en, es, fr, it, pt and de
// (any case), otherwise "multilingual" (so "auto" gives "multilingual").
std::string languageDirectory(std::string_view languageCode);

// Files that make a model set complete (relative to its repository folder).
namespace names {
inline constexpr std::array<std::string_view, 3> nemotronMultilingualInstalled{"encoder.mlmodelc", "tokenizer.json",
                                                                              "metadata.json"};
inline constexpr std::array<std::string_view, 4> nemotronEnglishInstalled{
    "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json"};
inline constexpr std::array<std::string_view, 4> parakeetEouRequired{"streaming_encoder.mlmodelc", "decoder.mlmodelc",
                                                                    "joint_decision.mlmodelc", "vocab.json"};
inline constexpr std::array<std::string_view, 3> cohereRequired{"cohere_encoder.mlmodelc",
                                                               "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"};
}  // namespace names

// True when an item exists at folder/name for every name, stopping at the first missing one.
bool allExist(const std::filesystem::path& folder, const std::vector<std::string_view>& names);

// The presence tests of the SDK's model sets (they never fail; a missing or unreadable folder is false).
// The TDT test looks in the version's own repository folder beside the given one.
bool asrModelsExist(const std::filesystem::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision);
bool paraformerInt8ModelsExist(const std::filesystem::path& at);
bool canaryInt4ModelsExist(const std::filesystem::path& at);
bool senseVoiceInt8ModelsExist(const std::filesystem::path& at);

}  // namespace quendel::speechsdk
