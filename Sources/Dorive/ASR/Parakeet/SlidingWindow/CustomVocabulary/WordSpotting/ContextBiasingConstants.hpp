#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorive {

// The fixed numbers of custom-vocabulary biasing, shared by the spotter, the rescorer, the boosting session and
// the vocabulary loaders, and five tuning values the process environment may override.
struct ContextBiasingConstants {
    // Token conventions and scores.
    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    // Similarity thresholds.
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;

    // Boost and margins.
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;

    // Vocabulary-size tiers.
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;

    // The spotter's threshold relaxation for long terms.
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;

    // Rescorer defaults.
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;

    struct VocabSizeConfig {
        float minSimilarity = 0.5f;
        float cbw = 4.5f;
        bool operator==(const VocabSizeConfig&) const = default;
    };

    // minSimilarity 0.50 up to 10 terms, 0.55 up to 100, 0.60 above; the boost is 4.5 at every size.
    static VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);

    // Read from the environment at every call (nothing cached here).
    static std::int64_t defaultShortTermCbwTaperPivot();           // DORIVE_CBW_TAPER_PIVOT, else 1
    static float defaultShortTermCbwTaperExponent();               // DORIVE_CBW_TAPER_EXP, else 2.0
    static float defaultSpotterRescueMinSimilarity();              // DORIVE_SPOTTER_MIN_SIM, else 0.0
    static float defaultSpotterRescueMultiWordMinSimilarity();     // DORIVE_SPOTTER_MIN_SIM_MULTI, else 0.0
    static bool defaultSpotterRescueEnabled();                     // DORIVE_SPOTTER_RESCUE, else true

    // The readers behind them: an optional sign and digits; a C-locale number consumed whole; 1/true/yes/on and
    // 0/false/no/off in any case. Anything else (unset included) gives none.
    static std::optional<std::int64_t> envInt(const std::string& name);
    static std::optional<float> envFloat(const std::string& name);
    static std::optional<bool> envBool(const std::string& name);
};

}  // namespace dorive
