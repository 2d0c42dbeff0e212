#include "../../../ChunkFixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace dorive;
using chunktest::processorOver;
using Start = ChunkProcessor::ChunkStartDecision;

namespace {

constexpr std::int64_t windowChunk = 239360;
constexpr std::int64_t stride = 207360;

// Steady speech-level audio (0.1) with silent stretches [begin, end).
std::vector<float> speechWithGaps(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& gaps) {
    std::vector<float> samples(count, 0.1f);
    for (const auto& [begin, end] : gaps) std::fill(samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end), 0.0f);
    return samples;
}

TEST(ChunkLayoutTest, StridesAndLayoutsPerVersion) {
    const auto processor = processorOver({});
    EXPECT_EQ(processor.strideSamples(2000), 1280);
    EXPECT_EQ(processor.strideSamples(238080), 206080);
    EXPECT_EQ(processor.strideSamples(239360), 207360);
    EXPECT_EQ(processor.strideSamples(50000), 25600);  // the overlap is at most half the chunk

    EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::v2), (ChunkProcessor::Layout{238080, 206080, 1280, 0}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3), (ChunkProcessor::Layout{239360, 207360, 0, 0}));
    auto withPrefix = processorOver({});
    withPrefix.noMelWarmupPrefixFrames = 3;
    EXPECT_EQ(withPrefix.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 3840);
    for (const auto version : {std::optional(AsrModelVersion::v2), std::optional(AsrModelVersion::tdtCtc110m),
                               std::optional(AsrModelVersion::tdtJa), std::optional<AsrModelVersion>()}) {
        EXPECT_EQ(withPrefix.chunkLayout(false, version).warmupPrefixSamples, 0);
    }
    EXPECT_EQ(withPrefix.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
}

TEST(ChunkLayoutTest, RegularStartsAndShortRecordings) {
    EXPECT_EQ(processorOver(std::vector<float>(500000)).regularChunkStarts(stride),
              (std::vector<Start>{{0, false}, {207360, false}, {414720, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(2 * stride)).regularChunkStarts(stride),
              (std::vector<Start>{{0, false}, {stride, false}}));
    const auto shortOne = processorOver(std::vector<float>(stride, 0.1f));
    EXPECT_EQ(shortOne.regularChunkStarts(stride), (std::vector<Start>{{0, false}}));
    EXPECT_EQ(shortOne.silenceAlignedChunkStarts(windowChunk, stride, true), (std::vector<Start>{{0, false}}));
}

TEST(ChunkLayoutTest, StartsMoveIntoSilence) {
    // All zero: every energy and the median are 0, so the earliest candidate of the wide search wins.
    EXPECT_EQ(processorOver(std::vector<float>(300000)).silenceAlignedChunkStarts(windowChunk, stride, false)[1],
              (Start{143360, false}));
    // A 0.3 s gap near the nominal start: the earliest frame whose +-1280 window lies inside it.
    const auto gapped = processorOver(speechWithGaps(400000, {{200000, 204800}}));
    EXPECT_EQ(gapped.silenceAlignedChunkStarts(windowChunk, stride, false),
              (std::vector<Start>{{0, false}, {202240, false}}));
    // Steady sound without a quiet spot: the nominal start.
    EXPECT_EQ(processorOver(speechWithGaps(400000, {})).silenceAlignedChunkStarts(windowChunk, stride, false)[1],
              (Start{207360, false}));
    // A start that cannot lie after the previous one is moved a stride on.
    EXPECT_EQ(processorOver(std::vector<float>(5000, 0.1f)).silenceAlignedChunkStarts(7680, 1280, false),
              (std::vector<Start>{{0, false}, {1280, false}, {2560, false}, {3840, false}}));
}

TEST(ChunkLayoutTest, WarmUpPrefixDecisions) {
    // Speech right after the gap: the chunk may take a warm-up prefix.
    const auto speechAfter = processorOver(speechWithGaps(400000, {{200000, 204800}}));
    EXPECT_TRUE(speechAfter.silenceAlignedChunkStarts(windowChunk, stride, true)[1].useWarmupPrefix);
    EXPECT_TRUE(speechAfter.shouldUseWarmupPrefix(399999));
    EXPECT_TRUE(speechAfter.shouldUseWarmupPrefix(500000));
    EXPECT_FALSE(speechAfter.shouldUseWarmupPrefix(200000));        // 3,200 quiet samples follow
    EXPECT_TRUE(speechAfter.shouldUseWarmupPrefix(200000 + 1800));  // speech within 0.2 s
    EXPECT_NEAR(speechAfter.boundaryEnergyScore(0, 1280), 0.01f, 1e-6);
    EXPECT_EQ(speechAfter.boundaryEnergyScore(202400, 1280), 0.0f);
}

TEST(ChunkLayoutTest, SpeechEnd) {
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
    EXPECT_EQ(processorOver(std::vector<float>(10000)).speechEndSamples(), 10000);  // nothing reaches the level
    // Speech up to 5,000 of 10,000: the first window from the end (on the grid 10,000 - 1,280k) holding some.
    EXPECT_EQ(processorOver(speechWithGaps(10000, {{5000, 10000}})).speechEndSamples(), 10000 - 3 * 1280);
    EXPECT_EQ(processorOver(std::vector<float>(10000, 0.1f)).speechEndSamples(), 10000);
}

TEST(ChunkLayoutTest, ReadErrorsEndTheLayout) {
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<chunktest::FailingSource>(500000);
    processor.totalSamples = 500000;
    EXPECT_THROW(processor.silenceAlignedChunkStarts(windowChunk, stride, false), std::runtime_error);
    EXPECT_THROW(processor.speechEndSamples(), std::runtime_error);
    EXPECT_EQ(processor.regularChunkStarts(stride).size(), 3u);
}

}  // namespace
