// The end-of-utterance and unified engines over tiny contract-exact model sets served by a local hub, fed in
// uneven buffers: scripted text and times, leftovers, the end-of-utterance debounce and the unified windows.

#include "../../SentencePieceMark.hpp"
#include "../MonoBuffer.hpp"
#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyStreamingModels.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace dorive {
namespace {

namespace fs = std::filesystem;
using asrtest::mark;
using parakeettest::monoBuffer;

// Code c emits token c once, then blanks while the frame lasts; code 50 reports the end of utterance.
using testsupport::tokenOnceScript;

class HubTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::HttpTestServer server;
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
};

// ---- end of utterance ----

class EouEngineTest : public HubTest {
protected:
    // Chunk k's four frames: tokens 11, 12 in chunk 0; 13 in chunk 2; the end of utterance (code 50) in chunk
    // 3; nothing later except token 14 in chunk 9.
    void SetUp() override {
        std::vector<std::vector<int>> chunks(40);
        chunks[0] = {11, 0, 12, 0};
        chunks[2] = {0, 0, 0, 13};
        chunks[3] = {50, 0, 0, 0};
        chunks[9] = {0, 14, 0, 0};
        auto script = tokenOnceScript(RnntDecoder::blankId, {11, 12, 13, 14});
        script.on(50, {RnntDecoder::eouId, 1.0f, 1, {}, {}});
        testsupport::writeEouRepository(home / "served" / "320ms", {}, chunks, script,
                                        {{11, mark + "he"}, {12, "llo"}, {13, mark + "big"}, {14, mark + "world"}});
        server.serveHubRepository("Vornhall/parakeet-realtime-eou-120m-coreml", home / "served");
    }

    std::unique_ptr<StreamingEouAsrManager> loaded(std::int64_t debounceMs = 1280) {
        auto engine = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320,
                                                               debounceMs);
        engine->loadModels(home / "models", std::nullopt, {});
        return engine;
    }
};

TEST_F(EouEngineTest, DecodesChunksFromUnevenBuffersWithTimesAndDebounce) {
    auto engine = loaded();
    std::vector<std::string> partials;
    engine->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    std::vector<std::string> confirmations;
    engine->setEouCallback([&](const std::string& text) { confirmations.push_back(text); });

    // 8 windows of 10,080 need 10,080 + 7 x 5,120 samples, fed in odd pieces.
    const std::vector<float> audio(10080 + 7 * 5120 + 100, 0.01f);
    for (std::size_t at = 0, piece = 3001; at < audio.size(); at += piece, piece = piece * 7 % 9973 + 500) {
        const auto n = std::min(piece, audio.size() - at);
        engine->process(monoBuffer(std::span<const float>(audio).subspan(at, n)));
    }
    EXPECT_EQ(engine->getPartialTranscript(), "hello big");
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello big"}));
    // Frame f of chunk k starts at (k x 4 + f) x 80 ms: chunk 2 frame 3 is 880 ms.
    EXPECT_EQ(engine->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 160, 880}));
    EXPECT_EQ(engine->getRawTokenStrings(), (std::vector<std::string>{mark + "he", "llo", mark + "big"}));
    // Reported at chunk 3 (20,480 samples in), confirmed 1,280 ms later at chunk 7: 2,560 ms.
    EXPECT_TRUE(engine->eouDetected());
    EXPECT_EQ(engine->getEouTimestampsMs(), (std::vector<std::int64_t>{2560}));
    EXPECT_EQ(confirmations, (std::vector<std::string>{"hello big"}));

    // Finish decodes what is left (chunk 8 from the buffered overlap), and clears the tokens.
    const auto finished = engine->finishWithTokenTimestamps();
    EXPECT_EQ(finished.text, "hello big");
    EXPECT_TRUE(engine->getTokenTimestampsMs().empty());

    // A reset starts the script again: the encoder sees a fresh cache length.
    engine->reset();
    EXPECT_FALSE(engine->eouDetected());
    engine->appendAudio(monoBuffer(std::vector<float>(10080, 0.0f)));
    EXPECT_EQ(engine->getPartialTranscript(), "");  // appending alone decodes nothing
    engine->processBufferedAudio();
    EXPECT_EQ(engine->getPartialTranscript(), "hello");
}

TEST_F(EouEngineTest, FinishDecodesEveryBufferedWindowThenThePaddedRest) {
    auto engine = loaded(0);
    // Nine windows' worth, never processed: finish must decode all of it, reaching chunk 9's token.
    engine->appendAudio(monoBuffer(std::vector<float>(10080 + 8 * 5120 + 10, 0.0f)));
    const auto finished = engine->finishWithTokenTimestamps();
    EXPECT_EQ(finished.text, "hello big world");
    EXPECT_EQ(finished.tokenTimestampsMs.back(), (9 * 4 + 1) * 80);
    // Debounce 0: the reporting chunk confirms (chunk 3, 4 x 5,120 samples in = 1,280 ms).
    EXPECT_EQ(engine->getEouTimestampsMs(), std::vector<std::int64_t>{});  // cleared by the finish
    EXPECT_TRUE(engine->eouDetected());
}

TEST_F(EouEngineTest, InjectSilenceRejectsBadDurationsAndNothingDecodesBeforeLoading) {
    StreamingEouAsrManager engine(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
    for (const double seconds : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_THROW(engine.injectSilence(seconds), ASRError);
    }
    engine.injectSilence(0.5);
    EXPECT_THROW(engine.processBufferedAudio(), ASRError);
}

TEST_F(EouEngineTest, AChunkWhoseJointFailsIsRolledBackAndFailsAgainTheSameWay) {
    // Chunk 2 emits token 13, then reaches a frame (code 99) on which the joint's prediction fails; chunk 3
    // holds token 14. The encoder picks its row by the cache length, so a cache kept from the failed chunk
    // would show as chunk 3's token on the retry.
    std::vector<std::vector<int>> chunks(8);
    chunks[0] = {11, 0, 12, 0};
    chunks[2] = {13, 0, 99, 0};
    chunks[3] = {14, 0, 0, 0};
    testsupport::writeEouRepository(home / "failing", {}, chunks, tokenOnceScript(RnntDecoder::blankId, {11, 12, 13, 14}),
                                    {{11, mark + "he"}, {12, "llo"}, {13, mark + "big"}, {14, mark + "world"}}, 90);
    StreamingEouAsrManager engine(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320, 1280);
    engine.loadModelsFrom(home / "failing");
    engine.appendAudio(monoBuffer(std::vector<float>(10080 + 2 * 5120, 0.01f)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(engine.processBufferedAudio()) << attempt;
        EXPECT_EQ(engine.getPartialTranscript(), "hello") << attempt;
        EXPECT_EQ(engine.getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 160})) << attempt;
        EXPECT_EQ(engine.getRawTokenStrings(), (std::vector<std::string>{mark + "he", "llo"})) << attempt;
    }
    // A reset starts a clean stream on the same models.
    engine.reset();
    engine.appendAudio(monoBuffer(std::vector<float>(10080, 0.01f)));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.getPartialTranscript(), "hello");
}

// ---- English Nemotron ----

// Loaded from a folder: the hub's set always holds a "metadata.json", and these cases are about its absence.
class NemotronEngineTest : public HubTest {
protected:
    // Four encoder frames per chunk: tokens 11, 12 in chunk 0, 13 in chunk 2.
    void write(std::int64_t totalMelFrames, const std::string& folder = "560ms", bool fused = false) {
        std::vector<std::vector<int>> chunks(12);
        chunks[0] = {11, 0, 12, 0};
        chunks[2] = {0, 13, 0, 0};
        testsupport::writeNemotronRepository(home / "served" / folder, totalMelFrames, 4, chunks,
                                             tokenOnceScript(1024, {11, 12, 13}),
                                             {{11, mark + "he"}, {12, "llo"}, {13, mark + "big"}}, {std::nullopt, fused});
    }
};

TEST_F(NemotronEngineTest, RequestedSizeGeometryWithoutMetadataAndFinishFlushesTheRest) {
    write(65);  // the 560 ms encoder takes 9 cached + 56 new mel frames
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    EXPECT_THROW(engine.process(monoBuffer(std::vector<float>(100, 0.0f))), ASRError);
    engine.loadModelsFrom(home / "served" / "560ms");
    EXPECT_EQ(engine.config().chunkSamples(), 8960);
    std::vector<std::string> partials;
    engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const std::vector<float> audio(2 * 8960 + 500, 0.01f);
    for (std::size_t at = 0, piece = 777; at < audio.size(); at += piece, piece += 1500) {
        engine.process(monoBuffer(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at))));
    }
    EXPECT_EQ(engine.processedChunks(), 2);
    EXPECT_EQ(partials, std::vector<std::string>{"hello"});
    const auto finished = engine.finishWithTokenTimings();
    EXPECT_EQ(finished.text, "hello big");
    ASSERT_EQ(finished.timings.size(), 3u);
    EXPECT_NEAR(finished.timings[2].startTime, (2 * 4 + 1) * 0.08, 1e-9);
    const auto again = engine.finishWithTokenTimings();
    EXPECT_EQ(again.text, "");
    EXPECT_TRUE(again.timings.empty());
}

TEST_F(NemotronEngineTest, FusedModelDecodesAsTheReferenceAndAReloadWithoutItDropsIt) {
    write(65, "fused", true);
    write(65, "plain", false);
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    const auto transcribe = [&] {
        engine.reset();
        engine.process(monoBuffer(std::vector<float>(3 * 8960, 0.01f)));
        return engine.finishWithTokenTimings().text;
    };
    engine.loadModelsFrom(home / "served" / "fused");
    EXPECT_TRUE(engine.usesFusedDecoderJoint());
    EXPECT_EQ(transcribe(), "hello big");
    engine.loadModelsFrom(home / "served" / "plain");
    EXPECT_FALSE(engine.usesFusedDecoderJoint());
    EXPECT_EQ(transcribe(), "hello big");
}

TEST_F(NemotronEngineTest, AnEncoderOfAnotherGeometryFailsTheLoad) {
    write(233);  // a 2240 ms encoder in the 560 ms folder
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    EXPECT_THROW(engine.loadModelsFrom(home / "served" / "560ms"), ASRError);
}

TEST_F(NemotronEngineTest, MetadataTheModelsCannotTakeFailsTheLoadAndMutatedMetadataNeverCrashes) {
    const std::string good = R"({"chunk_ms": 560, "chunk_mel_frames": 56, "pre_encode_cache": 9, "total_mel_frames": 65,)"
                             R"( "mel_features": 128, "decoder_hidden": 640, "decoder_layers": 2,)"
                             R"( "cache_channel_shape": [1, 24, 70, 1024], "cache_time_shape": [1, 24, 1024, 8]})";
    std::vector<std::vector<int>> chunks(4);
    chunks[0] = {11, 0, 12, 0};
    testsupport::writeNemotronRepository(home / "meta", 65, 4, chunks, tokenOnceScript(1024, {11, 12}),
                                         {{11, mark + "he"}, {12, "llo"}}, {good});
    const auto metadata = home / "meta" / "metadata.json";
    const auto transcribe = [&] {
        StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
        engine.loadModelsFrom(home / "meta");
        engine.process(monoBuffer(std::vector<float>(8960, 0.01f)));
        return engine.finishWithTokenTimings().text;
    };
    EXPECT_EQ(transcribe(), "hello");

    // A decoder state of another size would only fail at the first chunk, or allocate without bound.
    std::ofstream(metadata) << R"({"chunk_mel_frames": 56, "total_mel_frames": 65, "decoder_hidden": 6400000000})";
    try {
        transcribe();
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("The Nemotron decoder takes \"h_in\" as [2, 1, 640]"), std::string::npos)
            << error.what();
    }

    for (const auto& mutated : testsupport::mutationsOf(good, 23, 30)) {
        std::ofstream(metadata) << mutated;
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
            try {
                (void)transcribe();
            } catch (const std::exception&) {
            }
        })) << mutated;
    }
}

TEST_F(NemotronEngineTest, AnEncoderSilentAtTheLoadProbeIsDownloadedAgainThenRefused) {
    testsupport::TinyNemotronOptions options;
    options.metadata = R"({"chunk_ms": 560, "chunk_mel_frames": 56, "total_mel_frames": 65})";
    options.silentEncoder = true;
    options.fused = true;  // as the hub's set has
    testsupport::writeNemotronRepository(home / "served" / "nemotron_coreml_560ms", 65, 4, {{0, 0, 0, 0}},
                                         tokenOnceScript(1024, {11}), {{11, mark + "he"}}, options);
    server.serveHubRepository("Vornhall/nemotron-speech-streaming-en-0.6b-coreml", home / "served");
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    try {
        engine.loadModels(home / "models", std::nullopt, {});
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("all-zero output on a load-time probe"), std::string::npos) << error.what();
    }
    // Purged and fetched once more before giving up.
    std::size_t encoderFetches = 0;
    for (const auto& request : server.requests()) {
        if (request.method == "GET" && request.path.ends_with("encoder/encoder_int8.mlmodelc/coremldata.bin")) ++encoderFetches;
    }
    EXPECT_EQ(encoderFetches, 2u);
}

TEST_F(NemotronEngineTest, AChunkWhoseJointFailsIsRolledBackAndFailsAgainTheSameWay) {
    // Chunk 1 emits token 13 at frame 0 and fails at frame 1 (code 99); chunk 2 holds token 14. A cache length
    // kept from the failed chunk would pick chunk 2's row on the retry, a token kept would repeat "big".
    std::vector<std::vector<int>> chunks(6);
    chunks[0] = {11, 0, 12, 0};
    chunks[1] = {13, 99, 0, 0};
    chunks[2] = {14, 0, 0, 0};
    testsupport::TinyNemotronOptions options;
    options.failingCode = 90;
    testsupport::writeNemotronRepository(home / "failing", 65, 4, chunks, tokenOnceScript(1024, {11, 12, 13, 14}),
                                         {{11, mark + "he"}, {12, "llo"}, {13, mark + "big"}, {14, mark + "world"}}, options);
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    engine.loadModelsFrom(home / "failing");
    engine.process(monoBuffer(std::vector<float>(8960, 0.01f)));
    ASSERT_EQ(engine.processedChunks(), 1);
    EXPECT_ANY_THROW(engine.process(monoBuffer(std::vector<float>(8960, 0.01f))));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The failed chunk is still buffered, so the retry needs no new audio.
        if (attempt == 1) {
            EXPECT_ANY_THROW(engine.processBufferedAudio());
        }
        EXPECT_EQ(engine.processedChunks(), 1) << attempt;
        EXPECT_EQ(engine.getPartialTranscript(), "hello") << attempt;
    }
    EXPECT_ANY_THROW(engine.finishWithTokenTimings());
    EXPECT_EQ(engine.getPartialTranscript(), "hello");
}

// ---- unified ----

class UnifiedEngineTest : public HubTest {
protected:
    // Frame t of each window has code t + 1: tokens at codes 3 and 4 make "hello", 6 makes " world".
    void SetUp() override {
        const auto script = tokenOnceScript(1024, {3, 4, 6});
        const std::map<int, std::string> vocabulary{{3, mark + "hel"}, {4, "lo"}, {6, mark + "world"}};
        testsupport::writeUnifiedRepository(home / "served", "parakeet_unified_encoder_int8.mlmodelc", 1501, 188, script,
                                            vocabulary);
        const auto streaming = UnifiedConfig::withContext(2, 2);
        testsupport::writeUnifiedRepository(home / "served",
                                            "parakeet_unified_encoder_streaming_" + streaming.contextSuffix() + "_int8.mlmodelc",
                                            streaming.windowSamples() / 160 + 1,
                                            streaming.windowSamples() / streaming.frameSamples, script, vocabulary);
        server.serveHubRepository("Vornhall/parakeet-unified-en-0.6b-coreml", home / "served");
    }
};

TEST_F(UnifiedEngineTest, OfflineEngineTranscribesWithTimingsAndSeams) {
    UnifiedAsrManager engine(std::nullopt, UnifiedConfig::withContext(13, 13), UnifiedEncoderPrecision::int8);
    EXPECT_THROW(engine.transcribe(std::vector<float>(16000, 0.0f)), ASRError);
    engine.loadModels(std::nullopt, std::nullopt, {});
    const auto result = engine.transcribeWithTimings(std::vector<float>(16000, 0.01f));
    EXPECT_EQ(result.text, "hello world");
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_NEAR(result.tokenTimings[0].startTime, 2 * 0.08, 1e-9);
    EXPECT_NEAR(result.tokenTimings[2].startTime, 5 * 0.08, 1e-9);
    EXPECT_EQ(engine.transcribeWithTimings({}).text, "");

    // One window at 239,360 samples, two just past it: the second window's tokens are merged, not repeated
    // as nonsense ("hello world" once per window, the seam keeping the text in order).
    EXPECT_EQ(engine.transcribe(std::vector<float>(239360, 0.01f)), "hello world");
    const auto twoWindows = engine.transcribe(std::vector<float>(239361, 0.01f));
    EXPECT_EQ(twoWindows.substr(0, 11), "hello world");

    // Through the streaming interface: appended audio is transcribed at finish.
    engine.reset();
    engine.appendAudio(monoBuffer(std::vector<float>(8000, 0.01f)));
    engine.appendAudio(monoBuffer(std::vector<float>(8000, 0.01f)));
    EXPECT_EQ(engine.finish(), "hello world");
    EXPECT_EQ(engine.finish(), "");
}

TEST_F(UnifiedEngineTest, StreamingEngineGivesTheSameTextHoweverTheAudioIsCut) {
    const auto transcript = [&](const std::vector<std::size_t>& pieces) {
        StreamingUnifiedAsrManager engine(std::nullopt, UnifiedConfig::withContext(2, 2), UnifiedEncoderPrecision::int8);
        engine.loadModels(std::nullopt, std::nullopt, {});
        std::size_t total = 0;
        for (const auto piece : pieces) {
            engine.appendAudio(monoBuffer(std::vector<float>(piece, 0.01f)));
            engine.processBufferedAudio();
            total += piece;
        }
        EXPECT_EQ(total, 40000u);
        const auto text = engine.finish();
        EXPECT_EQ(engine.finish(), text);
        engine.appendAudio(monoBuffer(std::vector<float>(20000, 0.01f)));
        engine.processBufferedAudio();
        EXPECT_EQ(engine.finish(), text);  // audio after the finish is not decoded until a reset
        return text;
    };
    const auto whole = transcript({40000});
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(transcript({1, 5119, 2560, 12000, 20320}), whole);
    EXPECT_EQ(transcript({7777, 7777, 7777, 16669}), whole);
}

TEST_F(UnifiedEngineTest, ShortStreamIsDecodedOnlyByFinish) {
    StreamingUnifiedAsrManager engine(std::nullopt, UnifiedConfig::withContext(2, 2), UnifiedEncoderPrecision::int8);
    engine.loadModels(std::nullopt, std::nullopt, {});
    std::vector<std::string> partials;
    engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    engine.appendAudio(monoBuffer(std::vector<float>(5000, 0.01f)));
    engine.processBufferedAudio();
    EXPECT_TRUE(partials.empty());
    EXPECT_EQ(engine.finish(), "hello");  // 5,000 samples: frames 0..3 hold codes 1..4
    EXPECT_FALSE(engine.consumeTokenTimings().empty());
    EXPECT_TRUE(engine.consumeTokenTimings().empty());
}

TEST_F(UnifiedEngineTest, AWindowWhoseJointFailsIsPlannedAgainWithNothingOfItKept) {
    // The same set, but a frame of code 41 or more (window frame 40 on) fails the joint: token 40 ("end")
    // is emitted by the failing window just before its failing frame.
    const auto config = UnifiedConfig::withContext(2, 2);
    testsupport::writeUnifiedRepository(home / "failing",
                                        "parakeet_unified_encoder_streaming_" + config.contextSuffix() + "_int8.mlmodelc",
                                        config.windowSamples() / 160 + 1, config.windowSamples() / config.frameSamples,
                                        tokenOnceScript(1024, {3, 4, 6, 40}),
                                        {{3, mark + "hel"}, {4, "lo"}, {6, mark + "world"}, {40, mark + "end"}}, 41);
    StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
    engine.loadModelsFrom(home / "failing");
    engine.appendAudio(monoBuffer(std::vector<float>(30 * 1280, 0.01f)));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.getPartialTranscript(), "hello world");
    EXPECT_EQ(engine.consumeTokenTimings().size(), 3u);

    engine.appendAudio(monoBuffer(std::vector<float>(20 * 1280, 0.01f)));
    EXPECT_ANY_THROW(engine.processBufferedAudio());
    const auto failedAt = engine.windower();
    // The failing window is the one holding frame 40; it is not counted as decoded.
    EXPECT_LE(failedAt.decodedFrames, 40);
    EXPECT_GT(failedAt.decodedFrames, 36);
    EXPECT_EQ(engine.getPartialTranscript(), "hello world");
    EXPECT_TRUE(engine.consumeTokenTimings().empty());

    // Tried again, the same window is planned and fails the same way; nothing of it was kept.
    EXPECT_ANY_THROW(engine.processBufferedAudio());
    EXPECT_EQ(engine.windower().decodedFrames, failedAt.decodedFrames);
    EXPECT_EQ(engine.windower().consumedSamples, failedAt.consumedSamples);
    EXPECT_EQ(engine.getPartialTranscript(), "hello world");
    EXPECT_TRUE(engine.consumeTokenTimings().empty());
}

}  // namespace
}  // namespace dorive
