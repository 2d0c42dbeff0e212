/*
 * Holds the offline diarizer's settings, built from grouped sections or from a flat argument list
 * passed through the setters. validate throws invalidConfiguration or invalidBatchSize at the
 * first rule that fails. samplesPerWindow and samplesPerStep derive sample counts, and
 * samplesPerStep throws whenever samplesPerWindow does. The withSpeakers copies replace the
 * speaker-count settings and leave the rest unchanged.
 */
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace {

// A number as its shortest round-trip decimal text ("0.0", "2.5", "nan", "inf").
std::string text(double value) { return platform::format("%@", value); }
std::string text(float value) { return platform::format("%@", value); }

// The window in samples, or nothing when it is not a whole count of at least one sample that fits 64 bits.
std::optional<std::int64_t> windowSamples(const OfflineDiarizerConfig::Segmentation& segmentation) {
    // 10 s at 16000 Hz gives 160000. A fractional product is truncated, so 8000.5 gives 8000. The
    // 2^63 bound keeps the cast in range, and NaN or infinity give nothing.
    const double product = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    if (!std::isfinite(product) || product < 1.0 || product >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(product);
}

// The error is built before the check, so every call formats its message even when the rule holds.
void require(bool holds, OfflineDiarizationError error) {
    if (!holds) throw error;
}

}  // namespace

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export export_, bool exposeChunkEmbeddings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      zeroVoteReembed(zeroVoteReembed),
      export_(std::move(export_)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// Each argument is applied through its setter, in this order.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath) {
    setClusteringThreshold(clusteringThreshold);
    setFa(Fa);
    setFb(Fb);
    setWindowDuration(windowDuration);
    setSampleRate(sampleRate);
    setSegmentationStepRatio(segmentationStepRatio);
    setEmbeddingBatchSize(embeddingBatchSize);
    setEmbeddingExcludeOverlap(embeddingExcludeOverlap);
    setEmbeddingSkipStrategy(embeddingSkipStrategy);
    setMinSegmentDuration(minSegmentDuration);
    setMinGapDuration(minGapDuration);
    setExclusiveSegments(exclusiveSegments);
    setSpeechOnsetThreshold(speechOnsetThreshold);
    setSpeechOffsetThreshold(speechOffsetThreshold);
    setSegmentationMinDurationOn(segmentationMinDurationOn);
    setSegmentationMinDurationOff(segmentationMinDurationOff);
    setMaxVBxIterations(maxVBxIterations);
    setConvergenceTolerance(convergenceTolerance);
    setEmbeddingExportPath(std::move(embeddingExportPath));
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    if (const auto samples = windowSamples(segmentation)) return *samples;
    throw OfflineDiarizationError::invalidConfiguration(
        "segmentation window of " + text(segmentation.windowDurationSeconds) + " s at " +
        std::to_string(segmentation.sampleRate) + " Hz is not a whole number of samples from 1 to 2^63 - 1");
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // Window 160000 with ratio 0.1 gives 16000. The comparison below is false for NaN, so a NaN
    // step also gives 1.
    const double step = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
    // NaN and values below 1 give 1; a step ratio above 1 is refused by validate(), so the step fits.
    if (!(step >= 1.0)) return 1;
    return step >= 0x1p63 ? INT64_MAX : static_cast<std::int64_t>(step);
}

void OfflineDiarizerConfig::validate() const {
    using Error = OfflineDiarizationError;
    const auto& c = clustering;
    const auto& s = segmentation;
    // Each rule is written so that NaN fails it, because every comparison with NaN is false.
    require(c.threshold > 0 && c.threshold <= 2,
            Error::invalidConfiguration("clustering.threshold must be within (0, 2], got " + text(c.threshold)));
    require(c.warmStartFa > 0 && c.warmStartFb > 0,
            Error::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + text(c.warmStartFa) +
                                        ", Fb=" + text(c.warmStartFb) + ")"));
    require(s.windowDurationSeconds > 0,
            Error::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                        text(s.windowDurationSeconds)));
    require(s.sampleRate >= 1, Error::invalidConfiguration("sampleRate must be positive"));
    require(s.stepRatio > 0 && s.stepRatio <= 1,
            Error::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + text(s.stepRatio)));
    // The positivity checks above can still pass with a window below one sample: 0.00001 s at
    // 16000 Hz gives 0.16. In that case samplesPerWindow is called only so it throws.
    if (!windowSamples(s)) samplesPerWindow();  // throws the window's own message
    require(embedding.batchSize >= 1, Error::invalidBatchSize("embeddingBatchSize must be > 0"));
    // Batch sizes from 1 to 32 are accepted.
    require(embedding.batchSize <= 32, Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits"));
    require(vbx.maxIterations >= 1,
            Error::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations)));
    require(vbx.convergenceTolerance > 0, Error::invalidConfiguration("convergenceTolerance must be positive"));
    require(embedding.minSegmentDurationSeconds >= 0,
            Error::invalidConfiguration("embedding.minSegmentDuration must be >= 0"));
    require(postProcessing.minGapDurationSeconds >= 0, Error::invalidConfiguration("minGapDuration must be >= 0"));
    require(zeroVoteReembed.minDurationSeconds >= 0,
            Error::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                        text(zeroVoteReembed.minDurationSeconds)));
    require(s.minDurationOn >= 0, Error::invalidConfiguration("segmentation.minDurationOn must be >= 0"));
    require(s.minDurationOff >= 0, Error::invalidConfiguration("segmentation.minDurationOff must be >= 0"));
    require(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1,
            Error::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + text(s.speechOnsetThreshold)));
    // The offset may not exceed the onset: an onset of 0.5 allows offsets from 0 to 0.5.
    require(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold,
            Error::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                        text(s.speechOffsetThreshold)));
}

// Clears both bounds so the exact count alone applies. The count itself is not checked here.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakersExactly(std::int64_t count) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = count;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Sets both bounds, either of which may be absent, and clears the exact count so the bounds apply.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakersMin(std::optional<std::int64_t> min,
                                                             std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

}  // namespace dorive
