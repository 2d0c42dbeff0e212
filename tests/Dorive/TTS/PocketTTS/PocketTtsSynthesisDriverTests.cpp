/*
 * Checks synthesis with the step-by-step condition and flow models: one-shot streaming and batch
 * calls, the frame stream's thread and cancellation, and sessions that speak several queued texts.
 * A fixture builds the pipeline from a shared tiny pack, with a flow model that either reports the
 * end of speech once the position passes 14 or never does. Expected first samples are recomputed
 * from the same seeded noise. Batch results are compared with joined streaming frames, so both
 * paths must draw the noise in the same order.
 */
#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Dorive/TTS/Shared/AudioPostProcessor.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "support/Mutations.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace dorive;
using platform::ml::MLModel;
using S = PocketTtsSynthesizer;
using Kind = PocketTtsLayerKeys::ModelKind;

namespace {

using pockettest::english;
using pockettest::tinyLayers;

// "hi" normalises to eight spaces and "Hi.": 12 tokens, so the flow model's first step sits at position 13.
class PocketTtsSynthesisDriverTest : public ::testing::Test {
protected:
    // With eosEarly false the flow model never ends the speech, so frame counts come only from the
    // word-count limit or the cache.
    static S::Pipeline pipeline(bool eosEarly = true) {
        auto constants = std::make_shared<PocketTtsConstantsBundle>();
        constants->bosEmbedding.assign(32, 0.5f);
        constants->textEmbedTable.assign(100 * 1024, 1.0f / 1024.0f);
        constants->tokenizer = std::make_shared<SentencePieceTokenizer>(pockettest::characterPieces());
        S::Pipeline result;
        result.constants = constants;
        result.condModel = pack().condStep;
        result.condPrefillModel = pack().condPrefill;
        // The prefill model conditions the text and reuses the step model's layer keys.
        result.useCondPrefill = true;
        result.stepModel = eosEarly ? pack().flowEos14 : pack().flowNever;
        result.flowModel = pack().decoder;
        result.mimiModel = pack().mimi;
        result.condLayerKeys = PocketTtsLayerKeys::discover(*pack().condStep, Kind::cond, tinyLayers, "cond_prefill");
        result.condPrefillLayerKeys = result.condLayerKeys;
        result.flowlmLayerKeys = PocketTtsLayerKeys::discover(*result.stepModel, Kind::flowLM, tinyLayers, "flowlm_step");
        result.mimiKeys = PocketTtsMimiKeys::discover(*pack().mimi);
        result.repoDir = pack().folder.path();
        return result;
    }

    // Reads until the stream ends; any error from the stream propagates.
    static std::vector<S::AudioFrame> readAll(PocketTtsFrameStream& stream) {
        std::vector<S::AudioFrame> frames;
        while (auto frame = stream.next()) frames.push_back(std::move(*frame));
        return frames;
    }

    static const pockettest::TinyPack& pack() { return pockettest::TinyPack::shared(); }
};

}  // namespace

TEST_F(PocketTtsSynthesisDriverTest, StreamsFramesUntilTheEndOfSpeechAndItsTail) {
    auto stream = S::synthesizeStreaming(pipeline(), {}, "hi", 0.7f, 5, 50, english);
    const auto frames = readAll(stream);
    // EOS once the position passes 14 (step 2); a short text keeps 3 + 2 more frames: steps 0 to 6.
    ASSERT_EQ(frames.size(), 7u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frameIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(frames[i].chunkCount, 1);
        // A one-shot stream sets no utterance index, and "hi" forms a single chunk.
        EXPECT_FALSE(frames[i].utteranceIndex);
        ASSERT_EQ(frames[i].samples.size(), 1920u);
    }
    // The Mimi state runs on: its offset adds one per frame, on top of the latent's sum.
    SeededRNG rng(5);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto noise = rng.frameNoise(0.7f);
        float latentSum = 0.0f;
        // Frame i's latent elements are its noise plus 13 + i, the position of that step.
        for (float n : noise) latentSum += n + static_cast<float>(13 + i);
        // The Mimi offset then adds i to the first sample.
        EXPECT_NEAR(frames[i].samples[0], latentSum + static_cast<float>(i), 1e-3) << i;
    }

    // Without an end of speech a chunk of w words gives Int((w + 2) x 12.5) frames; chunks restart the count.
    auto longStream = S::synthesizeStreaming(pipeline(false), {}, "One two three. Four five six seven.", 0.7f, 1, 21, english);
    const auto longFrames = readAll(longStream);
    // For 3 words, Int(5 × 12.5) = 62 frames; for 4 words, Int(6 × 12.5) = 75.
    ASSERT_EQ(longFrames.size(), 62u + 75u);
    EXPECT_EQ(longFrames[61].chunkIndex, 0);
    // The second chunk restarts its frame index at 0.
    EXPECT_EQ(longFrames[62].frameIndex, 0);
    EXPECT_EQ(longFrames[62].chunkIndex, 1);
    EXPECT_EQ(longFrames.back().chunkCount, 2);
}

TEST_F(PocketTtsSynthesisDriverTest, BatchEqualsStreamingAndDeEssesOnlyWhenAsked) {
    auto stream = S::synthesizeStreaming(pipeline(), {}, "hi", 0.7f, 42, 50, english);
    std::vector<float> joined;
    for (const auto& frame : readAll(stream)) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    // With the same seed 42 and no de-essing, the batch samples equal the joined stream.
    const auto plain = S::synthesize(pipeline(), {}, "hi", 0.7f, 42, false, 50, english);
    EXPECT_EQ(plain.samples, joined);
    EXPECT_EQ(plain.frameCount, 7);
    EXPECT_FALSE(plain.eosStep);

    const auto deEssed = S::synthesize(pipeline(), {}, "hi", 0.7f, 42, true, 50, english);
    auto expected = joined;
    // Runs the same post-processing call (24000 Hz, -3.0, false) on the streamed samples to get
    // the expected de-essed signal.
    AudioPostProcessor::applyTtsPostProcessing(expected, 24000.0f, -3.0f, false);
    EXPECT_EQ(deEssed.samples, expected);
    // Confirms the post-processing changed the signal, so the equality above tests something.
    EXPECT_NE(deEssed.samples, joined);

    // The WAV reads back as 24 kHz mono of the same length, peak-normalised.
    testsupport::TemporaryFolder folder;
    const auto file = folder / "out.wav";
    // The batch result carries the encoded WAV bytes, written out here to be read back.
    pockettest::writeBytes(file, plain.audio);
    platform::audio::AudioFile wav(file);
    EXPECT_EQ(wav.processingFormat().sampleRate, 24000.0);
    EXPECT_EQ(wav.processingFormat().channelCount, 1u);
    EXPECT_EQ(wav.length(), static_cast<std::int64_t>(joined.size()));
    auto buffer = platform::audio::PCMBuffer::make(wav.processingFormat(), static_cast<std::uint32_t>(joined.size()));
    wav.read(*buffer, static_cast<std::uint32_t>(joined.size()));
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) peak = std::max(peak, std::fabs(buffer->floatChannel(0)[i]));
    EXPECT_NEAR(peak, 1.0f, 1e-3);

    // Different seeds, different audio.
    EXPECT_NE(S::synthesize(pipeline(), {}, "hi", 0.7f, 43, false, 50, english).samples, joined);
}

TEST_F(PocketTtsSynthesisDriverTest, CancellationAndFailuresEndTheStream) {
    std::stop_source cancelled;
    // The stop is requested before the call, so the batch call throws CancellationError instead of
    // returning audio.
    cancelled.request_stop();
    EXPECT_THROW(S::synthesize(pipeline(false), {}, "a long text that would run for a while", 0.7f, 1, false, 50, english,
                               cancelled.get_token()),
                 platform::CancellationError);

    auto broken = pipeline();
    // Removing the flow model's transformer output key makes the first step fail, and the error
    // surfaces at the first next().
    broken.flowlmLayerKeys.transformerOut.reset();
    auto failing = S::synthesizeStreaming(broken, {}, "hi", 0.7f, 1, 50, english);
    EXPECT_THROW(failing.next(), PocketTTSError);
}

TEST(PocketTtsFrameStreamTest, DroppingOrCancellingTheStreamStopsItsTask) {
    auto feedUntilStopped = [](std::shared_ptr<std::atomic<bool>> stopped) {
        // The task sends one frame, waits until a stop is requested, then records that it saw the
        // stop.
        return [stopped](platform::Channel<S::AudioFrame>& frames, std::stop_token stop) {
            frames.send({{1.0f}, 0, 0, 1, std::nullopt});
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped->store(true);
        };
    };
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    {
        // Leaving the block destroys the stream after one frame; unless that requests a stop, the
        // flag is never set and the 10-second wait fails.
        auto stream = PocketTtsFrameStream::start(feedUntilStopped(stopped));
        ASSERT_TRUE(stream.next());
    }
    EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
        while (!stopped->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));

    auto cancelledFlag = std::make_shared<std::atomic<bool>>(false);
    auto stream = PocketTtsFrameStream::start(feedUntilStopped(cancelledFlag));
    // Once waitUntilFinished returns, the task has seen the stop and set its flag.
    stream.cancel();
    stream.waitUntilFinished();
    EXPECT_TRUE(cancelledFlag->load());
    // A cancelled stream ends normally, after the frames already sent.
    EXPECT_TRUE(stream.next());
    EXPECT_FALSE(stream.next());

    auto failing = PocketTtsFrameStream::start([](platform::Channel<S::AudioFrame>&, std::stop_token) {
        // An exception thrown by the task is rethrown to the reader by next().
        throw PocketTTSError::processingFailed("boom");
    });
    EXPECT_THROW(failing.next(), PocketTTSError);
}

TEST_F(PocketTtsSynthesisDriverTest, AChunkEndsWhereTheCacheIsFull) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 1;
    // Every layer has offset 490 and one position of zeros, 2048 floats to match cacheSeqLen 1.
    for (int i = 0; i < tinyLayers; ++i) snapshot.layers.push_back({std::vector<float>(2048, 0.0f), 490});
    const PocketTtsVoiceData voice{{}, 0, std::make_shared<PocketTtsVoiceCacheSnapshot>(snapshot)};
    testsupport::StandardErrorCapture capture;
    // Prefill reaches 502; frames at positions 502 to 511 fit, then the chunk ends with a warning.
    const auto result = S::synthesize(pipeline(false), voice, "hi", 0.7f, 1, false, 50, english);
    // Frames at positions 502 to 511 give 10 frames, and the warning names step 10.
    EXPECT_EQ(result.frameCount, 10);
    EXPECT_NE(capture.text().find("reached the key/value cache capacity 512 at step 10"), std::string::npos) << capture.text();
}

namespace {

// A session over the tiny pipeline for a voice without snapshot or prompt.
std::shared_ptr<PocketTtsSession> session(const S::Pipeline& pipeline, std::uint64_t seed) {
    // An empty voice, with no prompt and no snapshot, is prefilled through the prefill model.
    auto voiceCache = S::prefillKVCache({}, {}, std::nullopt, *pipeline.condModel, pipeline.condLayerKeys,
                                        *pipeline.condPrefillModel, pipeline.condPrefillLayerKeys, true);
    // Each session gets a fresh Mimi state and BOS embedding, at temperature 0.7.
    return PocketTtsSession::start(pipeline, std::move(voiceCache), S::loadMimiInitialState(pipeline.repoDir, pipeline.mimiKeys),
                                   S::createBosEmbedding(pipeline.constants->bosEmbedding), 0.7f, seed, english, 50);
}

}  // namespace

TEST_F(PocketTtsSynthesisDriverTest, SessionsSpeakQueuedTextsInOrderAsOneSignal) {
    auto tts = session(pipeline(), 42);
    tts->enqueue("hi");
    // Spaces and a newline form a blank text, which yields no utterance.
    tts->enqueue("  \n ");
    tts->enqueue("hi");
    tts->finish();
    // Text enqueued after finish is dropped, so only 14 frames arrive.
    tts->enqueue("dropped");
    std::vector<S::AudioFrame> frames;
    while (auto frame = tts->frames().next()) frames.push_back(std::move(*frame));
    ASSERT_EQ(frames.size(), 14u);
    EXPECT_EQ(frames[6].utteranceIndex, 0);
    EXPECT_EQ(frames[7].utteranceIndex, 1);  // the blank text is no utterance
    EXPECT_EQ(frames[7].frameIndex, 0);

    // The first text sounds as a batch call with the same seed; the second goes on from its state.
    const auto batch = S::synthesize(pipeline(), {}, "hi", 0.7f, 42, false, 50, english);
    std::vector<float> first;
    for (std::size_t i = 0; i < 7; ++i) first.insert(first.end(), frames[i].samples.begin(), frames[i].samples.end());
    // The first utterance matches a batch call with seed 42, sample for sample.
    EXPECT_EQ(first, batch.samples);
    // The second utterance starts from the state the first one left behind, so its frames differ.
    EXPECT_NE(frames[7].samples, frames[0].samples);
}

TEST_F(PocketTtsSynthesisDriverTest, SessionsStopOnCancelAndOnFailure) {
    auto tts = session(pipeline(false), 1);
    tts->enqueue("a long text that would run for a while");
    ASSERT_TRUE(tts->frames().next());
    // The cancel comes after one frame of a long text.
    tts->cancel();
    // What was made before the cancellation is still delivered, then the stream ends without an error.
    EXPECT_NO_THROW(while (tts->frames().next()) {});
    // After a cancel, newly enqueued text produces no frames.
    tts->enqueue("hi");
    EXPECT_FALSE(tts->frames().next());

    auto broken = pipeline();
    broken.flowlmLayerKeys.transformerOut.reset();
    auto failing = session(broken, 1);
    failing->enqueue("hi");
    EXPECT_THROW(failing->frames().next(), PocketTTSError);
}
