/*
 * Checks offline diarizer configuration, speaker-count resolution and the small result and error
 * types, mostly through tables of cases. Each table row starts from
 * `OfflineDiarizerConfig::defaultConfig()` or from raw resolver inputs and compares against an
 * exact outcome, including the user-facing error text. `validationError` turns `validate()`'s
 * exception into a value so that valid and invalid rows can share one loop. Log output is captured
 * with `hubtest::LogCapture` to confirm that clamping and resolution are reported.
 */
#include "Dorive/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace dorive;
using ErrorKind = OfflineDiarizationError::Kind;

namespace {

// Returns nothing when `validate()` passes and the thrown `OfflineDiarizationError` when it fails.
// Any other exception type still propagates and fails the test.
std::optional<OfflineDiarizationError> validationError(const OfflineDiarizerConfig& config) {
    try {
        config.validate();
        return std::nullopt;
    } catch (const OfflineDiarizationError& error) {
        return error;
    }
}

}  // namespace

// Each row changes one or more fields of the defaults and expects either success or the first rule
// that `validate()` reports. The rows therefore also fix which rule wins when several are broken.
TEST(OfflineDiarizerConfigTest, ValidationRulesInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(OfflineDiarizerConfig&)> change;
        std::optional<ErrorKind> kind;  // none: valid
        std::string description;
    };
    const std::vector<Case> cases = {
        {"defaults", [](auto&) {}, std::nullopt, ""},
        {"edges that still pass",
         [](auto& c) {
             // The upper bounds are inclusive: a step ratio of 1, a threshold of 2 and an offset
             // equal to the onset all pass. A threshold of 0 fails, so that range is open at the
             // bottom.
             c.segmentation.stepRatio = 1;
             c.clustering.threshold = 2;
             c.segmentation.speechOffsetThreshold = c.segmentation.speechOnsetThreshold;
         },
         std::nullopt, ""},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold 2.5", [](auto& c) { c.clustering.threshold = 2.5; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
        {"threshold NaN", [&](auto& c) { c.clustering.threshold = nan; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"negative Fb", [](auto& c) { c.clustering.warmStartFb = -1; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-1.0)"},
        {"window 0 before batch 33",
         [](auto& c) {
             // Both values are invalid, but the expected message names the window, so the window
             // rule is checked before the batch-size rule.
             c.segmentation.windowDurationSeconds = 0;
             c.embedding.batchSize = 33;
         },
         ErrorKind::invalidConfiguration, "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"sample rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step ratio infinite", [](auto& c) { c.segmentation.stepRatio = INFINITY; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got inf"},
        {"window beyond 64-bit samples", [](auto& c) { c.segmentation.windowDurationSeconds = 1e300; },
         ErrorKind::invalidConfiguration,
         "Invalid configuration: segmentation window of 1e+300 s at 16000 Hz is not a whole number of samples from 1 to "
         "2^63 - 1"},
        {"window under one sample", [](auto& c) { c.segmentation.windowDurationSeconds = 1e-5; },
         ErrorKind::invalidConfiguration,
         "Invalid configuration: segmentation window of 1e-05 s at 16000 Hz is not a whole number of samples from 1 to "
         "2^63 - 1"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, ErrorKind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, ErrorKind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"no VBx iteration", [](auto& c) { c.vbx.maxIterations = 0; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"negative minimum segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -0.5; },
         ErrorKind::invalidConfiguration, "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"negative gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -1; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"negative re-embed minimum", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.25; },
         ErrorKind::invalidConfiguration, "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.25"},
        {"negative minimum on", [](auto& c) { c.segmentation.minDurationOn = -1; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"NaN minimum off", [&](auto& c) { c.segmentation.minDurationOff = nan; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset above 1", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, ErrorKind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset above onset",
         [](auto& c) {
             c.segmentation.speechOnsetThreshold = 0.4f;
             c.segmentation.speechOffsetThreshold = 0.5f;
         },
         ErrorKind::invalidConfiguration, "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.5"},
    };
    // Every row starts from fresh defaults, so one row's change never leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        c.change(config);
        const auto error = validationError(config);
        // This is an ASSERT, so a row whose validity is wrong stops the remaining rows instead of
        // dereferencing an empty optional.
        ASSERT_EQ(error.has_value(), c.kind.has_value());
        if (!error) continue;
        EXPECT_EQ(error->kind(), *c.kind);
        EXPECT_EQ(error->localizedDescription(), c.description);
    }
}

TEST(OfflineDiarizerConfigTest, SamplesPerWindowAndStep) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // The window-error rows report 16000 Hz for the defaults, so 160000 samples is a 10 s window
    // and 32000 samples a step ratio of 0.2.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    config.segmentation.stepRatio = 0.00001;  // 1.6 samples, truncated
    EXPECT_EQ(config.samplesPerStep(), 1);
    config.segmentation.stepRatio = 0.000001;  // 0.16, raised to 1
    EXPECT_EQ(config.samplesPerStep(), 1);
    // An infinite window cannot become a sample count, so both accessors throw instead of
    // returning a clamped value.
    config.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(config.samplesPerWindow(), OfflineDiarizationError);
    EXPECT_THROW(config.samplesPerStep(), OfflineDiarizationError);
}

TEST(OfflineDiarizerConfigTest, FlatSettingsReachTheirGroupsAndSpeakerCountsCopy) {
    // The flat constructor takes its arguments in a different order from the groups' members. For
    // example, its 0.1 and 0.3 near the end land third and fourth in `segmentation`, so the
    // equality check confirms every argument reaches its own field.
    const OfflineDiarizerConfig flat(0.5, 0.1, 0.9, 8.0, 8000, 0.5, 16, false,
                                     OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f), 0.7, 0.2, false,
                                     0.6f, 0.4f, 0.1, 0.3, 12, 0.001, std::string("/tmp/x.json"));
    OfflineDiarizerConfig expected;
    expected.clustering.threshold = 0.5;
    expected.clustering.warmStartFa = 0.1;
    expected.clustering.warmStartFb = 0.9;
    expected.segmentation = {8.0, 8000, 0.1, 0.3, 0.5, 0.6f, 0.4f};
    expected.embedding = {16, false, 0.7, OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f)};
    expected.vbx = {12, 0.001};
    expected.postProcessing = {0.2, false};
    expected.export_.embeddingsPath = "/tmp/x.json";
    EXPECT_EQ(flat, expected);
    EXPECT_EQ(flat.maxVBxIterations(), 12);
    EXPECT_EQ(flat.embeddingExportPath(), std::optional<std::string>("/tmp/x.json"));

    // The `with...` helpers return modified copies. `constrainedAssignment` is switched off on the
    // copy to check that later helpers carry it along.
    auto bounded = OfflineDiarizerConfig::defaultConfig().withSpeakersMin(1, 4);
    bounded.clustering.constrainedAssignment = false;
    // An exact count clears both bounds rather than keeping them beside it.
    const auto exact = bounded.withSpeakersExactly(2);
    EXPECT_EQ(exact.clustering.numSpeakers, 2);
    EXPECT_FALSE(exact.clustering.minSpeakers || exact.clustering.maxSpeakers);
    EXPECT_FALSE(exact.clustering.constrainedAssignment);
    // Setting a minimum again drops the exact count; passing `std::nullopt` leaves no maximum.
    const auto reopened = exact.withSpeakersMin(2, std::nullopt);
    EXPECT_FALSE(reopened.clustering.numSpeakers);
    EXPECT_EQ(reopened.clustering.minSpeakers, 2);
    EXPECT_FALSE(reopened.clustering.maxSpeakers);
}

TEST(SpeakerCountConstraintsTest, ResolveTable) {
    struct Case {
        std::int64_t n;
        std::optional<std::int64_t> exact, min, max;
        SpeakerCountConstraints expected;
    };
    // Each row gives the count n, then the exact, min and max requests, then the resolved
    // {numSpeakers, min, max}. A max of 8 is clipped to n = 5, an exact 9 becomes 5, min 4 with
    // max 2 is clamped to 2, n = 0 still yields 1, and a negative min is raised to 1.
    const std::vector<Case> cases = {
        {5, {}, {}, {}, {std::nullopt, 1, 5}},
        {5, {}, {}, 8, {std::nullopt, 1, 5}},
        {5, 3, {}, {}, {3, 3, 3}},
        {5, 9, {}, {}, {5, 5, 5}},
        {6, {}, 4, 2, {2, 2, 2}},
        {0, {}, {}, {}, {1, 1, 1}},
        {5, {}, 2, 4, {std::nullopt, 2, 4}},
        {5, {}, -3, {}, {std::nullopt, 1, 5}},
    };
    // Captures the resolver's log for the whole loop so that messages can be counted afterwards.
    hubtest::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.n, c.exact, c.min, c.max), c.expected);
    }
    // Only the min 4 / max 2 row clamps, so the warning appears exactly once.
    EXPECT_EQ(log.count("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"), 1u);
    EXPECT_TRUE(log.has("Resolved constraints: numSpeakers=nil, min=2, max=4"));
    EXPECT_TRUE(log.has("Resolved constraints: numSpeakers=3, min=3, max=3"));
}

TEST(OfflineDiarizationTypesTest, ClusterCountsAndErrorDescriptions) {
    VBxOutput output;
    // The middle weight of 0.0000001 is not counted, so two of the three clusters are active.
    output.pi = {0.5, 0.0000001, 0.3};
    EXPECT_EQ(output.activeClusterCount(), 2);
    output.pi.clear();
    // With no weights, the count falls back to `numClusters`.
    output.numClusters = 4;
    EXPECT_EQ(output.activeClusterCount(), 4);
    // The row argmaxes are clusters 1 and 0. The tied third row can only repeat one of them, so
    // the result is 2 whichever way the tie goes.
    output.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.5, 0.5}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    // Rows with no values assign nothing, and the count falls back to `numClusters` again.
    output.gamma = {{}, {}};
    EXPECT_EQ(output.assignedClusterCount(), 4);

    // Each factory's `what()` text is its fixed prefix followed by the given detail.
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("offline-diarizer").what(), "Model not loaded: offline-diarizer");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
}
