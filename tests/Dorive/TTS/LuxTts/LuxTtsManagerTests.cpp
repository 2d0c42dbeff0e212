/*
 * Drives LuxTtsManager end to end against the fixture models. It covers initialize, cleanup and
 * reinitialize, downloading a missing variant from the test hub with progress, mapping phoneme
 * strings through the token table, and converting prompt recordings of other rates and channel
 * counts. It also checks that unreadable or damaged audio and absent G2P resources fail with
 * LuxTtsError. Each test starts from a complete gpu cache and an empty hub, so any hub request
 * shows the cache was not used. A three-second prompt at 24 kHz is 72000 samples, or 281.25 hops,
 * which rounds to the 281 prompt frames the tests keep checking.
 */
#include "Dorive/Shared/ModuleBundle.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Dorive/TTS/LuxTtsManager.hpp"
#include "LuxTtsFixtures.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace dorive;
using luxttstest::luxTtsFailure;
using platform::ml::MLComputeUnits;

namespace {

// A complete "gpu" cache in the test's models folder, an empty hub, and prompt recordings on disk.
class LuxTtsManagerTest : public hubtest::HubTest {
protected:
    // Writes the cache before any test body runs, so manager() finds every gpu file locally.
    LuxTtsManagerTest() { luxttstest::writeRepository(models() / "luxtts"); }

    std::filesystem::path models() const { return folder.path() / "models"; }

    std::unique_ptr<LuxTtsManager> manager() const {
        // Every manager made here loads the gpu variant with compute units forced to cpuOnly.
        return std::make_unique<LuxTtsManager>(models(), "gpu", MLComputeUnits::cpuOnly);
    }

    // Three seconds of a 220 Hz tone at the rate and channel count given.
    std::filesystem::path prompt(const std::string& name, std::uint32_t rate, std::uint16_t channels) const {
        std::vector<double> frequencies(channels, 220.0);
        // 3 * rate samples is three seconds at any rate, so after conversion to 24 kHz each prompt
        // is expected to give the same 281 frames.
        return audiofixtures::writeWav(folder.path() / name, audiofixtures::tone(rate, 3 * rate, frequencies, 0.3F), rate,
                                       channels);
    }
};

}  // namespace

TEST_F(LuxTtsManagerTest, NothingRunsBeforeInitializeOrAfterCleanup) {
    auto engine = manager();
    const auto voice = prompt("voice.wav", 24000, 1);
    // Before initialize, each entry point (text, phonemes and token ids) throws notInitialized
    // rather than loading models on demand.
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(luxTtsFailure([&] { engine->synthesize("hello", voice, "hi", 1.0F, 42); }).kind(), LuxTtsError::Kind::notInitialized);
    EXPECT_EQ(luxTtsFailure([&] { engine->synthesizePhonemes("ab", voice, "cd", 1.0F, 42); }).kind(), LuxTtsError::Kind::notInitialized);
    EXPECT_EQ(luxTtsFailure([&] { engine->synthesizeTokenIds({1, 2}, voice, {3}, 1.0F, 42); }).kind(),
              LuxTtsError::Kind::notInitialized);

    hubtest::LogCapture log;
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    // A second initialize does nothing more: the ready and cache messages are each logged once.
    engine->initialize();
    EXPECT_EQ(log.count("LuxTTS ready (variant: gpu)"), 1u);
    EXPECT_EQ(log.count("LuxTTS assets found in cache at "), 1u);
    const auto first = engine->synthesizePhonemes("hello world", voice, "a voice", 1.0F, 42);

    engine->cleanup();
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(luxTtsFailure([&] { engine->synthesizePhonemes("ab", voice, "cd", 1.0F, 42); }).kind(),
              LuxTtsError::Kind::notInitialized);
    engine->initialize();
    // The same inputs and seed 42 reproduce the samples exactly after cleanup and reinitialize.
    EXPECT_EQ(engine->synthesizePhonemes("hello world", voice, "a voice", 1.0F, 42).samples, first.samples);
    // Only the cache was used; no request reached the hub.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LuxTtsManagerTest, FailedInitializeLeavesTheManagerAsItWas) {
    // Removing one bundle makes the cache incomplete, and with nothing served the download attempt
    // fails.
    std::filesystem::remove_all(models() / "luxtts" / "gpu" / "FmDecoder.mlmodelc");
    auto engine = manager();
    EXPECT_EQ(luxTtsFailure([&] { engine->initialize(); }).kind(), LuxTtsError::Kind::downloadFailed);
    EXPECT_FALSE(engine->isAvailable());
    // The static factory reports the same downloadFailed kind.
    EXPECT_EQ(luxTtsFailure([&] { LuxTtsManager::downloadAndCreate(models(), "gpu", MLComputeUnits::cpuOnly); }).kind(),
              LuxTtsError::Kind::downloadFailed);
}

TEST_F(LuxTtsManagerTest, FirstInitializeDownloadsWithProgress) {
    testsupport::TemporaryFolder hub;
    luxttstest::writeRepository(hub.path(), luxttstest::withVariants({"gpu", "ane"}));
    server.serveHubRepository(luxttstest::hubRepository, hub.path());
    const auto fresh = folder.path() / "fresh";
    // The fresh folder holds no cache, so initialize must download the ane variant.
    LuxTtsManager engine(fresh, "ane", std::nullopt);
    std::atomic<int> reports{0};
    engine.initialize([&](const DownloadProgress&) { ++reports; });
    EXPECT_TRUE(engine.isAvailable());
    EXPECT_GT(reports.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(fresh / "luxtts" / "ane" / "FmDecoder.mlmodelc" / "model.onnx"));
    // Only the requested variant is fetched, although the hub holds both.
    EXPECT_FALSE(std::filesystem::exists(fresh / "luxtts" / "gpu"));
    EXPECT_EQ(engine.synthesizeTokenIds({1, 2, 3}, prompt("voice.wav", 24000, 1), {4, 5, 6}, 1.0F, 3).promptFrames, 281);
}

TEST_F(LuxTtsManagerTest, PhonemesGoThroughTheTokenTable) {
    const auto engine = LuxTtsManager::downloadAndCreate(models(), "gpu", MLComputeUnits::cpuOnly);
    const auto voice = prompt("voice.wav", 24000, 1);
    // "_" is 0, letters 1 to 26, space 27; symbols outside the table are dropped.
    const auto phonemes = engine->synthesizePhonemes("h\u0259llo", voice, "ab c", 1.0F, 9);
    // The schwa in the text is outside the table and dropped, leaving h, l, l, o = 8, 12, 12, 15,
    // and ab c is 1, 2, 27, 3. Both calls must therefore give identical samples.
    const auto ids = engine->synthesizeTokenIds({8, 12, 12, 15}, voice, {1, 2, 27, 3}, 1.0F, 9);
    EXPECT_EQ(phonemes.samples, ids.samples);
    // With four text tokens and four prompt tokens, the expected features length is twice the 281
    // prompt frames.
    EXPECT_EQ(phonemes.featuresLength, 281 + 281);

    // Every prompt symbol is dropped, and the prompt is reported although the text is valid.
    const auto prompt = luxTtsFailure([&] { engine->synthesizePhonemes("abc", voice, "\u0259\u0254", 1.0F, 9); });
    EXPECT_EQ(std::string(prompt.what()), "LuxTTS tokenizer failure: prompt produced no tokens");
    const auto text = luxTtsFailure([&] { engine->synthesizePhonemes("\u0259", voice, "abc", 1.0F, 9); });
    EXPECT_EQ(std::string(text.what()), "LuxTTS tokenizer failure: text produced no tokens");
}

TEST_F(LuxTtsManagerTest, PromptRecordingsAreConvertedToMono24k) {
    const auto engine = LuxTtsManager::downloadAndCreate(models(), "gpu", MLComputeUnits::cpuOnly);
    const auto reference = engine->synthesizeTokenIds({1, 2, 3}, prompt("mono24.wav", 24000, 1), {4, 5, 6}, 1.0F, 3);
    // The reference comes from a mono 24 kHz prompt, which needs no conversion.
    EXPECT_EQ(reference.promptFrames, 281);
    for (const auto& [name, rate, channels] : std::vector<std::tuple<std::string, std::uint32_t, std::uint16_t>>{
             {"stereo48.wav", 48000, 2}, {"mono16.wav", 16000, 1}}) {
        const auto result = engine->synthesizeTokenIds({1, 2, 3}, prompt(name, rate, channels), {4, 5, 6}, 1.0F, 3);
        EXPECT_EQ(result.promptFrames, 281) << name;
        ASSERT_EQ(result.samples.size(), reference.samples.size()) << name;
        // The same voice at another rate: only resampling error separates the outputs.
        double worst = 0;
        for (std::size_t i = 0; i < result.samples.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(result.samples[i] - reference.samples[i])));
        }
        // 1e-2 bounds the largest per-sample difference, leaving room for resampling and downmix
        // error.
        EXPECT_LT(worst, 1e-2) << name;
    }
}

TEST_F(LuxTtsManagerTest, UnreadablePromptAndMissingFrontEndFailCleanly) {
    const auto engine = LuxTtsManager::downloadAndCreate(models(), "gpu", MLComputeUnits::cpuOnly);
    const auto missing = folder.path() / "absent.wav";
    // A missing file is reported as invalid prompt audio, carrying the path and a non-empty reason
    // after the colon.
    const auto error = luxTtsFailure([&] { engine->synthesizeTokenIds({1, 2}, missing, {3}, 1.0F, 1); });
    EXPECT_EQ(error.kind(), LuxTtsError::Kind::invalidPromptAudio);
    EXPECT_TRUE(error.text().starts_with("cannot load " + missing.string() + ": ")) << error.text();
    EXPECT_GT(error.text().size(), ("cannot load " + missing.string() + ": ").size());
    EXPECT_EQ(std::string(error.what()), "LuxTTS prompt audio invalid: " + error.text());

    // A file that starts like a RIFF header but holds no audio must be refused with the same kind.
    hubtest::writeFile(folder.path() / "noise.wav", "RIFF this is no audio");
    EXPECT_EQ(luxTtsFailure([&] { engine->synthesizeTokenIds({1, 2}, folder.path() / "noise.wav", {3}, 1.0F, 1); }).kind(),
              LuxTtsError::Kind::invalidPromptAudio);

    // The SDK bundle beside the test program holds no front-end resources: text fails cleanly and is tried again
    // next time; phonemes still work.
    const auto voice = prompt("voice.wav", 24000, 1);
    // Confirms the test bundle lacks the lexicon; the front-end failures below depend on it.
    ASSERT_FALSE(moduleBundle().url(LuxTtsG2p::lexiconResourceName, LuxTtsG2p::lexiconResourceExtension));
    // Two attempts show the missing resources are not remembered: each call looks again and fails
    // the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto frontEnd = luxTtsFailure([&] { engine->synthesize("Hello there.", voice, "A voice.", 1.0F, 1); });
        EXPECT_EQ(std::string(frontEnd.what()), "LuxTTS tokenizer failure: bundled G2P resources missing");
        EXPECT_EQ(luxTtsFailure([&] { engine->englishG2p(); }).kind(), LuxTtsError::Kind::tokenizerFailed);
    }
    // A front-end failure leaves the models loaded, and phoneme synthesis still succeeds.
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_EQ(engine->synthesizePhonemes("abc", voice, "def", 1.0F, 1).promptFrames, 281);
}

TEST_F(LuxTtsManagerTest, MutatedPromptRecordingsAreReadOrRefused) {
    const auto engine = LuxTtsManager::downloadAndCreate(models(), "gpu", MLComputeUnits::cpuOnly);
    const auto original = hubtest::readFile(
        audiofixtures::writeWav(folder.path() / "short.wav", audiofixtures::tone(24000, 300, {220.0}, 0.3F), 24000, 1, true));
    const auto damaged = folder.path() / "damaged.wav";
    // Runs eighty deterministic mutations (seed 40) of a 300-sample recording. Each must either
    // synthesize or throw LuxTtsError, which is rethrown so it reaches runMutations; the outcome
    // must show at least one rejection.
    const auto outcome = testsupport::runMutations({.name = "LuxTts prompt recording", .seed = 40, .count = 80}, original,
                                                   [&](const std::string& bytes) {
        hubtest::writeFile(damaged, bytes);
        try {
            engine->synthesizeTokenIds({1, 2}, damaged, {3}, 1.0F, 1);  // 1 frame: B = 2
        } catch (const LuxTtsError&) {
            throw;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "not a LuxTtsError: " << other.what();
        }
    });
    EXPECT_GT(outcome.rejected, 0);
}
