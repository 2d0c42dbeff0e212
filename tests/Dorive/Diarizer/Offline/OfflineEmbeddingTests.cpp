/*
 * Tests the offline embedding extractor and the PLDA transform against tiny generated ONNX models
 * whose outputs expose their inputs. The fake FBANK model passes audio through unchanged. The fake
 * embedding model writes the mask weights into the first values, the window's mean sample right
 * after them, and 1 at index 128. The fake PLDA model adds the batch's sum of the upper half to
 * each row, so `rho[0] - embedding[0]` equals the PLDA batch size. Each chunk list is sent into a
 * closed `platform::Channel` and pulled through `extractEmbeddings` over audio where second s
 * holds s + 1, so masks, window positions, batching, reuse and failures can all be read from the
 * numbers that come back.
 */
#include "../../OnnxTestTypes.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Dorive/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Dorive/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/StopTokens.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorive;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxDim;
using Weights = std::vector<std::vector<float>>;

namespace {

using dorivetest::f32;
using dorivetest::i64;
constexpr std::int64_t embeddingWindow = 100;  // 1 s at 100 Hz

// "audio" [1, 1, 100] -> "fbank_features", the samples unchanged.
OnnxBuilder echoFbank(std::vector<OnnxDim> inputShape = {1, 1, embeddingWindow}, const std::string& input = "audio",
                      const std::string& output = "fbank_features") {
    OnnxBuilder model;
    model.input(input, f32, inputShape).node("Identity", {input}, {output}).output(output, f32, inputShape);
    return model;
}

// "fbank_features" [1, 1, 100] and "weights" [1, frames] -> "embedding" [1, 256]: the weights in the first `frames`
// values, the window's mean sample at index `frames`, and 1 at index 128 (so PLDA batches are visible).
OnnxBuilder echoEmbedding(std::int64_t frames = 10, const std::string& weights = "weights",
                          const std::string& output = "embedding") {
    // `place` is a frames×256 matrix with ones on its diagonal, so weights × place copies weight f
    // to column f. `mark` holds 1 at column `frames`, where the mean is placed.
    std::vector<double> place(static_cast<std::size_t>(frames) * 256, 0.0), mark(256, 0.0), one(256, 0.0);
    for (std::int64_t f = 0; f < frames; ++f) place[static_cast<std::size_t>(f * 256 + f)] = 1.0;
    mark[static_cast<std::size_t>(frames)] = 1.0;
    one[128] = 1.0;
    OnnxBuilder model;
    // ReduceMean over axes 1 and 2 leaves a single value; the reshape to [1, 1] lets it multiply
    // the [1, 256] `mark` row. With `frames` = 10 or 20, the weights and the mean stay below index
    // 128, so the constant 1 there never collides with them.
    model.input("fbank_features", f32, {1, 1, embeddingWindow})
        .input(weights, f32, {1, frames})
        .constant("place", f32, {frames, 256}, place)
        .node("MatMul", {weights, "place"}, {"placed"})
        .node("ReduceMean", {"fbank_features"}, {"mean3"}, {OnnxAttribute::ints("axes", {1, 2}), OnnxAttribute("keepdims", 0)})
        .constant("column", i64, {2}, {1, 1})
        .node("Reshape", {"mean3", "column"}, {"mean"})
        .constant("mark", f32, {1, 256}, mark)
        .node("MatMul", {"mean", "mark"}, {"marked"})
        .constant("one", f32, {1, 256}, one)
        .node("Add", {"placed", "marked"}, {"partial"})
        .node("Add", {"partial", "one"}, {output})
        .output(output, f32, {1, 256});
    return model;
}

// "embeddings" [n, 256] -> "rho" [n, width]: rho[j][c] = E[j][c] + the batch's sum of E[.][128 + c].
OnnxBuilder batchPlda(std::int64_t width = 128, const std::string& output = "rho") {
    // `lower` holds columns [0, width) and `upper` holds [128, 128 + width); the axis-0 ReduceSum
    // is broadcast back onto every row. Embeddings from `echoEmbedding` carry 1 at column 128 and
    // 0 above it, so sums[0] equals the batch's row count and the other sums are 0.
    OnnxBuilder model;
    model.input("embeddings", f32, {"n", 256})
        .constant("zero", i64, {1}, {0})
        .constant("width", i64, {1}, {static_cast<double>(width)})
        .constant("upperStart", i64, {1}, {128})
        .constant("upperEnd", i64, {1}, {static_cast<double>(128 + width)})
        .constant("axis", i64, {1}, {1})
        .node("Slice", {"embeddings", "zero", "width", "axis"}, {"lower"})
        .node("Slice", {"embeddings", "upperStart", "upperEnd", "axis"}, {"upper"})
        .constant("batchAxis", i64, {1}, {0})
        .node("ReduceSum", {"upper", "batchAxis"}, {"sums"}, {OnnxAttribute("keepdims", 1)})
        .node("Add", {"lower", "sums"}, {output})
        .output(output, f32, {"n", width});
    return model;
}

// At 100 Hz a 1 s window is 100 samples, and a 0.5 s minimum is 5 of the chunks' 0.1 s frames.
OfflineDiarizerConfig embeddingConfig(std::int64_t batchSize = 32) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.sampleRate = 100;
    config.segmentation.windowDurationSeconds = 1.0;
    config.embedding.batchSize = batchSize;
    config.embedding.minSegmentDurationSeconds = 0.5;
    return config;
}

// Second s of the audio holds the value s + 1 (so a window's mean names it).
std::vector<float> steps(std::size_t seconds) {
    std::vector<float> audio(seconds * 100);
    // Integer division gives the second's index; for example, sample 250 lies in second 2 and
    // holds 3.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i / 100 + 1);
    return audio;
}

// 10 frames; the listed frames of each local speaker active.
Weights activeFrames(const std::vector<std::vector<int>>& active, std::size_t count = 10) {
    // Each row has three speaker columns. Speakers not listed stay all zero, so a third speaker is
    // present but silent.
    Weights rows(count, std::vector<float>(3, 0.0f));
    for (std::size_t s = 0; s < active.size(); ++s) {
        for (int f : active[s]) rows[static_cast<std::size_t>(f)][s] = 1.0f;
    }
    return rows;
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int f = first; f <= last; ++f) out.push_back(f);
    return out;
}

SegmentationChunk chunkAt(std::int64_t index, double offset, Weights weights, double frameDuration = 0.1) {
    // Fields go in brace order: index, offset in seconds, frame duration, an empty member, and the
    // per-frame speaker weights.
    return {index, offset, frameDuration, {}, std::move(weights)};
}

class OfflineEmbeddingTest : public ::testing::Test {
protected:
    // Each graph is written under a new name (Model1, Model2, …), so bundles within one test's
    // folder never overwrite one another.
    std::shared_ptr<platform::ml::MLModel> model(const OnnxBuilder& graph) {
        return platform::ml::MLModel::load(
            testsupport::writeCompiledBundle(folder.path(), "Model" + std::to_string(++made_), graph));
    }
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerConfig& config, std::int64_t weightFrames = 10) {
        // The PLDA transform gets an empty second argument here; only the PLDA test passes one
        // with values.
        return {model(echoFbank()), model(echoEmbedding(weightFrames)), PLDATransform(model(batchPlda()), {}), config};
    }
    std::vector<TimedEmbedding> run(const OfflineEmbeddingExtractor& e, std::vector<SegmentationChunk> chunks,
                                    std::size_t seconds = 40) {
        // The channel is filled and closed before extraction, so `extractEmbeddings` reads every
        // chunk and then sees the end of the stream without blocking.
        platform::Channel<SegmentationChunk> stream;
        for (auto& c : chunks) stream.send(std::move(c));
        stream.close();
        return e.extractEmbeddings(ArrayAudioSampleSource(steps(seconds)), stream);
    }
    testsupport::TemporaryFolder folder;

private:
    int made_ = 0;
};

std::vector<float> head(const std::vector<float>& values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace

TEST_F(OfflineEmbeddingTest, MasksLeaveOutOverlapKeepTwentyPercentAndFallBack) {
    hubtest::LogCapture log;
    const auto e = extractor(embeddingConfig());  // at least 5 frames (0.5 s) of clean speech, or the full mask
    // Chunk 0 overlaps at frames 4 and 5, leaving four clean frames each for speakers 0 and 1.
    // Chunk 1 overlaps at frame 6, leaving six clean frames for speaker 0 and three (7 to 9) for
    // speaker 1.
    const auto results = run(e, {chunkAt(0, 0.0, activeFrames({range(0, 5), range(4, 9), {4, 5}})),
                                 chunkAt(1, 1.0, activeFrames({range(0, 6), range(6, 9)}))});
    ASSERT_EQ(results.size(), 4u);
    // Chunk 0: both overlap-free masks hold 4 frames (20 % passes, below 5 falls back); speaker 2 speaks only in
    // overlap and is dropped, not embedded with its full mask.
    EXPECT_EQ(results[0].speakerIndex, 0);
    EXPECT_EQ(results[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(results[0].startFrame, 0);
    EXPECT_EQ(results[0].endFrame, 5);
    EXPECT_EQ(results[1].speakerIndex, 1);
    EXPECT_EQ(results[1].frameWeights, (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_DOUBLE_EQ(results[1].startTime, 0.4);
    EXPECT_DOUBLE_EQ(results[1].endTime, 1.0);
    // Chunk 1: speaker 0 keeps its 6 overlap-free frames; speaker 1 has 3 and falls back.
    EXPECT_EQ(results[2].frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(results[2].endFrame, 5);
    EXPECT_EQ(results[3].frameWeights, (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    // The weights reach the model, the window's audio too, and the rho vector is the model's.
    EXPECT_EQ(head(results[0].embedding256, 11), (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(results[2].embedding256[10], 2.0f);
    EXPECT_DOUBLE_EQ(results[3].rho128[6], 1.0);
    // The masks have 6, 6, 6 and 4 active frames, for a mean of 22 / 4 = 5.50. The three fallbacks
    // are chunk 0's two speakers and chunk 1's speaker 1, and the two empty masks are the silent
    // third speaker in each chunk.
    EXPECT_TRUE(log.has("Embedding masks generated: 4 (meanActiveFrames=5.50, fallbackMasks=3, emptyMasks=2)"));

    // On 589 frames, 118 active frames pass the 20 % rule (117.8) and 117 do not.
    Weights wide(589, std::vector<float>(3, 0.0f));
    for (std::size_t f = 0; f < 118; ++f) wide[f][0] = 1;
    // Speaker 1's 117 frames fall short of 117.8 and are dropped; the zero minimum duration leaves
    // the 20 % rule as the only limit.
    for (std::size_t f = 200; f < 317; ++f) wide[f][1] = 1;
    auto loose = embeddingConfig();
    loose.embedding.minSegmentDurationSeconds = 0;
    const auto twenty = run(extractor(loose), {chunkAt(0, 0.0, wide, 1.0 / 589)});
    ASSERT_EQ(twenty.size(), 1u);
    EXPECT_EQ(twenty[0].speakerIndex, 0);

    // Without overlap exclusion a mask above 20 % but below the minimum is a fallback, though nothing changes.
    auto overlapping = embeddingConfig();
    overlapping.embedding.excludeOverlap = false;
    // Speaker 0 has 4 frames, at least 20 % of 10 but below the 5-frame minimum. Speaker 1 has 8,
    // giving a mean of (4 + 8) / 2 = 6.00.
    const auto kept = run(extractor(overlapping), {chunkAt(0, 0.0, activeFrames({range(0, 3), range(2, 9)}))});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(log.has("Embedding masks generated: 2 (meanActiveFrames=6.00, fallbackMasks=1, emptyMasks=1)"));
}

TEST_F(OfflineEmbeddingTest, MasksAreInterpolatedToTheModelsFrames) {
    // The embedding model takes 20 weight frames, so the 10-frame mask must be resampled before it
    // reaches the model.
    const auto results = run(extractor(embeddingConfig(), 20), {chunkAt(0, 0.0, activeFrames({range(0, 4)}))});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].frameWeights.size(), 10u);  // kept at the window's own frame rate
    // Frames 0 to 4 of 10 become 1s up to index 8 and then 0.75 and 0.25 across the edge before
    // falling to 0.
    const std::vector<float> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0.75f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(results[0].embedding256[i], expected[i]) << i;

    const WeightInterpolation::InterpolationCoefficients identity(589, 589);
    std::vector<float> ramp(589);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    EXPECT_EQ(identity.interpolate(ramp), ramp);
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(1, 4).interpolate({0.5f}), std::vector<float>(4, 0.5f));
    const auto halved = WeightInterpolation::InterpolationCoefficients(10, 5).interpolate(head(ramp, 10));
    // Halving the frame count averages neighbouring pairs: (0 + 1) / 2 = 0.5, (2 + 3) / 2 = 2.5,
    // and so on.
    EXPECT_EQ(halved, (std::vector<float>{0.5f, 2.5f, 4.5f, 6.5f, 8.5f}));
    EXPECT_TRUE(identity.interpolate({}).empty());
}

TEST_F(OfflineEmbeddingTest, SimilarMasksReuseEmbeddingsWithinOneBatchOnly) {
    auto config = embeddingConfig(2);  // two windows per FBank batch
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.95f);
    const auto mask = activeFrames({range(0, 5)});
    testsupport::StandardErrorCapture errors;
    // With a batch size of 2, windows 0 and 1 share an FBank batch and window 2 starts a second
    // one. All three masks are identical.
    const auto results = run(extractor(config), {chunkAt(0, 0.0, mask), chunkAt(1, 1.0, mask), chunkAt(2, 2.0, mask)});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FLOAT_EQ(results[0].embedding256[10], 1.0f);
    EXPECT_FLOAT_EQ(results[1].embedding256[10], 1.0f);  // reused from window 0, although its audio holds 2
    EXPECT_FLOAT_EQ(results[2].embedding256[10], 3.0f);  // the next batch computes again
    const std::string text = errors.text();
    // Two FBank batches and two PLDA batches ran, and one of the three embeddings was reused.
    EXPECT_NE(text.find("batches(fbank=2, plda=2), skipped=1/3\n"), std::string::npos) << text;

    // A threshold of 0 reuses even across mask lengths; without a skip strategy nothing is reused.
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.0f);
    // The second mask has 20 frames at 0.05 s and still reuses window 0's embedding.
    const auto anyLength = run(extractor(config), {chunkAt(0, 0.0, mask), chunkAt(1, 1.0, activeFrames({range(0, 9)}, 20), 0.05)});
    EXPECT_FLOAT_EQ(anyLength[1].embedding256[10], 1.0f);
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::none();
    const auto before = errors.text().size();
    // `before` marks where this run's output begins, so only its own lines are searched for the
    // skip count.
    const auto none = run(extractor(config), {chunkAt(0, 0.0, mask), chunkAt(1, 1.0, mask)});
    EXPECT_FLOAT_EQ(none[1].embedding256[10], 2.0f);
    EXPECT_EQ(errors.text().find("skipped=", before), std::string::npos);
}

TEST_F(OfflineEmbeddingTest, PldaBatchesKeepWindowAndSpeakerOrder) {
    std::vector<SegmentationChunk> chunks;
    // 35 windows, each with two clean 5-frame speakers, give 70 embeddings: 32 + 3 windows for
    // FBank and 32 + 32 + 6 embeddings for PLDA.
    for (std::int64_t i = 0; i < 35; ++i) chunks.push_back(chunkAt(i, static_cast<double>(i), activeFrames({range(0, 4), range(5, 9)})));
    testsupport::StandardErrorCapture errors;
    const auto results = run(extractor(embeddingConfig()), chunks);
    ASSERT_EQ(results.size(), 70u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].chunkIndex, static_cast<std::int64_t>(i / 2));
        EXPECT_EQ(results[i].speakerIndex, static_cast<std::int64_t>(i % 2));
        EXPECT_FLOAT_EQ(results[i].embedding256[10], static_cast<float>(i / 2 + 1));
        // rho[0] - embedding[0] is the size of the PLDA batch the embedding went in: 32, 32, 6.
        EXPECT_DOUBLE_EQ(results[i].rho128[0] - results[i].embedding256[0], i < 64 ? 32.0 : 6.0) << i;
    }
    EXPECT_NE(errors.text().find("batches(fbank=2, plda=3)\n"), std::string::npos);

    // Batch size 1: every window and every embedding alone; an unchecked 100 still batches by 32.
    const auto single = run(extractor(embeddingConfig(1)), {chunks[0], chunks[1], chunks[2]});
    EXPECT_DOUBLE_EQ(single[5].rho128[0] - single[5].embedding256[0], 1.0);
    EXPECT_NE(errors.text().find("batches(fbank=3, plda=6)\n"), std::string::npos);
    // A batch size of 100 is never validated here, yet PLDA batches still hold at most 32
    // embeddings.
    const auto wide = run(extractor(embeddingConfig(100)), chunks);
    EXPECT_DOUBLE_EQ(wide[0].rho128[0] - wide[0].embedding256[0], 32.0);
}

TEST_F(OfflineEmbeddingTest, StreamEdgesPaddingReplacementsAndFailures) {
    hubtest::LogCapture log;
    testsupport::StandardErrorCapture errors;
    const auto e = extractor(embeddingConfig());
    // An empty stream returns no embeddings, logs that no masks were produced, and prints no
    // timing summary.
    EXPECT_TRUE(run(e, {}).empty());
    EXPECT_TRUE(log.has("Embedding extractor produced no valid speaker masks"));
    EXPECT_EQ(errors.text().find("[Profiling] Embedding timings"), std::string::npos);

    // Dropped: no frames, or a start at the end of the audio; counted but empty: frames without speakers.
    const auto counted = run(e, {chunkAt(0, 0.0, {}), chunkAt(1, 40.0, activeFrames({range(0, 9)})), chunkAt(2, 1.0, Weights(10))});
    EXPECT_TRUE(counted.empty());
    EXPECT_NE(errors.text().find("(perWindow="), std::string::npos);
    EXPECT_NE(errors.text().find("batches(fbank=1, plda=0)\n"), std::string::npos);

    // A non-finite offset becomes window x index; a frame duration of 0 becomes window / frames. The last
    // window, 50 samples long, is zero-padded.
    const auto replaced = run(e, {chunkAt(3, NAN, activeFrames({range(2, 9)}), 0.0)}, 4);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_DOUBLE_EQ(replaced[0].startTime, 3.2);
    EXPECT_DOUBLE_EQ(replaced[0].endTime, 4.0);
    const auto padded = run(e, {chunkAt(0, 1.0, activeFrames({range(0, 9)}))}, 1);
    EXPECT_TRUE(padded.empty());  // starts at the end of a 1 s recording
    // The window at 1.0 s has 50 real samples of 1.0 and 50 zero samples, so its mean is 0.5.
    std::vector<float> half(150, 1.0f);
    platform::Channel<SegmentationChunk> stream;
    stream.send(chunkAt(0, 1.0, activeFrames({range(0, 9)})));
    stream.close();
    const auto tail = e.extractEmbeddings(ArrayAudioSampleSource(half), stream);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_FLOAT_EQ(tail[0].embedding256[10], 0.5f);

    // A failing stream ends the call with its error, after embeddings were made.
    platform::Channel<SegmentationChunk> failing;
    failing.send(chunkAt(0, 0.0, activeFrames({range(0, 9)})));
    // One chunk arrives before the failure. The stored exception is then rethrown to the caller,
    // keeping its message without a prefix.
    failing.fail(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    try {
        e.extractEmbeddings(ArrayAudioSampleSource(steps(2)), failing);
        FAIL() << "the stream's failure was lost";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.message(), "segmentation broke");
    }
    const std::stop_token stopped = testsupport::stoppedToken();
    platform::Channel<SegmentationChunk> open;
    // The channel is never closed, so only the stopped token can end the call, and it does so by
    // throwing `CancellationError`.
    EXPECT_THROW(e.extractEmbeddings(ArrayAudioSampleSource(steps(2)), open, stopped), platform::CancellationError);
}

TEST_F(OfflineEmbeddingTest, ModelsLackingAFeatureAreRefused) {
    struct Case {
        OnnxBuilder fbank, embedding;
        std::string message;
    };
    // Each row renames one required input or output. Construction must fail with
    // `processingFailed` and log the same message.
    const std::vector<Case> cases = {
        {echoFbank({1, 1, embeddingWindow}, "samples"), echoEmbedding(),
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {echoFbank({1, 1, embeddingWindow}, "audio", "features"), echoEmbedding(), "FBANK model missing `fbank_features` multiarray output"},
        {echoFbank(), echoEmbedding(10, "mask"), "Embedding model missing `weights` multiarray input"},
        {echoFbank(), echoEmbedding(10, "weights", "vector"), "Embedding model missing `embedding` multiarray output"},
    };
    hubtest::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // A null PLDA model is accepted here, because these checks concern only the FBank and
            // embedding models.
            OfflineEmbeddingExtractor(model(c.fbank), model(c.embedding), PLDATransform(nullptr, {}), embeddingConfig());
            FAIL() << "constructed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(log.has(c.message));
    }
    // An embedding model whose first input is not "fbank_features".
    OnnxBuilder other;
    // Both named inputs exist, but the first one is not `fbank_features`, and construction still
    // throws.
    other.input("features", f32, {1, 1, embeddingWindow}).input("weights", f32, {1, 10}).node("Identity", {"weights"}, {"embedding"});
    other.output("embedding", f32, {1, 10});
    EXPECT_THROW(OfflineEmbeddingExtractor(model(echoFbank()), model(other), PLDATransform(nullptr, {}), embeddingConfig()),
                 OfflineDiarizationError);

    // Inputs declaring no dimensions fall back: the audio to [1, 1, one window], the weights to [1, 589]; a
    // larger declared input keeps its size but only a window of samples is ever filled.
    const OfflineEmbeddingExtractor open(model(echoFbank({})), model(echoEmbedding()), PLDATransform(nullptr, {}),
                                         embeddingConfig());
    EXPECT_EQ(open.fbankInputShape, (std::vector<std::int64_t>{1, 1, embeddingWindow}));
    EXPECT_EQ(open.audioSampleCount, embeddingWindow);
    OnnxBuilder frames589;
    frames589.input("fbank_features", f32, {1, 1, embeddingWindow}).input("weights", f32, {}).node("Identity", {"weights"}, {"embedding"});
    frames589.output("embedding", f32, {});
    // The 500-sample FBank input is kept as declared, yet only 100 samples are ever filled. The
    // configured batch size of 100 is limited to 32 by the model batch limit.
    const OfflineEmbeddingExtractor wide(model(echoFbank({1, 1, 500})), model(frames589), PLDATransform(nullptr, {}), embeddingConfig(100));
    EXPECT_EQ(wide.weightFrameCount, 589);
    EXPECT_EQ(wide.weightInputShape, (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(wide.fbankInputShape, (std::vector<std::int64_t>{1, 1, 500}));
    EXPECT_EQ(wide.audioSampleCount, embeddingWindow);
    EXPECT_EQ(wide.modelBatchLimit, 32);
    const std::vector<float> ones(600, 1.0f);
    // Of 600 samples, only the first 100 are copied, so index 100 stays zero.
    const auto input = wide.prepareFbankInput(ones.data(), 600);
    EXPECT_FLOAT_EQ(input->data<float>()[99], 1.0f);
    EXPECT_FLOAT_EQ(input->data<float>()[100], 0.0f);
    EXPECT_TRUE(wide.runFbankBatch({}).empty());
}

TEST_F(OfflineEmbeddingTest, SpansAreEmbeddedFromTheirFirstWindow) {
    const auto e = extractor(embeddingConfig());
    const ArrayAudioSampleSource audio(steps(4));
    // Only the span's first 1 s window is embedded: ten full weights and the mean of second 0,
    // which is 1.
    const auto longSpan = e.embedSpan(audio, 0.0, 2.5);
    EXPECT_EQ(head(longSpan, 11), (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Half a window fills frames 0 to 4. Samples outside the span count as zero, so the mean is
    // 0.5 although the audio there holds 1.
    const auto shortSpan = e.embedSpan(audio, -1.0, 0.5);  // from sample 0; half a window: half the frames
    EXPECT_EQ(head(shortSpan, 11), (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0.5f}));
    EXPECT_FLOAT_EQ(e.embedSpan(audio, 2.0, 3.0)[10], 3.0f);
    // The spans are reversed, past the 4 s audio, and between samples 100.1 and 100.4, which
    // covers no whole sample.
    for (const auto& [start, end, text] : std::vector<std::tuple<double, double, std::string>>{
             {2.0, 1.25, "embedSpan: empty span [2.0s, 1.25s)"},
             {4.5, 5.0, "embedSpan: empty span [4.5s, 5.0s)"},
             {1.001, 1.004, "embedSpan: empty span [1.001s, 1.004s)"}}) {
        try {
            e.embedSpan(audio, start, end);
            FAIL() << text;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.message(), text);
        }
    }
}

TEST_F(OfflineEmbeddingTest, PldaTransformBatchesChecksAndScores) {
    // Rows carry their own index at column 0 and 1 at column 128, so rho[i][0] = i + the size of
    // i's batch.
    const PLDATransform plda(model(batchPlda()), std::vector<double>(128, 1.0));
    const auto rows = [](std::size_t count) {
        std::vector<std::vector<float>> out(count, std::vector<float>(256, 0.0f));
        for (std::size_t i = 0; i < count; ++i) {
            out[i][0] = static_cast<float>(i);
            out[i][128] = 1.0f;
        }
        return out;
    };
    // Here 33 rows split into 32 + 1: row 31 gains 32, while row 32 is alone and gains 1.
    const auto rho = plda.transform(rows(33));
    ASSERT_EQ(rho.size(), 33u);
    EXPECT_DOUBLE_EQ(rho[0][0], 32.0);
    EXPECT_DOUBLE_EQ(rho[31][0], 31.0 + 32.0);
    EXPECT_DOUBLE_EQ(rho[32][0], 32.0 + 1.0);
    EXPECT_DOUBLE_EQ(plda.transform(rows(64))[63][0], 63.0 + 32.0);
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    // The single-vector overload returns one 128-value rho.
    EXPECT_EQ(plda.transform(rows(1).front()).size(), 128u);

    auto broken = rows(3);
    broken[1].pop_back();
    const auto message = [&](const auto& call) -> std::string {
        try {
            call();
        } catch (const OfflineDiarizationError& error) {
            return error.localizedDescription();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { plda.transform(broken); }), "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(message([&] { plda.transform(std::vector<float>(10, 1.0f)); }),
              "Invalid configuration: Expected 256-dim embedding, got 10");
    // A 64-wide output gives 2 × 64 = 128 values where 2 × 128 = 256 were expected.
    const PLDATransform narrow(model(batchPlda(64)), {});
    EXPECT_EQ(message([&] { narrow.transform(rows(2)); }),
              "Processing failed: PldaRho model produced 128 rho values for 2 embeddings (expected 256)");
    const PLDATransform unnamed(model(batchPlda(128, "projection")), {});
    EXPECT_EQ(message([&] { unnamed.transform(rows(2)); }), "Processing failed: PldaRho model did not produce rho output");
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped, so the transform throws `CancellationError` instead of running
    // the model.
    EXPECT_THROW(plda.transform(rows(2), stop.get_token()), platform::CancellationError);

    std::vector<double> a(128, 0.0), b(128, 0.0);
    a[0] = 3;
    a[1] = 4;
    b[1] = 2;
    EXPECT_NEAR(plda.score(a, a), 1.0, 1e-12);
    // The scores match cosine similarity: a·b = 4 × 2 = 8 and |a||b| = 5 × 2 = 10, giving 0.8.
    EXPECT_NEAR(plda.score(a, b), 0.8, 1e-12);
    EXPECT_EQ(plda.score(a, std::vector<double>(128, 0.0)), 0.0);
    // A zero vector scores 0, and so do vectors of 127 values.
    EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
}
