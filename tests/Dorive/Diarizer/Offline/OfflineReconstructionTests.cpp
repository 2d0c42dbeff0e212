/*
 * Tests the offline reconstruction stage, which turns per-chunk segmentation weights, per-chunk
 * cluster labels for local speakers, and cluster centroids into timed speaker segments. It also
 * tests the zero-vote re-embedder, which finds stretches no cluster voted for and assigns them to
 * the closest centroid. Helpers build a default-config stage with a chosen minimum segment length,
 * and a segmentation of equal-length chunks with three local speakers. Another helper compares
 * segments field by field. The checks cover frame voting across overlapping chunks, rounded
 * speaker counts, merging, overlap exclusion, the minimum length, speaker-database averaging, and
 * re-embedding that succeeds, fails or is skipped as too short.
 */
#include "Dorive/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "Dorive/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using Weights = std::vector<std::vector<float>>;

namespace {

// Only the minimum segment duration differs from the defaults; the default of 0 keeps every
// segment.
OfflineReconstruction reconstruction(double minSegment = 0.0) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.minSegmentDurationSeconds = minSegment;
    return {config, AppLogger("OfflineReconstruction")};
}

// Chunks of equal length at the given offsets, frames of `frameDuration` seconds.
SegmentationOutput segmentation(std::vector<Weights> chunks, std::vector<double> offsets, double frameDuration) {
    // numFrames comes from the first chunk, so chunks must be non-empty and of equal length.
    // numSpeakers is fixed at 3 to match the three weights per frame.
    SegmentationOutput out;
    out.numChunks = static_cast<std::int64_t>(chunks.size());
    out.numFrames = static_cast<std::int64_t>(chunks.front().size());
    out.numSpeakers = 3;
    out.speakerWeights = std::move(chunks);
    out.chunkOffsets = std::move(offsets);
    out.frameDuration = frameDuration;
    return out;
}

struct ExpectedSegment {
    std::string speaker;
    float start, end, quality;
};

// Sizes must match before any element is checked. Times use float equality and quality a 1e-6
// tolerance.
void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<ExpectedSegment>& expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].speakerId, expected[i].speaker);
        EXPECT_FLOAT_EQ(segments[i].startTimeSeconds, expected[i].start);
        EXPECT_FLOAT_EQ(segments[i].endTimeSeconds, expected[i].end);
        EXPECT_NEAR(segments[i].qualityScore, expected[i].quality, 1e-6);
    }
}

// An empty embedding, with quality 1 unless given.
TimedSpeakerSegment segment(const std::string& speaker, float start, float end, float quality = 1.0f) {
    return {speaker, {}, start, end, quality};
}

}  // namespace

TEST(OfflineReconstructionTest, OverlappingChunksVoteOnOneGrid) {
    // Two chunks overlapping by half both weigh global frames 2 and 3 with 0.8 for cluster 0.
    const Weights first = {{0, 0, 0}, {0, 0, 0}, {0.8f, 0, 0}, {0.8f, 0, 0}};
    const Weights second = {{0.8f, 0, 0}, {0.8f, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // Each chunk maps local speaker 0 to cluster 0, and -2 leaves a speaker unlabelled. With
    // offsets 0 and 2 and 1 s frames, chunk 1's frames 0-1 land on global frames 2-3. The result
    // is one segment from 2 s to 4 s with quality 0.8, carrying the cluster 0 centroid as its
    // embedding.
    const auto segments = reconstruction().buildSegments(segmentation({first, second}, {0, 2}, 1.0), {{0, -2, -2}, {0, -2, -2}},
                                                         {{0.25, 0.5}});
    expectSegments(segments, {{"S1", 2, 4, 0.8f}});
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.25f, 0.5f}));

    // Two local speakers labelled with one cluster count once, with the larger weight.
    const Weights shared = {{0.6f, 0.9f, 0}};
    // Weights 0.6 and 0.9 both go to cluster 0, giving one vote with quality 0.9.
    expectSegments(reconstruction().buildSegments(segmentation({shared}, {0}, 1.0), {{0, 0, -2}}, {{1.0}}), {{"S1", 0, 1, 0.9f}});
    // A chunk without labels, or with labels outside the clusters, adds to the count but to no cluster: cluster 0
    // wins the tie with no score.
    const Weights one = {{1, 0, 0}, {1, 0, 0}};
    // Two centroids make label 2 fall outside the clusters, just as missing labels do.
    expectSegments(reconstruction().buildSegments(segmentation({one}, {0}, 1.0), {}, {{1.0}, {2.0}}), {{"S1", 0, 2, 0}});
    expectSegments(reconstruction().buildSegments(segmentation({one}, {0}, 1.0), {{2, -2, -2}}, {{1.0}, {2.0}}),
                   {{"S1", 0, 2, 0}});
    // Degenerate input gives nothing.
    EXPECT_TRUE(reconstruction().buildSegments(segmentation({one}, {0}, 0.0), {{0, -2, -2}}, {{1.0}}).empty());
    auto none = segmentation({one}, {0}, 1.0);
    none.numChunks = 0;
    EXPECT_TRUE(reconstruction().buildSegments(none, {{0, -2, -2}}, {{1.0}}).empty());
}

TEST(OfflineReconstructionTest, SpeakerCountsRoundHalvesToEven) {
    // Mean weight sums 1.5, 2.5 and 0.5 give 2, 2 and 0 speakers.
    const Weights frames = {{1, 0.5f, 0}, {1, 1, 0.5f}, {0.5f, 0, 0}};
    hubtest::LogCapture log;
    const auto segments = reconstruction().buildSegments(segmentation({frames}, {0}, 1.0), {{0, 1, -2}},
                                                         {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}});
    // The histogram lists speaker count:frames. One frame has 0 speakers and two frames have 2.
    EXPECT_TRUE(log.has("Speaker-count histogram 0:1, 2:2"));
    expectSegments(segments, {{"S1", 0, 2, 1.0f}});  // S2 overlaps S1 wholly and is dropped
    OfflineReconstruction inclusive = reconstruction();
    inclusive.config.postProcessing.exclusiveSegments = false;
    // Without exclusivity S2 stays, with quality 0.75, the mean of its weights 0.5 and 1.0.
    expectSegments(inclusive.buildSegments(segmentation({frames}, {0}, 1.0), {{0, 1, -2}}, {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}),
                   {{"S1", 0, 2, 1.0f}, {"S2", 0, 2, 0.75f}});
}

TEST(OfflineReconstructionTest, MergingFilteringAndExclusiveSegments) {
    const auto stage = reconstruction(1.0);
    // The unsorted input is ordered by start. The 0.25 s gap is within the 0.25 limit, so both
    // pieces merge into 0-8 s, with quality weighted by duration: (5 * 1.0 + 2.75 * 0.5) / 7.75.
    expectSegments(stage.mergeSegments({segment("S1", 5.25f, 8, 0.5f), segment("S1", 0, 5, 1.0f)}, 0.25),
                   {{"S1", 0, 8, (5 * 1.0f + 2.75f * 0.5f) / 7.75f}});
    // The S2 segment between the two S1 pieces keeps them apart, although their gap is also 0.25
    // s.
    expectSegments(stage.mergeSegments({segment("S1", 0, 5), segment("S2", 4.9f, 6), segment("S1", 5.25f, 8)}, 0.25),
                   {{"S1", 0, 5, 1}, {"S2", 4.9f, 6, 1}, {"S1", 5.25f, 8, 1}});
    // Earlier segments win an overlap; a segment inside an earlier one disappears.
    expectSegments(stage.excludeOverlaps({segment("S1", 0, 5), segment("S2", 4, 9), segment("S3", 6, 8.5f)}),
                   {{"S1", 0, 5, 1}, {"S2", 5, 9, 0.8f}});
    // The minimum length applies after merging: two 0.6 s pieces 0.1 s apart become one 1.3 s segment.
    std::vector<std::vector<float>> frames(13, {1, 0, 0});
    // The empty frame 6 splits frames 0-5 and 7-12 into two 0.6 s pieces with a 0.1 s gap.
    frames[6] = {0, 0, 0};
    const auto merged = stage.buildSegments(segmentation({frames}, {0}, 0.1), {{0, -2, -2}}, {{1.0}});
    expectSegments(merged, {{"S1", 0, 1.3f, 1.0f}});
    // Six frames of 0.1 s last 0.6 s, under the 1.0 s minimum, so no segment is kept.
    EXPECT_TRUE(stage.buildSegments(segmentation({std::vector<std::vector<float>>(6, {1, 0, 0})}, {0}, 0.1), {{0, -2, -2}}, {{1.0}})
                    .empty());

    // Each speaker gets the element-wise mean of its segments' embeddings; S1's (1, 2) and (3, 4)
    // give (2, 3).
    const auto database = stage.buildSpeakerDatabase(
        {TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1), TimedSpeakerSegment("S1", {3, 4}, 1, 2, 1), TimedSpeakerSegment("S2", {5}, 0, 1, 1)});
    EXPECT_EQ(database.at("S1"), (std::vector<float>{2, 3}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{5}));
}

TEST(OfflineReconstructionTest, ZeroVoteStretchesAreReembedded) {
    // 4 s of one speaker without a cluster in frames 2-5 (1 s to 3 s).
    std::vector<std::vector<float>> frames(8, {0, 0, 0});
    // With 0.5 s frames, frames 2-5 span 1.0 s to 3.0 s, a 2 s stretch.
    for (std::size_t f = 2; f < 6; ++f) frames[f] = {1, 0, 0};
    auto stage = reconstruction(0.5);
    // Re-embedding is enabled with a 1.0 s minimum, which the 2 s stretch meets.
    stage.config.zeroVoteReembed = {true, 1.0};
    const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
    std::vector<std::pair<double, double>> asked;
    hubtest::LogCapture log;
    // All labels are -2, so these frames get no cluster vote. The embedding (0.1, 0.9) has cosines
    // 0.1 / sqrt(0.82) ≈ 0.110 and 0.9 / sqrt(0.82) ≈ 0.994 with the two centroids, so the stretch
    // goes to S2, with quality 0.
    const auto assigned = stage.buildSegments(segmentation({frames}, {0}, 0.5), {{-2, -2, -2}}, centroids,
                                              [&](double start, double end) -> std::optional<std::vector<float>> {
                                                  asked.emplace_back(start, end);
                                                  return std::vector<float>{0.1f, 0.9f};
                                              });
    expectSegments(assigned, {{"S2", 1, 3, 0}});
    EXPECT_EQ(asked, (std::vector<std::pair<double, double>>{{1.0, 3.0}}));
    EXPECT_TRUE(log.has("Zero-vote re-embed [1.00s\u20133.00s]: assigned S2 (cosines [0.110, 0.994])"));

    // An embedder returning nothing keeps the tie-break speaker S1.
    const auto failed = stage.buildSegments(segmentation({frames}, {0}, 0.5), {{-2, -2, -2}}, centroids,
                                            [](double, double) { return std::optional<std::vector<float>>(); });
    expectSegments(failed, {{"S1", 1, 3, 0}});
    EXPECT_TRUE(log.has("Zero-vote re-embed [1.00s\u20133.00s]: embedding failed; keeping tie-break assignment"));
    // Shorter than the minimum: never embedded.
    stage.config.zeroVoteReembed.minDurationSeconds = 2.5;
    asked.clear();
    stage.buildSegments(segmentation({frames}, {0}, 0.5), {{-2, -2, -2}}, centroids, [&](double start, double end) {
        asked.emplace_back(start, end);
        return std::optional<std::vector<float>>(std::vector<float>{0, 1});
    });
    EXPECT_TRUE(asked.empty());
}

TEST(ZeroVoteReembedderTest, RunsAndAssignments) {
    using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const std::vector<std::int64_t> counts = {1, 1, 0, 1, 1, 1, 2, 1};
    const std::vector<std::vector<double>> sums = {{0, 0}, {}, {0, 0}, {0, 0}, {0, 0}, {0, 0.5}, {0, 0}, {0, 0}};
    // Runs are half-open frame ranges. Frame 2 (no speaker), frame 5 (a vote of 0.5) and frame 6
    // (two speakers) all break runs. With 0.5 s frames, the one-frame run 7-8 lasts 0.5 s and is
    // dropped under a 1.0 s minimum. A zero frame duration gives no runs at all.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.5, 0.0), (Runs{{0, 2}, {3, 5}, {7, 8}}));
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.5, 1.0), (Runs{{0, 2}, {3, 5}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 0.0, 0.0).empty());

    const auto first = ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->clusterIndex, 0);  // equal cosines: the first centroid
    // No assignment results from an empty embedding, a NaN value, a centroid of another length, or
    // a zero-norm centroid.
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, {{1}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, NAN}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{1, 0}, {1}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{0, 0}}));  // 0 / 0
}
