#pragma once

#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The Whisper package's fixed values.
namespace dozoduz::Constants {

// Token positions of the text decoder's context: the default sample length of a window.
inline constexpr std::int64_t maxTokenContext = 224;
// Samples of one 30-second window at 16 kHz.
inline constexpr std::int64_t defaultWindowSamples = 480000;
// The largest number of frames read from an audio file at once when the caller names none (30 s at 44.1 kHz).
inline constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
inline constexpr const char* defaultLanguageCode = "en";
// Punctuation that word timings attach to the following word, and to the preceding word.
extern const std::string defaultPrependPunctuations;
extern const std::string defaultAppendPunctuations;
// The device-support document of a model repository.
inline constexpr const char* defaultRemoteConfigName = "config.json";
// The model hub's base address: HF_ENDPOINT when it is set, else the public hub.
std::string defaultRemoteEndpoint();
// "<", "|" and ">": what is trimmed from the ends of special-token texts.
const std::set<char32_t>& specialTokenCharacters();

// The Whisper languages as (name, code), in their stored order; the last twelve names are aliases.
const std::vector<std::pair<std::string, std::string>>& languages();
// The code of a language name, or nothing.
std::optional<std::string> languageCode(const std::string& name);
// The 100 distinct codes.
const std::set<std::string>& languageCodes();

// Every model the built-in device-support table names, and that table itself.
const std::vector<std::string>& knownModels();
const ModelSupportConfig& fallbackModelSupportConfig();

}  // namespace dozoduz::Constants
