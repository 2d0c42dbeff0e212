#include "Quendel/Core/Transcription/SpeechEngine.hpp"

#include <array>
#include <functional>

namespace quendel {

std::size_t SpeechEngine::hashValue() const {
    std::size_t seed = std::hash<int>{}(static_cast<int>(kind_));
    switch (kind_) {
        case Kind::tdt: return hashCombined(seed, std::hash<int>{}(static_cast<int>(tdtVersion())));
        case Kind::whisper: return hashCombined(seed, std::hash<std::string_view>{}(rawValue(whisperVariant())));
        case Kind::gigaAM: return hashCombined(seed, std::hash<std::string_view>{}(rawValue(gigaAMVariant())));
        default: return seed;
    }
}

std::string_view caseName(SpeechEngine::Kind kind) {
    static constexpr std::array<std::string_view, 11> names{
        "tdt", "unified", "nemotronMultilingual", "nemotronEnglish", "eou", "paraformer",
        "canary", "senseVoice", "cohere", "whisper", "gigaAM"};
    return names[static_cast<std::size_t>(kind)];
}

std::string description(const SpeechEngine& engine) {
    std::string text(caseName(engine.kind()));
    switch (engine.kind()) {
        case SpeechEngine::Kind::tdt: return text + "(" + dorive::caseName(engine.tdtVersion()) + ")";
        case SpeechEngine::Kind::whisper: return text + "(" + std::string(caseName(engine.whisperVariant())) + ")";
        case SpeechEngine::Kind::gigaAM: return text + "(" + std::string(caseName(engine.gigaAMVariant())) + ")";
        default: return text;
    }
}

}  // namespace quendel
