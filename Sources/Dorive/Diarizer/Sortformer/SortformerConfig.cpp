/*
 * Builds, compares and checks the streaming Sortformer configurations. The constructor clamps the
 * geometry. Presets take their per-variant sizes from a table indexed by the variant and share all
 * other values. windowFrames computes the overflow-checked window size that chunkMelFrames,
 * isCompatible and validate all rely on.
 */
#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>

namespace dorive {

// spkcacheUpdatePeriod reads this->chunkLen, the already clamped member, so it depends on chunkLen
// being declared first. Example: chunkLen 6, period 100 and fifoLen 40 give max(6, min(100, 46)) =
// 46. With 3 silence frames, the cache has at least (3 + 1) × 4 = 16 frames.
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision,
                                   std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                   std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                   std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : precision(precision),
      chunkLen(std::max<std::int64_t>(1, chunkLen)),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      // Room for at least one real frame per speaker besides the silence rows.
      spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
      // At least one chunk moves per spill, never more than the FIFO can hold.
      spkcacheUpdatePeriod(std::max(this->chunkLen, std::min(spkcacheUpdatePeriod, fifoLen + this->chunkLen))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate),
      modelVariant_(modelVariant) {}

namespace {

// Holds only the sizes that differ between variants; every other preset value is written once in
// defaultConfiguration.
struct SortformerGeometry {
    int chunkLen;
    int chunkRightContext;
    int fifoLen;
    int spkcacheUpdatePeriod;
};

// Indexed by ModelNames::Sortformer::Variant, in its order.
constexpr SortformerGeometry sortformerGeometry[] = {
    {6, 7, 40, 31},      // fastV2
    {6, 7, 40, 31},      // fastV2_1
    {6, 7, 188, 144},    // balancedV2
    {6, 7, 188, 144},    // balancedV2_1
    {340, 40, 40, 340},  // highContextV2
    {340, 40, 40, 340},  // highContextV2_1
    {25, 7, 40, 31},     // efficientV2_1
};

}  // namespace

SortformerConfig ModelNames::Sortformer::defaultConfiguration(Variant variant) {
    // The table is indexed by the enum's value, so its rows must stay in the enum's order.
    const auto& e = sortformerGeometry[static_cast<std::size_t>(variant)];
    // Example highContextV2: chunk 340 and period 340 with a FIFO of 40 stay 340 after clamping,
    // because min(340, 380) = 340.
    return SortformerConfig(variant, ModelPrecision::fp16, e.chunkLen, 1, e.chunkRightContext, e.fifoLen, 188,
                            e.spkcacheUpdatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

bool ModelNames::Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    // Only the window, FIFO and cache sizes are compared, not thresholds or precision.
    return defaultConfiguration(variant).isCompatible(config);
}

std::optional<std::string> ModelNames::Sortformer::bundle(const SortformerConfig& config) {
    // A hand-made configuration with no variant has no bundle.
    if (!config.modelVariant()) return std::nullopt;
    return fileName(*config.modelVariant(), config.precision);
}

const SortformerConfig& SortformerConfig::defaultConfig() {
    return fastV2_1();
}

// Each preset is a function-local static built on its first call, and later calls return the same
// object.
#define DORIVE_SORTFORMER_PRESET(name)                                                                \
    const SortformerConfig& SortformerConfig::name() {                                               \
        static const SortformerConfig preset = ModelNames::Sortformer::defaultConfiguration(Variant::name); \
        return preset;                                                                                \
    }
DORIVE_SORTFORMER_PRESET(fastV2)
DORIVE_SORTFORMER_PRESET(fastV2_1)
DORIVE_SORTFORMER_PRESET(balancedV2)
DORIVE_SORTFORMER_PRESET(balancedV2_1)
DORIVE_SORTFORMER_PRESET(highContextV2)
DORIVE_SORTFORMER_PRESET(highContextV2_1)
DORIVE_SORTFORMER_PRESET(efficientV2_1)
#undef DORIVE_SORTFORMER_PRESET

float SortformerConfig::frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

namespace {

// The window in mel frames, or none when the sizes do not fit 64 bits.
std::optional<std::int64_t> windowFrames(const SortformerConfig& config) {
    // Each addition and the multiplication are checked. fastV2_1 gives (6 + 1 + 7) × 8 = 112 mel
    // frames.
    const auto sum = platform::addExactly(config.chunkLen, config.chunkLeftContext);
    const auto all = sum ? platform::addExactly(*sum, config.chunkRightContext) : std::nullopt;
    return all ? platform::multiplyExactly(*all, SortformerConfig::subsamplingFactor) : std::nullopt;
}

}  // namespace

std::int64_t SortformerConfig::chunkMelFrames() const {
    if (const auto frames = windowFrames(*this)) return *frames;
    // Unlike windowFrames, an overflowing window throws here instead of returning none.
    throw platform::ArithmeticOverflowError("Sortformer chunk window");
}

std::int64_t SortformerConfig::coreFrames() const {
    // For chunkLen 6 this is 48 mel frames.
    return platform::checkedMultiply(subsamplingFactor, chunkLen, "Sortformer chunk core");
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    const auto mine = windowFrames(*this);
    // The first test keeps two overflowing configurations, both none, from comparing equal.
    return mine && mine == windowFrames(other) && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

void SortformerConfig::validate() const {
    const auto refuse = [](const std::string& message) { throw SortformerError::configurationError(message); };
    if (chunkLen < 1) refuse("chunkLen must be at least 1, got " + std::to_string(chunkLen));
    if (chunkLeftContext < 0 || chunkRightContext < 0) refuse("chunk contexts cannot be negative");
    if (fifoLen < 0 || spkcacheLen < 1 || spkcacheUpdatePeriod < 1 || spkcacheSilFramesPerSpk < 0) {
        refuse("FIFO and speaker-cache sizes must be positive (silence frames not negative)");
    }
    // Written as a negated range test so that NaN is refused too.
    if (!(predScoreThreshold >= 0.0f && predScoreThreshold <= 1.0f)) refuse("predScoreThreshold must lie in [0, 1]");
    constexpr std::int64_t int32Limit = 2147483647;
    const auto window = windowFrames(*this);
    const auto fifoFrames = platform::addExactly(fifoLen, chunkLen);
    // These sizes feed the model's 32-bit length inputs.
    if (!window || *window > int32Limit || !fifoFrames || *fifoFrames > int32Limit || spkcacheLen > int32Limit) {
        refuse("the chunk window, FIFO or speaker cache is too large");
    }
    // The most frames a compression chooses from: a full cache, the largest spill, and the silence rows.
    const auto spill = std::max(spkcacheUpdatePeriod, chunkLen);
    const auto frames = platform::addExactly(spkcacheLen, spill);
    const auto withSilence = frames ? platform::addExactly(*frames, spkcacheSilFramesPerSpk) : std::nullopt;
    const auto pairs = withSilence ? platform::multiplyExactly(*withSilence, numSpeakers) : std::nullopt;
    // The defaults give (188 + 31 + 3) × 4 = 888 pairs. A count equal to maxIndex still passes.
    if (!pairs || *pairs > maxIndex) {
        refuse("a speaker cache of " + std::to_string(spkcacheLen) + " frames with spills of " +
               std::to_string(spill) + " frames ranks more (frame, speaker) pairs than the index limit " +
               std::to_string(maxIndex));
    }
}

}  // namespace dorive
