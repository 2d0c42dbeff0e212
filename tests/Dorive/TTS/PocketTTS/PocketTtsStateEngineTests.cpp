/*
 * Exercises the engine that keeps the key/value caches as half-precision model state, and the
 * sessions built on it, using small fixture models whose outputs are simple sums so each expected
 * number can be traced by hand. The engine tests load the "prefill" and "generate" functions from
 * one written bundle. They then run prefill and generateFrame and compare positions and captured
 * snapshots. Snapshot conversion and raw buffer copying are checked as static calls. The session
 * tests drive enqueue, finish and the frame stream, and recompute the first sample of each frame
 * from the same seeded noise.
 */
#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace dorive;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::numerics::floatToHalf;
using platform::numerics::halfToFloat;
using S = PocketTtsSynthesizer;
using Engine = PocketTtsStateEngine;
using StateKind = Engine::StateError::Kind;

namespace {

// Half-precision elements in one layer's key or value buffer: 512 cache positions of 1024 values
// each, the same count as the {1, 512, 16, 64} state shape used below.
constexpr std::size_t bufferSize = 512 * 1024;

// Both engine functions come from the same bundle, chosen by the configuration's function name;
// the pair is returned with prefill first and generate second.
PocketTtsStateModels loadState(const std::filesystem::path& bundle) {
    auto function = [&](const char* name) {
        platform::ml::MLModelConfiguration configuration;
        configuration.functionName = name;
        return MLModel::load(bundle, configuration);
    };
    return {function("prefill"), function("generate")};
}

Engine makeEngine(const pockettest::StateModelOptions& options = {}) {
    // The folder and the counter are shared by every call, so each engine gets its own numbered
    // subfolder and a bundle written with other options never overwrites an earlier one.
    static testsupport::TemporaryFolder folders;
    static int count = 0;
    const auto folder = folders / std::to_string(count++);
    std::filesystem::create_directories(folder);
    // The engine is given the layer count the bundle was written with, so its buffers match the
    // model's state.
    return Engine(loadState(pockettest::writeStateBundle(folder, options)), options.layers);
}

// Runs `call` and returns the state error it throws.
template <class Call> std::optional<Engine::StateError> stateError(Call&& call) {
    try {
        call();
    } catch (const Engine::StateError& error) {
        return error;
    }
    // An empty result means the call did not throw; exceptions of any other type are not caught
    // here and fail the test.
    return std::nullopt;
}

// Returns the payload of a processing failure after checking its kind; the fixed text "no error"
// marks a call that did not throw, which tests reject with EXPECT_NE.
template <class Call> std::string processingFailure(Call&& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.payload();
    }
    return "no error";
}

// `rows` conditioning rows of 1024 values; row r carries value(r) in its first element.
std::vector<float> rowsWith(std::int64_t rows, const std::function<float(std::int64_t)>& value) {
    std::vector<float> flat(static_cast<std::size_t>(rows) * 1024, 0.0f);
    // For example rowsWith(3, f) gives 3072 floats with f(0), f(1) and f(2) at indices 0, 1024 and
    // 2048, and zeros elsewhere.
    for (std::int64_t r = 0; r < rows; ++r) flat[static_cast<std::size_t>(r) * 1024] = value(r);
    return flat;
}

// Each layer holds positions × 2048 floats, all keys (positions × 1024) followed by all values, as
// the conversion test expects; layer i gets offset + i, so layer 0's offset becomes the engine's
// position.
PocketTtsVoiceCacheSnapshot voiceSnapshot(int layers, std::int64_t positions, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = positions;
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(static_cast<std::size_t>(positions) * 2048);
        // Values differ by layer and repeat only every 997 floats, so a swapped or shifted element
        // shows up; for layer 1, k = 998 gives 1 + 1/64.
        for (std::size_t k = 0; k < cache.size(); ++k) cache[k] = static_cast<float>(i) + static_cast<float>(k % 997) / 64.0f;
        snapshot.layers.push_back({std::move(cache), offset + i});
    }
    return snapshot;
}

}  // namespace

TEST(PocketTtsStateEngineTest, PrefillsInBlocksAndStepsOnePositionPerFrame) {
    // The checks run twice: once with a model that outputs its new position and once where the
    // engine counts the rows itself. Both must give the same positions.
    for (const bool newPosition : {true, false}) {
        SCOPED_TRACE(newPosition ? "model reports new_position" : "position counted from the rows");
        auto engine = makeEngine({.newPosition = newPosition});
        engine.resetToZero();
        // Zero rows of empty conditioning are accepted and change neither the position nor the
        // cache.
        engine.prefill({}, 0);
        EXPECT_EQ(engine.position(), 0.0f);
        EXPECT_EQ(halfToFloat(engine.captureSnapshot().kBuffers[0][0]), 0.0f);

        // 300 rows go as 256 + 44; the second block must carry rows 256 on (value 2), not rows 0 on again.
        engine.prefill(rowsWith(300, [](std::int64_t r) { return r < 256 ? 1.0f : 2.0f; }), 300);
        EXPECT_EQ(engine.position(), 300.0f);
        const auto snapshot = engine.captureSnapshot();
        ASSERT_EQ(snapshot.kBuffers.size(), 2u);
        ASSERT_EQ(snapshot.vBuffers.size(), 2u);
        EXPECT_EQ(snapshot.position, 300.0f);
        for (const auto* buffer : {&snapshot.kBuffers[1], &snapshot.vBuffers[0]}) {
            ASSERT_EQ(buffer->size(), bufferSize);
            // The fixture's buffers carry the running sum of the rows' first values, 256 × 1 + 44
            // × 2 = 344, at both ends of each checked buffer.
            EXPECT_EQ(halfToFloat(buffer->front()), 256.0f + 88.0f);
            EXPECT_EQ(halfToFloat(buffer->back()), 256.0f + 88.0f);
        }
        // Fewer values than rows: the missing ones are zeros, the position still moves by the rows.
        engine.prefill(rowsWith(1, [](std::int64_t) { return 4.0f; }), 3);
        // 300 + 3 rows gives 303; the one supplied row adds 4, so the sum becomes 344 + 4 = 348.
        EXPECT_EQ(engine.position(), 303.0f);
        EXPECT_EQ(halfToFloat(engine.captureSnapshot().kBuffers[0][0]), 348.0f);
    }

    auto engine = makeEngine();
    engine.resetToZero();
    engine.prefill(rowsWith(12, [](std::int64_t) { return 1.0f; }), 12);
    const std::vector<float> sequence(32, 0.5f);
    std::vector<float> noise(32);
    std::iota(noise.begin(), noise.end(), 0.0f);
    const auto first = engine.generateFrame(sequence, noise);
    ASSERT_EQ(first.latent.size(), 32u);
    // Each latent element is the noise, plus the sequence's mean of 0.5, plus the conditioning sum
    // of 12 from the twelve prefilled rows.
    for (std::size_t j = 0; j < 32; ++j) EXPECT_FLOAT_EQ(first.latent[j], noise[j] + 0.5f + 12.0f) << j;
    // The step moves the position from 12 to 13, and the fixture's logit is the new position minus
    // 14 minus 4, giving -5.
    EXPECT_FLOAT_EQ(first.eosLogit, 13.0f - 14.0f - 4.0f);
    EXPECT_EQ(engine.position(), 13.0f);
    // The second step feeds the previous latent back as the sequence and reaches position 14, so
    // the logit is 14 - 14 - 4 = -4.
    EXPECT_FLOAT_EQ(engine.generateFrame(first.latent, noise).eosLogit, -4.0f);
    EXPECT_EQ(engine.position(), 14.0f);
    // A sequence of 31 values instead of 32 is refused as a processing failure.
    EXPECT_NE(processingFailure([&] { engine.generateFrame(std::vector<float>(31), noise); }), "no error");

    // A model without the end-of-speech output fails the step and keeps the position.
    auto mute = makeEngine({.eosOutput = false});
    mute.resetToZero();
    const auto missing = stateError([&] { mute.generateFrame(sequence, noise); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), StateKind::missingOutput);
    EXPECT_EQ(missing->name(), "is_eos");
    // The failed step leaves the position at 0, so nothing is half-advanced.
    EXPECT_EQ(mute.position(), 0.0f);
}

TEST(PocketTtsStateEngineTest, RefusesConditioningPastTheCache) {
    auto engine = makeEngine();
    engine.resetToZero();
    // Filling 300 of the 512 positions leaves room for exactly 212 more rows.
    engine.prefill(rowsWith(300, [](std::int64_t) { return 0.0f; }), 300);
    // 300 + 213 = 513 is one over capacity, so the call is refused before any of the rows is
    // written.
    EXPECT_EQ(processingFailure([&] { engine.prefill(rowsWith(213, [](std::int64_t) { return 1.0f; }), 213); }),
              "Conditioning 213 tokens at position 300 exceeds the key/value cache capacity 512");
    EXPECT_EQ(engine.position(), 300.0f);
    EXPECT_EQ(halfToFloat(engine.captureSnapshot().kBuffers[0][0]), 0.0f);  // nothing of it was written
    // 300 + 212 = 512 fills the cache exactly and is allowed, so the limit is inclusive.
    engine.prefill(rowsWith(212, [](std::int64_t) { return 0.0f; }), 212);
    EXPECT_EQ(engine.position(), 512.0f);
}

TEST(PocketTtsStateEngineTest, ConvertsVoiceSnapshotsAndRestoresThem) {
    struct Case {
        const char* what;
        PocketTtsVoiceCacheSnapshot snapshot;
        std::int64_t modelLayers;
        std::string message;
    };
    // One float short of 100 × 2048 = 204800 in layer 0 trips the size check.
    auto shortLayer = voiceSnapshot(2, 100, 0);
    shortLayer.layers[0].cache.pop_back();
    // The three failures are a sequence longer than 512 positions, a layer count other than the
    // model's, and a layer whose float count is not cacheSeqLen × 2048.
    const std::vector<Case> failures = {
        {"too long", voiceSnapshot(2, 513, 0), 2, "voice snapshot seqLen 513 exceeds capacity 512"},
        {"layer count", voiceSnapshot(6, 1, 0), 24, "voice snapshot layer count 6 != model layer count 24"},
        {"short layer", shortLayer, 2, "voice snapshot layer 0 has 204799 floats, expected 204800"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(processingFailure([&] { Engine::fp16Snapshot(c.snapshot, c.modelLayers); }), c.message);
    }

    // A snapshot filling all 512 positions is accepted; its position is 7, the offset of layer 0.
    const auto full = Engine::fp16Snapshot(voiceSnapshot(2, 512, 7), 2);
    EXPECT_EQ(full.position, 7.0f);
    // The last value of layer 1 is its cache's final float, index 512 × 2048 − 1, converted to
    // half precision.
    EXPECT_EQ(full.vBuffers[1].back(), floatToHalf(1.0f + static_cast<float>((512 * 2048 - 1) % 997) / 64.0f));

    // Keys then values, converted to half precision, zero after the voice's positions.
    const auto source = voiceSnapshot(2, 100, 40);
    // With 100 positions, the keys fill floats 0 to 102399 of each layer and the values start at
    // 102400; each half buffer holds 524288 elements, so everything from element 102400 on must
    // stay zero.
    const auto converted = Engine::fp16Snapshot(source, 2);
    ASSERT_EQ(converted.kBuffers.size(), 2u);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        ASSERT_EQ(converted.kBuffers[layer].size(), bufferSize);
        for (const std::size_t k : {std::size_t{0}, std::size_t{1234}, std::size_t{102399}}) {
            EXPECT_EQ(converted.kBuffers[layer][k], floatToHalf(source.layers[layer].cache[k]));
            EXPECT_EQ(converted.vBuffers[layer][k], floatToHalf(source.layers[layer].cache[102400 + k]));
        }
        EXPECT_EQ(converted.kBuffers[layer][102400], 0u);
        EXPECT_EQ(converted.vBuffers[layer].back(), 0u);
    }
    EXPECT_EQ(converted.position, 40.0f);

    auto engine = makeEngine();
    // reset installs the converted buffers as the model state, and a capture must return them
    // unchanged.
    engine.reset(converted);
    EXPECT_EQ(engine.position(), 40.0f);
    EXPECT_EQ(engine.captureSnapshot(), converted);
    // The next prefill starts from the voice's position.
    engine.prefill(rowsWith(2, [](std::int64_t) { return 1.0f; }), 2);
    EXPECT_EQ(engine.position(), 42.0f);
}

TEST(PocketTtsStateEngineTest, CopiesOnlyHalfPrecisionBuffersOfTheRightSize) {
    struct Layout {
        std::vector<std::int64_t> shape, strides;
        bool contiguous;
    };
    // Row-major {2, 3} is contiguous. Column-major strides, a stride list shorter than the shape,
    // and strides {16, 8, 4, 1} that leave gaps (row-major would be {12, 6, 3, 1}) are not. An
    // empty shape counts as contiguous.
    for (const auto& l : {Layout{{2, 3}, {3, 1}, true}, Layout{{2, 3}, {1, 2}, false}, Layout{{2, 3}, {3}, false},
                          Layout{{}, {}, true}, Layout{{1, 512, 16, 64}, {524288, 1024, 64, 1}, true},
                          Layout{{1, 2, 2, 3}, {16, 8, 4, 1}, false}}) {
        EXPECT_EQ(Engine::isContiguous(l.shape, l.strides), l.contiguous) << platform::ml::shapeDescription(l.shape);
    }

    // A padded four-dimensional buffer is filled and read element by element; its padding stays untouched.
    std::vector<std::uint16_t> memory(32, 0xFFFF);
    // Element (0, a, b, c) sits at 8a + 4b + c, so each row of three is followed by one padding
    // slot.
    MLMultiArray padded(memory.data(), {1, 2, 2, 3}, MLMultiArrayDataType::float16, {16, 8, 4, 1});
    std::vector<std::uint16_t> values(12);
    std::iota(values.begin(), values.end(), std::uint16_t{1});
    Engine::writeBuffer(padded, values, "k_cache0");
    EXPECT_EQ(memory[0], 1u);
    EXPECT_EQ(memory[2], 3u);
    EXPECT_EQ(memory[3], 0xFFFFu);
    // memory[4] is element (0, 0, 1, 0), the fourth value; memory[14] below is (0, 1, 1, 2), the
    // twelfth.
    EXPECT_EQ(memory[4], 4u);
    EXPECT_EQ(memory[8], 7u);
    EXPECT_EQ(memory[14], 12u);
    // Reading walks the same strides, so the values come back in order without the padding.
    EXPECT_EQ(Engine::readBuffer(padded, "k_cache0"), values);

    std::vector<std::uint16_t> flatMemory(12, 0);
    MLMultiArray threeD(flatMemory.data(), {2, 2, 3}, MLMultiArrayDataType::float16, {1, 2, 4});
    // A three-dimensional buffer with strides {1, 2, 4} is refused as an unsupported layout, and
    // the error names the buffer.
    auto refused = stateError([&] { Engine::writeBuffer(threeD, values, "v_cache1"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), StateKind::unsupportedStateLayout);
    EXPECT_EQ(refused->name(), "v_cache1");

    // Half the positions of the engine's buffer: 256 × 16 × 64 = 262144 elements.
    MLMultiArray small({1, 256, 16, 64}, MLMultiArrayDataType::float16);
    // Writing 524288 values into 262144 elements is refused, and the error reports both counts.
    const auto mismatch = stateError([&] { Engine::writeBuffer(small, std::vector<std::uint16_t>(bufferSize), "k_cache3"); });
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->kind(), StateKind::stateBufferMismatch);
    EXPECT_EQ(mismatch->name(), "k_cache3");
    EXPECT_EQ(mismatch->expected(), 524288);
    EXPECT_EQ(mismatch->actual(), 262144);

    // A model whose state is kept in 32-bit floats is refused at its first buffer.
    auto wide = makeEngine({.stateType = "Float32"});
    // The refusal happens during resetToZero at the first key buffer, and the position stays 0.
    const auto layout = stateError([&] { wide.resetToZero(); });
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->kind(), StateKind::unsupportedStateLayout);
    EXPECT_EQ(layout->name(), "k_cache0");
    EXPECT_EQ(wide.position(), 0.0f);
}

namespace {

using pockettest::english;
using pockettest::englishLayers;

// The session's constants and Mimi decoder: text rows sum to 1, the BOS embedding is 0.5 everywhere.
S::Pipeline statefulPipeline(bool bosBeforeVoice) {
    // Each text row is 1024 values of 1/1024, which sum to 1.
    auto constants = std::make_shared<PocketTtsConstantsBundle>();
    constants->bosEmbedding.assign(32, 0.5f);
    constants->textEmbedTable.assign(100 * 1024, 1.0f / 1024.0f);
    constants->tokenizer = std::make_shared<SentencePieceTokenizer>(pockettest::characterPieces());
    // bos_before_voice is set only when asked: one 1024-value row summing to 1, which cloned
    // voices need.
    if (bosBeforeVoice) constants->bosBeforeVoice = std::vector<float>(1024, 1.0f / 1024.0f);
    const auto& pack = pockettest::TinyPack::shared();
    S::Pipeline pipeline;
    pipeline.constants = constants;
    pipeline.mimiModel = pack.mimi;
    pipeline.mimiKeys = PocketTtsMimiKeys::discover(*pack.mimi);
    pipeline.repoDir = pack.folder.path();
    return pipeline;
}

std::shared_ptr<PocketTtsSession> statefulSession(const PocketTtsStateModels& models, const PocketTtsVoiceData& voice,
                                                  bool bosBeforeVoice, std::uint64_t seed) {
    auto pipeline = statefulPipeline(bosBeforeVoice);
    // Each session gets a fresh Mimi starting state from the tiny pack's folder and a BOS
    // embedding built from 32 values of 0.5.
    auto mimi = S::loadMimiInitialState(pipeline.repoDir, pipeline.mimiKeys);
    auto bos = S::createBosEmbedding(pipeline.constants->bosEmbedding);
    // Temperature 0.7 and the seed drive the noise, so two sessions built with equal arguments
    // give equal audio, as checked below.
    return PocketTtsSession::startStateful(models, voice, std::move(pipeline), std::move(mimi), std::move(bos), 0.7f, seed,
                                           english, 50);
}

std::vector<PocketTtsAudioFrame> readAll(PocketTtsFrameStream& stream) {
    std::vector<PocketTtsAudioFrame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace

TEST(PocketTtsStatefulSessionTest, SpeaksEachTextFromTheVoiceSnapshotAsOneSignal) {
    testsupport::TemporaryFolder folder;
    const auto models = loadState(pockettest::writeStateBundle(folder.path(), {.layers = englishLayers}));
    hubtest::LogCapture log;
    // Empty voice data has no prompt rows and no snapshot, so the voice snapshot sits at position
    // 0.
    auto session = statefulSession(models, {}, false, 42);
    session->enqueue("hi");
    // The blank text makes no utterance, so only the two "hi" texts produce frames.
    session->enqueue(" ");
    session->enqueue("hi");
    session->finish();
    const auto frames = readAll(session->frames());

    // "hi" is 12 tokens over an empty voice: position 12, the end of speech at step 2, its tail to step 6.
    ASSERT_EQ(frames.size(), 14u);
    EXPECT_EQ(frames[6].frameIndex, 6);
    // The frame index restarts for the second text, and utteranceIndex counts it as 1.
    EXPECT_EQ(frames[7].frameIndex, 0);
    EXPECT_EQ(frames[7].utteranceIndex, 1);
    // Latents are noise + mean(previous) + the cache's sum of conditioning, the noise being the flow decoder's.
    // Each text starts again from the voice, while the Mimi state and the noise run on; the step that ends a
    // chunk has drawn its noise already.
    SeededRNG rng(42);
    for (std::size_t utterance = 0; utterance < 2; ++utterance) {
        // Each utterance starts from the BOS embedding of 0.5 everywhere, so the first mean is
        // 0.5.
        std::vector<float> previous(32, 0.5f);
        for (std::size_t step = 0; step < 8; ++step) {
            const auto noise = rng.frameNoise(0.7f);
            if (step == 7) break;
            const float mean = std::accumulate(previous.begin(), previous.end(), 0.0f) / 32.0f;
            float sum = 0.0f;
            for (std::size_t j = 0; j < 32; ++j) {
                // At step 0, element j is noise[j] + 0.5 + 12.
                previous[j] = noise[j] + mean + 12.0f;
                sum += previous[j];
            }
            const auto& frame = frames[utterance * 7 + step];
            ASSERT_EQ(frame.samples.size(), 1920u);
            // The sample also adds the frame's overall index (0 to 13), because the Mimi state
            // carries on between texts.
            EXPECT_NEAR(frame.samples[0], sum + static_cast<float>(utterance * 7 + step), 2e-3) << utterance << "/" << step;
        }
    }
    // The voice snapshot is made once, while each text is prefilled to 12 and reaches its end of
    // speech at step 2 on its own.
    EXPECT_EQ(log.count("Session state voice snapshot ready at position 0"), 1u);
    EXPECT_EQ(log.count("State KV prefilled to position 12"), 2u);
    EXPECT_EQ(log.count("Session chunk 0 (state) EOS at step 2"), 2u);

    // The same seed gives the same audio; the stream outlives the session that made it.
    auto again = statefulSession(models, {}, false, 42);
    again->enqueue("hi");
    again->finish();
    // releaseFrames hands the stream out, so it keeps working after the session pointer is reset.
    auto stream = again->releaseFrames();
    again.reset();
    const auto replay = readAll(stream);
    ASSERT_EQ(replay.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(replay[i].samples, frames[i].samples);
}

TEST(PocketTtsStatefulSessionTest, ConditionsClonedAndNamedVoices) {
    testsupport::TemporaryFolder folder;
    // eosAt 0 makes the model signal the end of speech at the first step.
    const auto models = loadState(pockettest::writeStateBundle(folder.path(), {.layers = englishLayers, .eosAt = 0}));
    // A cloned voice of two prompt rows: bos_before_voice and the rows go in first, position 3.
    PocketTtsVoiceData cloned{std::vector<float>(2048, 1.0f / 1024.0f), 2, nullptr};
    hubtest::LogCapture log;
    // One bos_before_voice row plus 2 prompt rows gives position 3, and the 12 text tokens bring
    // it to 15.
    auto session = statefulSession(models, cloned, true, 3);
    session->enqueue("hi");
    session->finish();
    const auto frames = readAll(session->frames());
    EXPECT_TRUE(log.has("Session state voice snapshot ready at position 3"));
    EXPECT_TRUE(log.has("State KV prefilled to position 15"));
    // With the end of speech at step 0, the tail runs through step 4, giving 5 frames.
    EXPECT_EQ(frames.size(), 5u);  // the end of speech at once

    auto noBos = statefulSession(models, cloned, false, 3);
    noBos->enqueue("hi");
    try {
        // The missing constant is reported only when frames are read, not when the session starts
        // or the text is enqueued.
        readAll(noBos->frames());
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_TRUE(error.payload().starts_with("PocketTTS cloned-voice prefill requires bos_before_voice constant. "
                                                "Re-download the language pack"))
            << error.payload();
    }
    // 1024 floats cannot hold the 2 claimed rows of 1024, so reading fails.
    auto shortPrompt = statefulSession(models, {std::vector<float>(1024), 2, nullptr}, true, 3);
    shortPrompt->enqueue("hi");
    EXPECT_THROW(readAll(shortPrompt->frames()), PocketTTSError);

    // A named voice goes in as its converted snapshot; one of another layer count ends the stream.
    PocketTtsVoiceData named{{}, 0, std::make_shared<PocketTtsVoiceCacheSnapshot>(voiceSnapshot(englishLayers, 4, 4))};
    auto withVoice = statefulSession(models, named, false, 3);
    withVoice->enqueue("hi");
    withVoice->finish();
    EXPECT_EQ(readAll(withVoice->frames()).size(), 5u);
    // A two-layer snapshot against the English model's layer count fails conversion, and the error
    // reaches the reader.
    PocketTtsVoiceData wrong{{}, 0, std::make_shared<PocketTtsVoiceCacheSnapshot>(voiceSnapshot(2, 4, 4))};
    auto failing = statefulSession(models, wrong, false, 3);
    failing->enqueue("hi");
    EXPECT_THROW(readAll(failing->frames()), PocketTTSError);
}

TEST(PocketTtsStatefulSessionTest, EndsAChunkWhereTheCacheIsFull) {
    testsupport::TemporaryFolder folder;
    // eosAt 100000 keeps the end of speech from firing, so only the cache limit ends the chunk.
    const auto models = loadState(pockettest::writeStateBundle(folder.path(), {.layers = englishLayers, .eosAt = 100000}));
    // The voice fills 496 positions, "hi" 12 more: frames at 508 to 511 fit, then the chunk ends with a warning.
    const PocketTtsVoiceData voice{{}, 0, std::make_shared<PocketTtsVoiceCacheSnapshot>(voiceSnapshot(englishLayers, 1, 496))};
    testsupport::StandardErrorCapture log;
    auto session = statefulSession(models, voice, false, 1);
    session->enqueue("hi");
    session->finish();
    // 496 + 12 = 508, so frames at positions 508 to 511 fill the cache and give 4 frames; the
    // warning names step 4, the first that does not fit.
    EXPECT_EQ(readAll(session->frames()).size(), 4u);
    EXPECT_NE(log.text().find("reached the key/value cache capacity 512 at step 4"), std::string::npos) << log.text();
}

TEST(PocketTtsStatefulSessionTest, NeedsABoundStoreWithStateModels) {
    // Without a bound model store, creating a state session is a processing failure.
    EXPECT_EQ(processingFailure([] { S::makeStateSession({}, 0.7f, 1, english, 50); }),
              "PocketTtsSynthesizer requires a model store context.");
    auto store = std::make_shared<PocketTtsModelStore>(english, std::nullopt, PocketTtsPrecision::int8,
                                                       PocketTtsModelPlacement::aneState);
    try {
        // With a store bound but no constants loaded, the failure is modelNotFound instead.
        S::withModelStore<std::shared_ptr<PocketTtsSession>>(
            store, [] { return S::makeStateSession({}, 0.7f, 1, english, 50); });
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.payload(), "PocketTTS constants not loaded");
    }
}
