/*
 * Loads NeuTTS models from a cache folder or from the local test hub, and drives NeuTtsManager
 * through first use, repeated initialisation, parallel syntheses and failed downloads. Each test
 * writes a fixture repository and serves it from the hub when a download is expected. It then
 * checks the hub's request log, the captured log and the files on disk. HOME points into the test
 * folder, so a manager built without a folder caches under home/.cache/dorive/Models.
 */
#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsManager.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsModels.hpp"
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "NeuTtsFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

const std::string hubRepository = "Vornhall/neutts-2e-coreml";

// This is the hub path a voice reference is fetched from. voiceRequests counts GET requests for
// exactly this path, so the downloads of each voice can be counted separately.
std::string voicePath(const std::string& voice) {
    return "/" + hubRepository + "/resolve/main/samples/" + voice + ".json";
}

class NeuTtsLoadingTest : public hubtest::HubTest {
protected:
    // HOME is redirected before any test body runs, so the manager's default cache lands inside
    // the test folder rather than the real home directory.
    NeuTtsLoadingTest() : home_("HOME", (folder.path() / "home").string()) { fs::create_directories(folder / "home"); }

    // The repository on the local hub, with the stop token winning from the start (short syntheses).
    fs::path serveRepository() {
        neuttstest::ModelOptions options;
        // With stopFrom 0 the stop token wins as soon as the synthesizer accepts it, which keeps
        // manager syntheses to 50 codes.
        options.stopFrom = 0;
        neuttstest::writeRepository(folder / "hub", options);
        server.serveHubRepository(hubRepository, folder / "hub");
        return folder / "hub";
    }

    std::size_t voiceRequests(const std::string& voice) const { return server.requests("GET", voicePath(voice)).size(); }

    ProgressHandler counting() {
        // Counts every progress report. Tests only compare the total against zero.
        return [this](const DownloadProgress&) { ++progressReports; };
    }

    std::atomic<int> progressReports = 0;

private:
    testsupport::ScopedEnvironment home_;
};

TEST_F(NeuTtsLoadingTest, ACompleteCacheLoadsWithoutTheNetwork) {
    neuttstest::writeRepository(folder / "cache" / "neutts-2e");
    hubtest::LogCapture log;
    // The cache root holds the neutts-2e folder. A complete one must load with no request and no
    // progress report.
    const auto models = NeuTtsModels::load(folder / "cache", counting());
    EXPECT_EQ(models.repoDir, folder / "cache" / "neutts-2e");
    EXPECT_TRUE(log.has("NeuTTS-2E assets found in cache at " + (folder / "cache" / "neutts-2e").string()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(progressReports, 0);
    EXPECT_EQ(models.tokenizer->addedTokens.at("<|speech_0|>"), neuttstest::speech0);
    // Each bundle gets its own compute units, and these three checks pin all three choices.
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::ml::MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(NeuTtsLoadingTest, AnEmptyCacheDownloadsTheBundlesTheTokenizerAndEveryVoice) {
    serveRepository();
    hubtest::LogCapture log;
    const fs::path root = folder / "fresh";
    const auto models = NeuTtsModels::load(root, counting());
    EXPECT_TRUE(log.has("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    EXPECT_GT(progressReports, 0);
    EXPECT_TRUE(fs::exists(root / "neutts-2e" / "tokenizer.json"));
    // Every speaker is fetched exactly once, and the cached file matches the hub's copy byte for
    // byte.
    for (const auto voice : NeuTtsConstants::speakers) {
        EXPECT_EQ(voiceRequests(std::string(voice)), 1u) << voice;
        EXPECT_EQ(hubtest::readFile(root / "neutts-2e" / "samples" / (std::string(voice) + ".json")),
                  hubtest::readFile(folder / "hub" / "samples" / (std::string(voice) + ".json")));
    }
}

TEST_F(NeuTtsLoadingTest, OnlyTheMissingVoiceIsFetched) {
    serveRepository();
    const fs::path repo = folder / "cache" / "neutts-2e";
    neuttstest::writeRepository(repo);
    fs::remove(repo / "samples" / "ryan.json");
    // Only ryan.json is missing locally. The repository listing is still requested, but only the
    // missing voice is downloaded.
    NeuTtsModels::load(folder / "cache");
    const auto all = server.requests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& request) {
        return request.path.starts_with("/api/models/" + hubRepository);
    })) << "the repository download runs when any file is missing";
    EXPECT_EQ(voiceRequests("ryan"), 1u);
    for (const std::string voice : {"jo", "dave", "amy"}) EXPECT_EQ(voiceRequests(voice), 0u) << voice;
    EXPECT_TRUE(fs::exists(repo / "samples" / "ryan.json"));
}

TEST_F(NeuTtsLoadingTest, AVoiceTheHubLacksFailsTheLoad) {
    serveRepository();
    // Voices are fetched in speaker order (jo, dave, amy, ryan), so removing amy makes the third
    // voice download fail with a 404.
    fs::remove(folder / "hub" / "samples" / "amy.json");
    try {
        NeuTtsModels::load(folder / "cache");
        ADD_FAILURE() << "loaded without amy.json";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "neutts samples/amy.json");
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/amy.json");
    }
    // The voices fetched before it stay.
    EXPECT_TRUE(fs::exists(folder / "cache" / "neutts-2e" / "samples" / "dave.json"));
    // ryan comes after amy, so the failure stops the voice downloads before it.
    EXPECT_FALSE(fs::exists(folder / "cache" / "neutts-2e" / "samples" / "ryan.json"));
}

TEST_F(NeuTtsLoadingTest, TheDownloadRequiresTheTokenizer) {
    serveRepository();
    fs::remove(folder / "hub" / "tokenizer.json");
    try {
        NeuTtsModels::load(folder / "cache");
        ADD_FAILURE() << "loaded without tokenizer.json";
    } catch (const DownloadError& error) {
        // A missing tokenizer.json is reported as modelNotFound rather than as an HTTP status, and
        // the message names the file.
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_NE(std::string(error.what()).find("tokenizer.json"), std::string::npos) << error.what();
    }
}

TEST_F(NeuTtsLoadingTest, ADamagedTokenizerFailsTheLoad) {
    const fs::path repo = folder / "cache" / "neutts-2e";
    neuttstest::writeRepository(repo);
    // A vocabulary without the needed tokens must fail while loading, inside the tokenizer.
    hubtest::writeFile(repo / "tokenizer.json", R"({"model": {"vocab": {}}})");
    EXPECT_THROW(NeuTtsModels::load(folder / "cache"), NeuTtsBpeTokenizer::TokenizerError);
}

TEST_F(NeuTtsLoadingTest, AFreshManagerInitialisesItselfAndKeepsItsModels) {
    serveRepository();
    hubtest::LogCapture log;
    NeuTtsManager manager;
    EXPECT_FALSE(manager.hasModels());
    // With stopFrom 0 the run stops after 50 codes. The reference ends with code 3, so the codes
    // run 4, 5, … mod 16. Each code becomes hop = 4 samples, giving 200 samples at 24000 Hz, which
    // is logged as 0.01s.
    const auto audio = manager.synthesize("hello", "jo", "neutral", 1.0f, 1, 7);
    EXPECT_TRUE(manager.hasModels());
    EXPECT_EQ(audio.sampleRate, 24000);
    std::vector<float> expected;
    for (int i = 0; i < 50; ++i) expected.insert(expected.end(), neuttstest::hop, static_cast<float>((4 + i) % 16));
    EXPECT_EQ(audio.samples, expected);
    EXPECT_TRUE(log.has("NeuTTS-2E models ready"));
    EXPECT_EQ(log.count("Synthesized 0.01s (50 codes): prefill "), 1u);
    // No folder was given, so the models were cached under the redirected HOME.
    EXPECT_TRUE(fs::exists(folder / "home" / ".cache" / "dorive" / "Models" / "neutts-2e" / "tokenizer.json"));

    const auto requests = server.requests().size();
    // Initialising a manager that already has models makes no request and reports no progress.
    manager.initialize(counting());
    EXPECT_EQ(progressReports, 0);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(NeuTtsLoadingTest, SynthesesSideBySideKeepTheirOwnStateAndGenerator) {
    serveRepository();
    NeuTtsManager manager;
    manager.initialize();
    // topK 50 with temperature 4 makes the draw depend on the seed, so seeds 1 and 2 give
    // different samples.
    const auto speak = [&](std::uint64_t seed) { return manager.synthesize("hello", "amy", "sad", 4.0f, 50, seed).samples; };
    const auto alone1 = speak(1), alone2 = speak(2);
    ASSERT_NE(alone1, alone2);
    std::vector<float> together1, together2;
    // The seed-2 synthesis runs on another thread while seed 1 runs here. Results equal to the
    // solo runs show that the two share no generator or model state.
    std::thread other([&] { together2 = speak(2); });
    together1 = speak(1);
    other.join();
    EXPECT_EQ(together1, alone1);
    EXPECT_EQ(together2, alone2);
}

TEST_F(NeuTtsLoadingTest, AFailedInitialisationLeavesTheManagerWithoutModels) {
    NeuTtsManager manager;
    // Nothing is served yet, so the download fails. The manager must stay without models and still
    // accept a later initialisation.
    EXPECT_THROW(manager.initialize(), std::exception);
    EXPECT_FALSE(manager.hasModels());
    serveRepository();
    // A progress count above zero shows that the second attempt downloads the assets itself.
    manager.initialize(counting());
    EXPECT_TRUE(manager.hasModels());
    EXPECT_GT(progressReports, 0);
}

}  // namespace
