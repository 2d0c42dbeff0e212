#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

const std::string repository = "Vornhall/pocket-tts-coreml";
constexpr int layers = 6;  // the English pack

// The English pack on the local hub, made of the tiny models: with the voice "alba" (3 positions, offsets
// 3 + layer) and the text "hi" (12 tokens) the end of speech comes at the first step, so a call gives 5 frames.
class PocketTtsManagerTest : public hubtest::HubTest {
protected:
    void publish() {
        const fs::path pack = hub_.path() / "v2.1" / "english";
        testsupport::writeCompiledBundle(pack, "cond_prefill", pockettest::conditioningModel(layers, 256, false));
        testsupport::writeCompiledBundle(pack, "flowlm_step", pockettest::flowStepModel(layers, 14));
        testsupport::writeCompiledBundle(pack, "flow_decoder_fused", pockettest::flowDecoderModel());
        testsupport::writeCompiledBundle(pack, "mimi_decoder", pockettest::mimiDecoderModel());
        pockettest::writeConstants(pack, 100, true);
        pockettest::writeBytes(pack / "constants_bin" / "alba.safetensors",
                               pockettest::safetensors(pockettest::voiceTensors(layers, 3)));
        pockettest::writeBytes(pack / "constants_bin" / "bea.safetensors",
                               pockettest::safetensors(pockettest::voiceTensors(layers, 5)));
        server.serveHubRepository(repository, hub_.path());
    }

    PocketTtsManager manager() {
        return PocketTtsManager("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                                PocketTtsModelPlacement::gpu);
    }

    static std::string notInitialized(const std::function<void()>& call) {
        try {
            call();
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
            return error.payload();
        }
        return "no error";
    }

    testsupport::TemporaryFolder hub_;
};

}  // namespace

TEST_F(PocketTtsManagerTest, SynthesisesOnlyWhenInitialised) {
    publish();
    auto tts = manager();
    EXPECT_FALSE(tts.isAvailable());
    EXPECT_EQ(notInitialized([&] { tts.synthesize("hi"); }), "PocketTTS model not initialized");
    EXPECT_EQ(notInitialized([&] { tts.synthesizeStreaming("hi"); }), "PocketTTS model not initialized");
    EXPECT_TRUE(server.requests().empty());

    hubtest::LogCapture log;
    tts.initialize();
    EXPECT_TRUE(tts.isAvailable());
    EXPECT_EQ(log.count("PocketTtsManager initialized"), 1u);
    const auto result = tts.synthesizeDetailed("hi", std::nullopt, 0.7f, false);
    EXPECT_EQ(result.frameCount, 5);
    EXPECT_EQ(result.samples.size(), 5u * 1920);
    ASSERT_GE(result.audio.size(), 44u);
    EXPECT_EQ(std::string(result.audio.begin(), result.audio.begin() + 4), "RIFF");

    // An explicit voice wins over the default.
    auto stream = tts.synthesizeStreaming("hi", std::string("bea"));
    std::size_t frames = 0;
    while (stream.next()) ++frames;
    EXPECT_EQ(frames, 5u);

    // A session conditions the voice once and numbers its utterances.
    auto session = tts.makeSession(std::nullopt, 0.7f, 9);
    session->enqueue("hi");
    session->finish();
    std::vector<PocketTtsAudioFrame> sessionFrames;
    while (auto frame = session->frames().next()) sessionFrames.push_back(std::move(*frame));
    ASSERT_EQ(sessionFrames.size(), 5u);
    EXPECT_EQ(sessionFrames.back().utteranceIndex, 0);
    EXPECT_ANY_THROW(tts.makeSession(std::string("nobody")));

    tts.cleanup();
    EXPECT_EQ(notInitialized([&] { tts.makeSession(); }), "PocketTTS model not initialized");
    EXPECT_EQ(notInitialized([&] { tts.synthesize("hi"); }), "PocketTTS model not initialized");
    server.clearRequests();
    tts.initialize();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(tts.synthesize("hi").empty());
}

TEST_F(PocketTtsManagerTest, WritesFilesOnlyAfterSuccess) {
    publish();
    auto tts = manager();
    const auto output = folder / "out.wav";
    hubtest::writeFile(output, "old");
    EXPECT_THROW(tts.synthesizeToFile("hi", output), PocketTTSError);
    EXPECT_EQ(hubtest::readFile(output), "old");

    tts.initialize();
    // A voice the pack does not have fails in the lookup; the old file stays.
    EXPECT_ANY_THROW(tts.synthesizeToFile("hi", output, std::string("nobody")));
    EXPECT_EQ(hubtest::readFile(output), "old");
    hubtest::LogCapture log;
    tts.synthesizeToFile("hi", output);
    EXPECT_EQ(hubtest::readFile(output).substr(0, 4), "RIFF");
    EXPECT_TRUE(log.has("Saved synthesized audio to: out.wav"));
}

TEST_F(PocketTtsManagerTest, AHalfLoadedStoreIsLoadedAgainInFull) {
    publish();
    auto tts = manager();
    tts.initialize();
    // With the cached tokenizer unreadable the models load but the constants fail: the store stays unloaded,
    // and the next initialize() loads everything again.
    const fs::path languageRoot = folder / "root" / "Models" / "pocket-tts" / "v2.1" / "english";
    auto broken = PocketTtsManager("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu);
    fs::rename(languageRoot / "constants_bin" / "tokenizer.model", folder / "tokenizer.model");
    hubtest::writeFile(languageRoot / "constants_bin" / "tokenizer.model", std::string(1, '\x0B'));
    EXPECT_ANY_THROW(broken.initialize());
    EXPECT_FALSE(broken.isAvailable());
    fs::remove(languageRoot / "constants_bin" / "tokenizer.model");
    fs::rename(folder / "tokenizer.model", languageRoot / "constants_bin" / "tokenizer.model");
    broken.initialize();
    EXPECT_EQ(broken.synthesizeDetailed("hi", std::nullopt, 0.7f, false).frameCount, 5);
}

TEST_F(PocketTtsManagerTest, TheStatefulPlacementSpeaksThroughTheStateModel) {
    publish();
    // The stateful model is not on the hub: users install it beside the pack.
    const fs::path languageRoot = folder / "root" / "Models" / "pocket-tts" / "v2.1" / "english";
    fs::create_directories(languageRoot);
    pockettest::writeStateBundle(languageRoot, {.layers = layers, .eosAt = 14});
    PocketTtsManager tts("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                         PocketTtsModelPlacement::aneState);
    hubtest::LogCapture log;
    tts.initialize();
    // "alba" fills 3 positions, "hi" 12 more: the end of speech at the first step and its tail, 5 frames.
    EXPECT_EQ(tts.synthesizeDetailed("hi", std::nullopt, 0.7f, false).frameCount, 5);
    EXPECT_TRUE(log.has("State KV prefilled to position 15"));
    EXPECT_FALSE(fs::exists(languageRoot / "flowlm_step.mlmodelc"));

    auto session = tts.makeSession(std::string("bea"), 0.7f, 9);
    session->enqueue("hi");
    session->enqueue("hi");
    session->finish();
    std::vector<PocketTtsAudioFrame> sessionFrames;
    while (auto frame = session->frames().next()) sessionFrames.push_back(std::move(*frame));
    ASSERT_EQ(sessionFrames.size(), 10u);
    EXPECT_EQ(sessionFrames.back().utteranceIndex, 1);
    EXPECT_TRUE(log.has("Session state voice snapshot ready at position 5"));

    // Over the store: streaming equals batch for one seed.
    using S = PocketTtsSynthesizer;
    auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, folder / "root",
                                                       PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    store->loadIfNeeded();
    const auto batch = S::withModelStore<S::SynthesisResult>(
        store, [] { return S::synthesize("hi", "alba", 0.7f, 42, false, 50, PocketTtsLanguage::english); });
    auto stream = S::withModelStore<PocketTtsFrameStream>(
        store, [] { return S::synthesizeStreaming("hi", "alba", 0.7f, 42, 50, PocketTtsLanguage::english); });
    std::vector<float> joined;
    while (auto frame = stream.next()) joined.insert(joined.end(), frame->samples.begin(), frame->samples.end());
    EXPECT_EQ(batch.frameCount, 5);
    EXPECT_EQ(batch.samples, joined);

    // The stateful session needs the state models, whatever the store's placement.
    auto gpuStore = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, folder / "root",
                                                          PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    gpuStore->loadIfNeeded();
    try {
        S::withModelStore<std::shared_ptr<PocketTtsSession>>(
            gpuStore, [] { return S::makeStateSession({}, 0.7f, 1, PocketTtsLanguage::english, 50); });
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.payload(), "PocketTTS state models not loaded");
    }
}
