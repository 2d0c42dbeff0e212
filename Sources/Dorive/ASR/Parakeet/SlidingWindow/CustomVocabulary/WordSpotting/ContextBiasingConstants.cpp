/*
 * Computes the rescorer's vocabulary-size tier and reads the tuning overrides from the process
 * environment. Each default falls back to a fixed value when its variable is unset or does not
 * parse.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"

#include "Dorive/Shared/EnvironmentValue.hpp"
#include "Platform/Text/NumberFormat.hpp"

#include <cstdlib>

namespace dorive {

namespace {

// Only A to Z change, so the bytes of multibyte UTF-8 sequences pass through untouched.
std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t forVocabSize) {
    float minSimilarity = 0.50f;
    // The thresholds are strict: 10 terms give 0.50, 11 and 100 give 0.55, and 101 gives 0.60.
    if (forVocabSize > extraLargeVocabThreshold) {
        minSimilarity = 0.60f;
    } else if (forVocabSize > largeVocabThreshold) {
        minSimilarity = 0.55f;
    }
    return {minSimilarity, 4.5f};
}

std::optional<std::int64_t> ContextBiasingConstants::envInt(const std::string& name) {
    const auto value = environmentValue(name.c_str());
    // For integers, a variable that is set but empty counts as unset.
    if (!value || value->empty()) return std::nullopt;
    return platform::text::parseDecimalInteger(*value);
}

std::optional<float> ContextBiasingConstants::envFloat(const std::string& name) {
    const auto value = environmentValue(name.c_str());
    if (!value) return std::nullopt;
    return platform::text::parseCFloat(*value);
}

std::optional<bool> ContextBiasingConstants::envBool(const std::string& name) {
    const auto value = environmentValue(name.c_str());
    if (!value) return std::nullopt;
    // Only ASCII words are accepted, so ASCII lower-casing decides as well as full lower-casing would.
    const std::string lowered = asciiLowercased(*value);
    // "TRUE" and "On" are accepted, but " yes" with a leading space matches no word and gives
    // none.
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    // Each call reads the environment again; only callers that store the result keep it fixed.
    return envInt("DORIVE_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("DORIVE_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("DORIVE_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("DORIVE_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("DORIVE_SPOTTER_RESCUE").value_or(true);
}

}  // namespace dorive
