/*
 * Runs PocketTtsManager end to end against a local hub that serves a tiny English or German pack.
 * The tests check when files are fetched, what synthesis returns, and how voices are cloned.
 * publish() writes the pack into the hub folder, and the manager fetches into folder / "root"
 * under Models/pocket-tts/v2.1/<language>. Calls made before initialize() or after cleanup() must
 * fail with modelNotFound. File outputs must appear only after a call succeeds.
 */
#include "PocketTtsFixtures.hpp"
#include "PocketTtsModels.hpp"

#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTtsManager.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "support/Mutations.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

using pockettest::englishLayers;
using pockettest::repository;

// The English pack on the local hub, made of the tiny models: with the voice "alba" (3 positions, offsets
// 3 + layer) and the text "hi" (12 tokens) the end of speech comes at the first step, so a call gives 5 frames.
class PocketTtsManagerTest : public hubtest::HubTest {
protected:
    // The hub folder layout v2.1/<language> mirrors the local one. The two voices have the full
    // layer count and differ only in positions: 3 for alba and 5 for bea.
    void publish(const std::string& language = "english") {
        const fs::path pack = hub_.path() / "v2.1" / language;
        testsupport::writeCompiledBundle(pack, "cond_prefill", pockettest::conditioningModel(englishLayers, 256, false));
        testsupport::writeCompiledBundle(pack, "flowlm_step", pockettest::flowStepModel(englishLayers, 14));
        testsupport::writeCompiledBundle(pack, "flow_decoder_fused", pockettest::flowDecoderModel());
        testsupport::writeCompiledBundle(pack, "mimi_decoder", pockettest::mimiDecoderModel());
        pockettest::writeConstants(pack, 100, true);
        pockettest::writeBytes(pack / "constants_bin" / "alba.safetensors",
                               pockettest::safetensors(pockettest::voiceTensors(englishLayers, 3)));
        pockettest::writeBytes(pack / "constants_bin" / "bea.safetensors",
                               pockettest::safetensors(pockettest::voiceTensors(englishLayers, 5)));
        server.serveHubRepository(repository, hub_.path());
    }

    // Each call builds a fresh manager on the same root, so a second manager finds the files an
    // earlier one downloaded. The default voice is alba.
    PocketTtsManager manager() {
        return PocketTtsManager("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                                PocketTtsModelPlacement::gpu);
    }

    // Returns the payload of a modelNotFound error, checking the kind on the way. Returns "no
    // error" when nothing is thrown, which then fails the caller's comparison. Other exception
    // types are not caught.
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
    // Constructing the manager and the failed calls before initialize() reach no hub at all.
    EXPECT_TRUE(server.requests().empty());

    hubtest::LogCapture log;
    tts.initialize();
    EXPECT_TRUE(tts.isAvailable());
    // initialize() fetches and loads the pack, and logs its success exactly once.
    EXPECT_EQ(log.count("PocketTtsManager initialized"), 1u);
    const auto result = tts.synthesizeDetailed("hi", std::nullopt, 0.7f, false);
    // The result holds 5 frames of 1920 samples each, also wrapped as WAV bytes whose header is at
    // least 44 bytes and starts with RIFF.
    EXPECT_EQ(result.frameCount, 5);
    EXPECT_EQ(result.samples.size(), 5u * 1920);
    ASSERT_GE(result.audio.size(), 44u);
    EXPECT_EQ(std::string(result.audio.begin(), result.audio.begin() + 4), "RIFF");

    // An explicit voice wins over the default.
    auto stream = tts.synthesizeStreaming("hi", std::string("bea"));
    // bea has 5 positions instead of 3, and the call still yields 5 frames.
    std::size_t frames = 0;
    while (stream.next()) ++frames;
    EXPECT_EQ(frames, 5u);

    // A session conditions the voice once and numbers its utterances.
    auto session = tts.makeSession(std::nullopt, 0.7f, 9);
    // A single text is enqueued; finish() closes the queue so the frame stream runs dry after its
    // frames.
    session->enqueue("hi");
    session->finish();
    std::vector<PocketTtsAudioFrame> sessionFrames;
    while (auto frame = session->frames().next()) sessionFrames.push_back(std::move(*frame));
    ASSERT_EQ(sessionFrames.size(), 5u);
    // Utterance indices start at 0.
    EXPECT_EQ(sessionFrames.back().utteranceIndex, 0);
    // An unknown voice fails when the session is made, before anything is enqueued.
    EXPECT_ANY_THROW(tts.makeSession(std::string("nobody")));

    // cleanup() unloads the models but leaves the downloaded files, so the second initialize()
    // makes no request.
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
    // The file's older content shows whether a failed call leaves the destination untouched.
    hubtest::writeFile(output, "old");
    // Before initialize() the call throws PocketTTSError and writes nothing.
    EXPECT_THROW(tts.synthesizeToFile("hi", output), PocketTTSError);
    EXPECT_EQ(hubtest::readFile(output), "old");

    tts.initialize();
    // A voice the pack does not have fails in the lookup; the old file stays.
    EXPECT_ANY_THROW(tts.synthesizeToFile("hi", output, std::string("nobody")));
    EXPECT_EQ(hubtest::readFile(output), "old");
    hubtest::LogCapture log;
    tts.synthesizeToFile("hi", output);
    EXPECT_EQ(hubtest::readFile(output).substr(0, 4), "RIFF");
    // The log line gives the destination by its file name, not its full path.
    EXPECT_TRUE(log.has("Saved synthesized audio to: out.wav"));
}

TEST_F(PocketTtsManagerTest, AHalfLoadedStoreIsLoadedAgainInFull) {
    publish();
    auto tts = manager();
    // This first manager fetches the pack into folder / "root", so the second manager below loads
    // everything from disk.
    tts.initialize();
    // With the cached tokenizer unreadable the models load but the constants fail: the store stays unloaded,
    // and the next initialize() loads everything again.
    const fs::path languageRoot = folder / "root" / "Models" / "pocket-tts" / "v2.1" / "english";
    auto broken = PocketTtsManager("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu);
    // The good tokenizer is moved aside and replaced by a one-byte file. After the failure it is
    // put back.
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
    // Installs the state bundle with 6 layers and eosAt 14, the same value as the published flow
    // step, so both placements give 5 frames.
    pockettest::writeStateBundle(languageRoot, {.layers = englishLayers, .eosAt = 14});
    PocketTtsManager tts("alba", PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                         PocketTtsModelPlacement::aneState);
    hubtest::LogCapture log;
    tts.initialize();
    // "alba" fills 3 positions, "hi" 12 more: the end of speech at the first step and its tail, 5 frames.
    EXPECT_EQ(tts.synthesizeDetailed("hi", std::nullopt, 0.7f, false).frameCount, 5);
    // The state path logs the KV position where the prefill stopped.
    EXPECT_TRUE(log.has("State KV prefilled to position 15"));
    // With the state placement, the stateless flow step is never downloaded.
    EXPECT_FALSE(fs::exists(languageRoot / "flowlm_step.mlmodelc"));

    // Two utterances of 5 frames each with bea, numbered 0 and 1.
    auto session = tts.makeSession(std::string("bea"), 0.7f, 9);
    session->enqueue("hi");
    session->enqueue("hi");
    session->finish();
    std::vector<PocketTtsAudioFrame> sessionFrames;
    while (auto frame = session->frames().next()) sessionFrames.push_back(std::move(*frame));
    ASSERT_EQ(sessionFrames.size(), 10u);
    EXPECT_EQ(sessionFrames.back().utteranceIndex, 1);
    // bea is conditioned once, and the state snapshot sits at its 5 positions.
    EXPECT_TRUE(log.has("Session state voice snapshot ready at position 5"));

    // Over the store: streaming equals batch for one seed.
    using S = PocketTtsSynthesizer;
    // A store built directly on the same root loads from the files the manager already fetched.
    auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, folder / "root",
                                                       PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    store->loadIfNeeded();
    // withModelStore runs the static synthesizer calls against this store. With the same seed, 42,
    // the batch samples must equal the streamed frames joined in order.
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
    // The store holds only the GPU models, so makeStateSession throws modelNotFound. Reaching
    // ADD_FAILURE means no error was raised.
    try {
        S::withModelStore<std::shared_ptr<PocketTtsSession>>(
            gpuStore, [] { return S::makeStateSession({}, 0.7f, 1, PocketTtsLanguage::english, 50); });
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.payload(), "PocketTTS state models not loaded");
    }
}

namespace {

// 1.5 s of a slow ramp: 19 frames of conditioning from the tiny encoder, which copies samples through.
std::vector<float> recording() {
    // The ramp runs from -0.25 up to just under 0.25 and restarts every 2000 samples. The 19
    // frames match 36000 / 1920 = 18.75, rounded up.
    std::vector<float> samples(36000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 2000) / 4000.0f - 0.25f;
    return samples;
}

// A projection that keeps the first 32 conditioning values and doubles them, zeroing the rest.
void writeProjection(const fs::path& pinvFile, const fs::path& targetFile) {
    // 32768 floats, or 1024 x 32, which as a file is the 131072 bytes the loader expects. Only the
    // 32 entries at c * 32 + c are set: 1 in pinv and 2 in target.
    std::vector<float> pinv(32768, 0.0f);
    std::vector<float> target(32768, 0.0f);
    for (std::size_t c = 0; c < 32; ++c) {
        pinv[c * 32 + c] = 1.0f;
        target[c * 32 + c] = 2.0f;
    }
    pockettest::writeFloats(pinvFile, pinv);
    pockettest::writeFloats(targetFile, target);
}

}  // namespace

TEST_F(PocketTtsManagerTest, ClonesVoicesWithTheSharedEncoderBeforeAndAfterInitialisation) {
    // The shared encoder sits at the repository root, outside any version folder, so the German
    // test below can fall back to it.
    testsupport::writeCompiledBundle(hub_.path(), "mimi_encoderv2", pockettest::mimiEncoderModel());
    publish();
    auto tts = manager();
    EXPECT_FALSE(tts.isVoiceCloningAvailable());
    const auto samples = recording();
    PocketTtsModelStore store(PocketTtsLanguage::english, folder / "root", PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    // A store that never loaded the encoder refuses to clone. It throws modelNotFound with the
    // hint to call loadMimiEncoderIfNeeded().
    EXPECT_EQ(notInitialized([&] { store.cloneVoice(samples); }), "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // Cloning works before initialize() and fetches only the encoder. The result is 19 frames of
    // 1024 values, and since the tiny encoder copies samples, value 40 equals sample 40.
    const auto voice = tts.cloneVoice(samples);
    EXPECT_EQ(voice.promptLength, 19);
    ASSERT_EQ(voice.audioPrompt.size(), 19u * 1024);
    EXPECT_EQ(voice.audioPrompt[40], samples[40]);
    for (const auto& file : pockettest::fetchedFiles(server)) EXPECT_TRUE(file.starts_with("mimi_encoderv2.mlmodelc/")) << file;
    // The encoder lies on disk, but no pack folder is known before initialize().
    EXPECT_FALSE(tts.isVoiceCloningAvailable());
    EXPECT_EQ(notInitialized([&] { tts.synthesize("hi", voice); }), "PocketTTS model not initialized");

    tts.initialize();
    EXPECT_TRUE(tts.isVoiceCloningAvailable());
    const auto wav = folder / "reference.wav";
    pockettest::writeBytes(wav, AudioWAV::data(samples, 24000.0, false));
    server.clearRequests();
    // The recording is read back from the WAV file and its prompt saved, using the encoder that is
    // already loaded.
    const auto saved = tts.cloneVoiceToFile(wav, folder / "voice.bin");
    EXPECT_TRUE(pockettest::fetchedFiles(server).empty());  // the encoder is loaded once
    EXPECT_EQ(saved.promptLength, 19);
    // 19 x 1024 floats of 4 bytes each is 19 x 4096 bytes, so the file holds the prompt values and
    // nothing else.
    EXPECT_EQ(fs::file_size(folder / "voice.bin"), 19u * 4096);
    EXPECT_EQ(PocketTtsManager::loadClonedVoice(folder / "voice.bin").audioPrompt, saved.audioPrompt);
    // The comparison is near rather than equal, because the WAV round trip need not keep each
    // float exactly.
    EXPECT_NEAR(saved.audioPrompt[40], samples[40], 1e-4);
    EXPECT_GT(tts.synthesizeDetailed("hi", std::nullopt, 0.7f, false).frameCount, 0);
    EXPECT_FALSE(tts.synthesize("hi", saved).empty());
    tts.cleanup();
    EXPECT_TRUE(tts.isVoiceCloningAvailable());

    // Too short a recording is refused, and a failed save gives no voice.
    EXPECT_THROW(tts.cloneVoice(std::vector<float>(12000, 0.1f)), PocketTTSError);
    // Saving into a folder that does not exist throws, so no voice is returned.
    EXPECT_ANY_THROW(tts.cloneVoiceToFile(wav, folder / "missing" / "voice.bin"));
}

TEST_F(PocketTtsManagerTest, OtherPacksCloneWithTheirOwnEncoderOrReprojectTheShared) {
    testsupport::writeCompiledBundle(hub_.path(), "mimi_encoderv2", pockettest::mimiEncoderModel());
    // The German pack brings its own encoder, mimi_encoderv3, beside its other models.
    testsupport::writeCompiledBundle(hub_.path() / "v2.1" / "german", "mimi_encoderv3", pockettest::mimiEncoderModel());
    publish("german");
    const fs::path repoDir = folder / "root" / "Models" / "pocket-tts";
    const fs::path languageRoot = repoDir / "v2.1" / "german";
    auto german = [&] {
        return PocketTtsManager("alba", PocketTtsLanguage::german, folder / "root", PocketTtsPrecision::fp16,
                                PocketTtsModelPlacement::gpu);
    };
    const auto samples = recording();

    // The pack's own encoder speaks the pack's language: no re-projection, even with the files present.
    auto own = german();
    own.initialize();
    // The projection files exist on disk while the pack's own encoder clones, yet they are not
    // applied.
    writeProjection(repoDir / "encoder_recover_pinv.bin", languageRoot / "constants_bin" / "speaker_proj_weight.bin");
    hubtest::LogCapture log;
    EXPECT_EQ(own.cloneVoice(samples).audioPrompt[40], samples[40]);
    EXPECT_TRUE(log.has("Loading pack-local Mimi encoder (german)..."));

    // Without it the shared encoder's conditioning is re-projected into the pack's space.
    fs::remove_all(languageRoot / "mimi_encoderv3.mlmodelc");
    fs::remove_all(hub_.path() / "v2.1" / "german" / "mimi_encoderv3.mlmodelc");
    auto shared = german();
    shared.initialize();
    const auto projected = shared.cloneVoice(samples);
    EXPECT_TRUE(log.has("Loading Mimi encoder for voice cloning..."));
    // Value 5 lies within the first 32 and is doubled by the target entries; value 40 lies past
    // them and becomes zero.
    EXPECT_FLOAT_EQ(projected.audioPrompt[5], 2.0f * samples[5]);
    EXPECT_EQ(projected.audioPrompt[40], 0.0f);
    EXPECT_TRUE(shared.isVoiceCloningAvailable());

    // A projection file of the wrong size is ignored with a warning, on every attempt.
    hubtest::writeFile(languageRoot / "constants_bin" / "speaker_proj_weight.bin", std::string(100, 'x'));
    auto broken = german();
    broken.initialize();
    EXPECT_EQ(broken.cloneVoice(samples).audioPrompt[40], samples[40]);
    broken.cloneVoice(samples);
    EXPECT_EQ(log.count("PocketTTS projection file speaker_proj_weight.bin has 100 bytes, expected 131072; ignoring."), 2u);
    // Each ignored projection also warns that live cloning for this 6-layer pack needs the
    // pack-local encoder. The clone still returns the shared encoder's values, unprojected.
    EXPECT_EQ(log.count("PocketTTS live voice cloning for the german (6-layer) pack requires the pack-local"), 2u);

    // Damaged projection files are read in full or ignored, never past their end.
    const auto pinv = hubtest::readFile(repoDir / "encoder_recover_pinv.bin");
    PocketTtsModelStore store(PocketTtsLanguage::german, folder / "root", PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    // Makes 40 mutations of the valid pinv bytes from seed 107. loadFloatBin must return either
    // exactly 32768 values or nothing. Throwing when it returns nothing makes that case count as
    // rejected, and both outcomes must occur.
    const auto outcome = testsupport::runMutations(
        {.name = "speaker projection file", .seed = 107, .count = 40}, pinv, [&](const std::string& bytes) {
            hubtest::writeFile(folder / "mutated.bin", bytes);
            const auto values = store.loadFloatBin(folder / "mutated.bin", 32768);
            if (!values) throw std::runtime_error("ignored");
            EXPECT_EQ(values->size(), 32768u);
        });
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}
