#pragma once

// The registrations of the SDK's engine families, one file each; SpeechEngineRegistry::sdkFamilies lists them.

#include "Dorive/ASR/Registry/SpeechEngineFamily.hpp"

#include <cstddef>

namespace platform {
class Logger;
}

namespace dorive::sdkfamilies {

SpeechEngineFamily parakeetTdt();
SpeechEngineFamily parakeetUnified();
SpeechEngineFamily nemotronMultilingual();
SpeechEngineFamily nemotronEnglish();
SpeechEngineFamily parakeetEou();
// The end-of-utterance engine hears whole decoding windows: the count padded with zeros to a multiple of
// 10,080 samples (one window of the 320 ms chunk size).
std::size_t eouPaddedCount(std::size_t count);
SpeechEngineFamily paraformer();
SpeechEngineFamily canary(const platform::Logger& log);
SpeechEngineFamily senseVoice();
SpeechEngineFamily cohere();

}  // namespace dorive::sdkfamilies
