/*
 * Gives SpeechEngine its hash, payload name and log text by visiting the payload variant with
 * small function objects; caseName looks a kind's text up by the kind's number.
 */
#include "Quendel/Core/Transcription/SpeechEngine.hpp"

#include <array>
#include <functional>

namespace quendel {

namespace {

// The payload's share of the hash: the version's number, or the variant's raw text.
struct PayloadHash {
    std::size_t operator()(std::monostate) const { return 0; }
    std::size_t operator()(speechsdk::AsrModelVersion version) const {
        return std::hash<int>{}(static_cast<int>(version));
    }
    template <class Variant>
    std::size_t operator()(Variant variant) const {
        return std::hash<std::string_view>{}(rawValue(variant));
    }
};

struct PayloadName {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(speechsdk::AsrModelVersion version) const { return dorive::caseName(version); }
    template <class Variant>
    std::string operator()(Variant variant) const {
        return std::string(caseName(variant));
    }
};

}  // namespace

std::size_t SpeechEngine::hashValue() const {
    const std::size_t seed = std::hash<int>{}(static_cast<int>(kind_));
    // An engine without a payload hashes to its kind's hash alone, so payload-free engines differ
    // only by kind.
    if (std::holds_alternative<std::monostate>(payload_)) return seed;
    return hashCombined(seed, std::visit(PayloadHash{}, payload_));
}

std::string SpeechEngine::variantName() const { return std::visit(PayloadName{}, payload_); }

std::string_view caseName(SpeechEngine::Kind kind) {
    // Each name sits at its kind's number, so a new kind needs its name at the matching place
    // here; the size follows allSpeechEngineKinds.
    static constexpr std::array<std::string_view, allSpeechEngineKinds.size()> names{
        "tdt", "unified", "nemotronMultilingual", "nemotronEnglish", "eou", "paraformer",
        "canary", "senseVoice", "cohere", "whisper", "gigaAM"};
    return names[static_cast<std::size_t>(kind)];
}

std::string description(const SpeechEngine& engine) {
    std::string text(caseName(engine.kind()));
    const std::string variant = engine.variantName();
    // unified has no variant and stays "unified"; tdt with v3 becomes "tdt(v3)".
    return variant.empty() ? text : text + "(" + variant + ")";
}

}  // namespace quendel
