/*
 * Tests that the offline segmentation processor slides a 100-sample window over an audio source,
 * batches the windows for an ONNX model and hands each chunk's log probabilities to a callback.
 * The echo models copy each window's first and last four samples into the output, so every chunk
 * can be checked against the samples it should have read. RecordingSource logs each read the
 * processor makes, which shows how much audio each window pulls in. Other tests cover output
 * naming and shape variants, powerset decoding with its logged statistics, stopping from the
 * handler, empty input and cancellation.
 */
#include "../../OnnxTestTypes.hpp"
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/StopTokens.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace dorive;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxDim;

namespace {

using dorivetest::f32;
using dorivetest::i64;
constexpr std::int64_t segmentationWindow = 100;  // 1 s at 100 Hz
// Samples between window starts under segmentationConfig's default stepRatio: 0.2 × 100 = 20.
constexpr std::int64_t step = 20;

// Output variants of the echo model: the first three carry the same data under different output
// names, float16 changes only the element type, flat drops the batch axis and keeps window 0,
// firstTwo and none answer fewer windows than were sent, and rankOne flattens everything into one
// axis.
enum class Echo { segments, logProbs, otherName, float16, flat, firstTwo, none, rankOne };

// "audio" [n, 1, 100] -> [n, 2, 4]: frame 0 holds the window's first four samples, frame 1 its last four.
OnnxBuilder echoModel(Echo variant) {
    // Shared by every variant: the two edge slices on the sample axis and the constants that the
    // batch-slicing variants reuse.
    OnnxBuilder model;
    model.input("audio", f32, {"n", 1, segmentationWindow})
        .constant("headStart", i64, {1}, {0})
        .constant("headEnd", i64, {1}, {4})
        .constant("tailStart", i64, {1}, {segmentationWindow - 4})
        .constant("tailEnd", i64, {1}, {segmentationWindow})
        .constant("sampleAxis", i64, {1}, {2})
        .node("Slice", {"audio", "headStart", "headEnd", "sampleAxis"}, {"head"})
        .node("Slice", {"audio", "tailStart", "tailEnd", "sampleAxis"}, {"tail"})
        .node("Concat", {"head", "tail"}, {"edges"}, {OnnxAttribute("axis", 1)})
        .constant("zero", i64, {1}, {0})
        .constant("batchAxis", i64, {1}, {0});
    // The default output name and shape, which the variants that reach the common output call at
    // the end may override.
    std::string name = "segments";
    std::vector<OnnxDim> shape = {"n", 2, 4};
    switch (variant) {
    case Echo::segments: model.node("Identity", {"edges"}, {name}); break;
    case Echo::logProbs:
        name = "log_probs";
        model.node("Identity", {"edges"}, {name});
        break;
    case Echo::otherName:
        name = "scores";
        model.node("Identity", {"edges"}, {name});
        break;
    case Echo::float16:
        // ONNX type 10 is FLOAT16; this variant declares its own output type and returns early so
        // the float32 output below is not added.
        model.node("Cast", {"edges"}, {name}, {OnnxAttribute("to", std::int64_t{10})});
        model.output(name, testsupport::OnnxType::Float16, shape);
        return model;
    case Echo::flat:
        // Slices batch [0, 1) and reshapes it to [2, 4], so the model answers only window 0 and
        // has no batch axis.
        model.constant("one", i64, {1}, {1})
            .node("Slice", {"edges", "zero", "one", "batchAxis"}, {"first"})
            .constant("frameShape", i64, {2}, {2, 4})
            .node("Reshape", {"first", "frameShape"}, {name});
        shape = {2, 4};
        break;
    case Echo::firstTwo:
        // Keeps batch entries [0, 2), so at most two of the windows sent in one run come back.
        model.constant("two", i64, {1}, {2}).node("Slice", {"edges", "zero", "two", "batchAxis"}, {name});
        shape = {"m", 2, 4};
        break;
    case Echo::none:
        // The slice [0, 0) leaves zero windows, which the processor must reject.
        model.node("Slice", {"edges", "zero", "zero", "batchAxis"}, {name});
        shape = {0, 2, 4};
        break;
    case Echo::rankOne:
        // Flattens [n, 2, 4] into one axis: a batch of 32 gives 256 values, the shape named in the
        // expected error.
        model.constant("flatShape", i64, {1}, {-1}).node("Reshape", {"edges", "flatShape"}, {name});
        shape = {"k"};
        break;
    }
    model.output(name, f32, shape);
    return model;
}

// At 100 Hz with a 1 s window, each window holds 100 samples and the step is stepRatio × 100
// samples, so the default 0.2 gives 20 and 1.0 gives whole, abutting windows.
OfflineDiarizerConfig segmentationConfig(double stepRatio = 0.2) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.sampleRate = 100;
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.stepRatio = stepRatio;
    return config;
}

// Samples 1, 2, 3, ... / 1000, and every request the processor makes.
class RecordingSource : public AudioSampleSource {
public:
    // Sample i holds (i + 1) / 1000, so neighbouring samples differ by 0.001 and each window's
    // edges are distinct.
    explicit RecordingSource(std::int64_t count) : samples_(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<float>(i + 1) / 1000.0f;
    }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    // The request is logged under the mutex before the copy, so the log stays consistent if the
    // processor reads from more than one thread.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(offset, count);
        }
        ArrayAudioSampleSource(samples_).copySamples(destination, offset, count);
    }
    // Positions at or past the end read as 0, which is what a window running past the last sample
    // is expected to see.
    float at(std::int64_t i) const { return i < sampleCount() ? samples_[static_cast<std::size_t>(i)] : 0.0f; }
    std::vector<std::pair<std::int64_t, std::int64_t>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::vector<float> samples_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> requests_;
};

// The echoed edges of a chunk equal those of the window read whole from the source at the chunk's offset.
void expectEdges(const SegmentationChunk& chunk, const RecordingSource& source) {
    // Turns the chunk's offset back into a sample index. For example, chunk 5 at 1.0 s starts at
    // sample 100.
    const auto start = static_cast<std::int64_t>(std::llround(chunk.chunkOffsetSeconds * 100));
    ASSERT_EQ(chunk.logProbs.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
        // Frame 0 echoes the samples from the window start, frame 1 the four samples starting at
        // start + 96.
        const std::int64_t first = f == 0 ? start : start + segmentationWindow - 4;
        for (std::size_t c = 1; c < 4; ++c) {
            // Each value is compared relative to class 0 because the processor subtracts a
            // per-frame log-sum-exp, which shifts all four values equally. The tolerance also
            // absorbs float16 rounding.
            const float expected = source.at(first + static_cast<std::int64_t>(c)) - source.at(first);
            EXPECT_NEAR(chunk.logProbs[f][c] - chunk.logProbs[f][0], expected, 2e-3) << "chunk " << chunk.chunkIndex;
        }
    }
}

class OfflineSegmentationTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ml::MLModel> model(const OnnxBuilder& graph) {
        // Each call writes its bundle under a fresh name (Seg1, Seg2, ...), so several models in
        // one test never share a path.
        return platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder.path(), "Seg" + std::to_string(++made_), graph));
    }
    testsupport::TemporaryFolder folder;

private:
    int made_ = 0;
};

}  // namespace

TEST_F(OfflineSegmentationTest, BatchesOf32SlideAcrossBoundariesWithContinuingIndices) {
    // 1400 samples with a step of 20 give starts 0, 20, ..., 1380. Windows that reach past 1400
    // are still produced and padded.
    const RecordingSource source(70 * step);  // 70 windows: batches of 32, 32 and 6
    const OfflineSegmentationProcessor processor;
    std::vector<SegmentationChunk> chunks;
    const auto output = processor.process(source, *model(echoModel(Echo::segments)), segmentationConfig(),
                                          [&](const SegmentationChunk& chunk) {
                                              chunks.push_back(chunk);
                                              return SegmentationChunkContinuation::proceed;
                                          });
    ASSERT_EQ(chunks.size(), 70u);
    EXPECT_EQ(output.numChunks, 70);
    EXPECT_EQ(output.numFrames, 2);
    EXPECT_EQ(output.numSpeakers, 3);
    // Two output frames per 1 s window make each frame 0.5 s.
    EXPECT_DOUBLE_EQ(output.frameDuration, 0.5);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunkIndex, static_cast<std::int64_t>(i));
        // Chunk i starts i × 20 samples in, which is i × 0.2 s at 100 Hz.
        EXPECT_DOUBLE_EQ(chunks[i].chunkOffsetSeconds, static_cast<double>(i) * 0.2);
        EXPECT_EQ(output.logProbs[i], chunks[i].logProbs);
        expectEdges(chunks[i], source);
    }
    // The first window is read whole, every later one only its 20 new samples (none past the end).
    const auto requests = source.requests();
    // Window i's new samples begin at 20i + 80 and fall wholly past sample 1400 from i = 66 on.
    // Windows 1 to 65 therefore read, which with the first whole read gives 66, the last being
    // window 65 at offset 1380.
    ASSERT_EQ(requests.size(), 66u);
    EXPECT_EQ(requests.front(), (std::pair<std::int64_t, std::int64_t>{0, segmentationWindow}));
    EXPECT_EQ(requests.back(), (std::pair<std::int64_t, std::int64_t>{1380, 20}));
    // The pooled inputs keep the last batch of each size: window 32 opened the second batch of 32, window 64 the 6.
    const auto batch32 = processor.memoryOptimizer->getPooledBuffer("offline_segmentation_audio_32_100", {32, 1, segmentationWindow},
                                                                    platform::ml::MLMultiArrayDataType::float32);
    const auto batch6 = processor.memoryOptimizer->getPooledBuffer("offline_segmentation_audio_6_100", {6, 1, segmentationWindow},
                                                                   platform::ml::MLMultiArrayDataType::float32);
    // Window 32 starts at sample 640 and window 64 at sample 1280, so each pooled buffer's first
    // value is that window's first sample.
    EXPECT_FLOAT_EQ(batch32->data<float>()[0], source.at(32 * step));
    EXPECT_FLOAT_EQ(batch6->data<float>()[0], source.at(64 * step));

    // A step of a whole window reads every window fresh.
    const RecordingSource fresh(350);
    const auto whole = processor.process(fresh, *model(echoModel(Echo::segments)), segmentationConfig(1.0));
    EXPECT_EQ(whole.numChunks, 4);
    // The fourth window starts at 300, and its read is cut to the 50 samples that remain.
    EXPECT_EQ(fresh.requests(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 100}, {100, 100}, {200, 100}, {300, 50}}));
}

TEST_F(OfflineSegmentationTest, OutputsAreFoundReadByTypeAndNoWindowIsLost) {
    const RecordingSource source(70 * step);
    const OfflineSegmentationProcessor processor;
    // Variants the processor must accept, each expected to deliver all 70 chunks with correct
    // edges whatever name, element type or batch coverage the output has.
    for (const auto variant : {Echo::logProbs, Echo::otherName, Echo::float16, Echo::flat, Echo::firstTwo}) {
        SCOPED_TRACE(static_cast<int>(variant));
        std::vector<SegmentationChunk> chunks;
        const auto output = processor.process(source, *model(echoModel(variant)), segmentationConfig(),
                                              [&](const SegmentationChunk& chunk) {
                                                  chunks.push_back(chunk);
                                                  return SegmentationChunkContinuation::proceed;
                                              });
        ASSERT_EQ(chunks.size(), 70u);
        EXPECT_EQ(output.numChunks, 70);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].chunkIndex, static_cast<std::int64_t>(i));
            expectEdges(chunks[i], source);
        }
    }
    // Returns the processingFailed message, or "no error" when process returns normally.
    const auto failure = [&](Echo variant) -> std::string {
        try {
            processor.process(source, *model(echoModel(variant)), segmentationConfig());
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            return error.message();
        }
        return "no error";
    };
    EXPECT_EQ(failure(Echo::rankOne), "Unexpected segmentation output shape [256]");
    // Batch 32 is the first batch of 70 windows, and this model answers none of it.
    EXPECT_EQ(failure(Echo::none), "Segmentation model answered no window of a batch of 32");
}

TEST_F(OfflineSegmentationTest, PowersetClassesLogProbabilitiesAndStatistics) {
    // "segments" [n, 10, 10]: the window's 100 samples as 10 frames of 10 class scores.
    OnnxBuilder graph;
    // Reshapes the window's raw samples into scores, so the test sets each frame's class scores
    // directly.
    graph.input("audio", f32, {"n", 1, segmentationWindow})
        .constant("shape", i64, {3}, {-1, 10, 10})
        .node("Reshape", {"audio", "shape"}, {"segments"})
        .output("segments", f32, {"n", 10, 10});
    // The winning class per frame. Frame 4 gets no 3.0, so all its scores tie at 0.
    const std::vector<int> best = {1, 4, 7, 9, 0, 2, 3, 5, 6, 1};
    std::vector<float> samples(segmentationWindow, 0.0f);
    for (std::size_t f = 0; f < best.size(); ++f) {
        if (f != 4) samples[f * 10 + static_cast<std::size_t>(best[f])] = 3.0f;  // frame 4: all equal
    }
    // Frame 1, class 5 gets 1.0. That is below the frame's 3.0 for class 4, so the winner is
    // unchanged, but the log-probability row checked below is no longer two-valued.
    samples[15] = 1.0f;
    hubtest::LogCapture log;
    testsupport::StandardErrorCapture errors;
    const OfflineSegmentationProcessor processor;
    const auto output = processor.process(ArrayAudioSampleSource(samples), *model(graph), segmentationConfig(1.0));
    ASSERT_EQ(output.numChunks, 1);
    // Classes map to speaker sets 0 → none, 1 → {0}, 2 → {1}, 3 → {2}, 4 → {0, 1}, 5 → {0, 2}, 6 →
    // {1, 2}, 7 → {0, 1, 2}. Frame 3's class 9, past the eight entries, is expected to weigh like
    // class 7.
    const std::vector<std::vector<float>> expected = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0},
                                                      {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    EXPECT_EQ(output.speakerWeights[0], expected);
    const std::span<const float> row(samples.data() + 10, 10);
    const float normaliser = VDSPOperations::logSumExp(row);
    for (std::size_t c = 0; c < 10; ++c) EXPECT_FLOAT_EQ(output.logProbs[0][1][c], row[c] - normaliser);
    EXPECT_EQ(log.count("Segmentation model returned 10 classes but only 8 powerset entries available"), 1u);
    // Counted from the expected weights: speaker 0 is active in frames 0, 1, 2, 3, 7 and 9 (6),
    // speaker 1 in 1, 2, 3, 5 and 8 (5), speaker 2 in 2, 3, 6, 7 and 8 (5).
    EXPECT_TRUE(log.has("Chunk 0 speaker frame counts: [6, 5, 5]"));
    EXPECT_TRUE(log.has("Offline segmentation: chunkSize=100, stepSize=100, totalSamples=100"));
    // Class 9 has no histogram entry; frame 4 (all scores equal) is the one frame of class 0.
    EXPECT_EQ(log.count("Segmentation histogram: speechFrames=8 totalFrames=9 "), 1u);
    // The profiling summary goes to standard error, not to the log.
    EXPECT_NE(errors.text().find("[Profiling] Segmentation timings: windows=1 prepareTotal="), std::string::npos);
}

TEST_F(OfflineSegmentationTest, HandlerStopEmptySourceAndCancellation) {
    const RecordingSource source(70 * step);
    const OfflineSegmentationProcessor processor;
    const auto echo = model(echoModel(Echo::segments));
    int calls = 0;
    const auto output = processor.process(source, *echo, segmentationConfig(), [&](const SegmentationChunk& chunk) {
        ++calls;
        // Stopping after chunk 3 ends the callbacks only: the output still holds all 70 chunks.
        return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
    });
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(output.numChunks, 70);

    calls = 0;
    try {
        // An empty source fails with noSpeechDetected before any chunk reaches the handler.
        processor.process(ArrayAudioSampleSource({}), *echo, segmentationConfig(), [&](const SegmentationChunk&) {
            ++calls;
            return SegmentationChunkContinuation::proceed;
        });
        FAIL() << "an empty source was segmented";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
    EXPECT_EQ(calls, 0);

    // 96 samples with a step of 32: starts 0, 32 and 64; one sample is one window.
    auto config = segmentationConfig();
    // 0.32 × 100 samples gives a step of 32.
    config.segmentation.stepRatio = 0.32;
    EXPECT_EQ(processor.process(RecordingSource(96), *echo, config).numChunks, 3);
    EXPECT_EQ(processor.process(RecordingSource(1), *echo, config).numChunks, 1);

    const std::stop_token stopped = testsupport::stoppedToken();
    // An already stopped token cancels the run. The empty braces pass no chunk handler.
    EXPECT_THROW(processor.process(source, *echo, segmentationConfig(), {}, stopped), platform::CancellationError);
}
