/*
 * Runs PocketTtsResourceDownloader against a local hub server fed from a temporary folder, which
 * publish fills with a pack laid out as v2.1/<language>. Tests cover which remote paths a
 * placement's required set skips, and what ensureModels fetches on first use and on later calls.
 * They also cover the bos_before_voice.bin backfill, the reprojection file for large packs, voice
 * downloads with offline mode, and the shared and per-language Mimi encoders. fetched() lists the
 * files requested, so each test calls server.clearRequests() before the call it measures. A bundle
 * without its coremldata.bin is treated as incomplete.
 */
#include "PocketTtsFixtures.hpp"

#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

using pockettest::repository;

// Fixture built on hubtest::HubTest, which supplies the server and folder used here.
class PocketTtsDownloaderTest : public hubtest::HubTest {
protected:
    // A hub pack with the bundles of every placement and precision, the pack's own encoder, source packages
    // and files a download leaves out.
    void publish(const std::string& language = "english", bool withBosBeforeVoice = true) {
        // The hub pack path for the language, under the v2.1 folder.
        const fs::path pack = hub_.path() / "v2.1" / language;
        // Bundles for the plain, _ane and v2 variants plus the pack's encoder; each holds only a
        // 64-byte coremldata.bin.
        for (const char* bundle : {"cond_prefill", "cond_prefill_ane", "flowlm_step", "flowlm_stepv2", "flowlm_step_ane",
                                   "flow_decoder_fused", "mimi_decoder", "mimi_encoderv3"}) {
            hubtest::writeFile(pack / (std::string(bundle) + ".mlmodelc") / "coremldata.bin", hubtest::payload(64));
        }
        // An .mlpackage, verify.wav and the old constants folder are published so tests can check
        // that a download leaves them out.
        hubtest::writeFile(pack / "flowlm_step.mlpackage" / "Manifest.json", "{}");
        hubtest::writeFile(pack / "verify.wav", hubtest::payload(32));
        hubtest::writeFile(pack / "constants" / "old.bin", hubtest::payload(32));
        // Pack constants; withBosBeforeVoice false omits bos_before_voice.bin, so the backfill has
        // nothing to fetch.
        pockettest::writeConstants(pack, 2, withBosBeforeVoice);
        // Voice alba as a safetensors file from voiceTensors(2, 3), read back later as a snapshot
        // with cacheSeqLen 3.
        pockettest::writeBytes(pack / "constants_bin" / "alba.safetensors", pockettest::safetensors(pockettest::voiceTensors(2, 3)));
        // The reprojection file sits at the hub root, outside any language pack.
        hubtest::writeFile(hub_.path() / "encoder_recover_pinv.bin", hubtest::payload(128));
        server.serveHubRepository(repository, hub_.path());
    }

    // Files the server was asked for since the last clearRequests, as repository-relative paths.
    std::vector<std::string> fetched() const { return pockettest::fetchedFiles(server); }

    // The local download root, kept apart from the hub folder.
    fs::path root() const { return folder / "root"; }

    // Holds the published hub repository for the fixture's lifetime.
    testsupport::TemporaryFolder hub_;
};

}  // namespace

TEST(PocketTtsDownloaderRulesTest, SkipsWhatThePlacementDoesNotNeed) {
    // Only entries under these two names of the pack count as required.
    const std::set<std::string> required = {"cond_prefill.mlmodelc", "constants_bin"};
    // Each case pairs a remote path with whether it must be skipped. Cases cover system files,
    // samples, .mlpackage sources, the old constants folder, bundles outside the set and a
    // double-slash path, while files under cond_prefill.mlmodelc or constants_bin are kept.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v2.1/english/.DS_Store", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/x.mlpackage", true},
        {"v2.1/english/x.mlpackage/Data/model.mlmodel", true},
        {"v2.1/english/flowlm_stepv2.mlmodelc/weights/weight.bin", true},
        {"v2.1/english/cond_prefill.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/constants/bos_emb.bin", true},
        {"v2.1/english/constants_bin/bos_emb.bin", false},
        {"v2.1/english/constants_bin/tokenizer.model", false},
        {"v2.1//english/mimi_encoderv3.mlmodelc", true},
    };
    for (const auto& [path, skip] : cases) {
        // The path is streamed into the failure message to name the failing case.
        EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(path, required), skip) << path;
    }
}

TEST_F(PocketTtsDownloaderTest, DownloadsOnlyTheRequiredModelsAndKeepsTheOtherPrecision) {
    // GPU at fp16 must fetch exactly the four bundles checked below and nothing from verify.wav,
    // constants/ or .mlpackage.
    publish();
    const auto languageRoot = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(),
                                                                        PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    EXPECT_EQ(languageRoot, root() / "Models" / "pocket-tts" / "v2.1" / "english");
    std::set<std::string> bundles;
    for (const auto& file : fetched()) {
        EXPECT_FALSE(file.find("verify.wav") != std::string::npos || file.find("/constants/") != std::string::npos ||
                     file.find(".mlpackage") != std::string::npos)
            << file;
        if (const auto at = file.find(".mlmodelc"); at != std::string::npos) {
            // Cuts the bundle folder name out of a fetched path, from after the '/' before
            // ".mlmodelc" to the end of that 9-character suffix. For example,
            // "v2.1/english/mimi_decoder.mlmodelc/coremldata.bin" yields "mimi_decoder.mlmodelc".
            bundles.insert(file.substr(file.rfind('/', at) + 1, at + 9 - file.rfind('/', at) - 1));
        }
    }
    EXPECT_EQ(bundles, (std::set<std::string>{"cond_prefill.mlmodelc", "flow_decoder_fused.mlmodelc", "flowlm_step.mlmodelc",
                                              "mimi_decoder.mlmodelc"}));
    // tokenizer.model arrives with constants_bin.
    EXPECT_TRUE(fs::exists(languageRoot / "constants_bin" / "tokenizer.model"));

    // A second call finds the pack and asks the hub nothing; int8 then fetches its own flow model and the
    // fp16 bundle stays for whoever else uses it.
    server.clearRequests();
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(), PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(fetched().empty());
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(), PocketTtsPrecision::int8,
                                              PocketTtsModelPlacement::gpu);
    // int8 adds flowlm_stepv2 beside flowlm_step, and the fp16 bundle is not removed.
    EXPECT_TRUE(fs::exists(languageRoot / "flowlm_stepv2.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(languageRoot / "flowlm_step.mlmodelc" / "coremldata.bin"));
}

TEST_F(PocketTtsDownloaderTest, IncompletePacksAreFetchedAgainAndMissingFilesBackfilled) {
    publish();
    const auto languageRoot = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(),
                                                                        PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // A bundle left half-written counts as missing, though every name exists.
    hubtest::writeFile(languageRoot / "mimi_decoder.mlmodelc" / "weights.bin.partial", "x");
    fs::remove(languageRoot / "mimi_decoder.mlmodelc" / "coremldata.bin");
    server.clearRequests();
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(), PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(fs::exists(languageRoot / "mimi_decoder.mlmodelc" / "coremldata.bin"));
    // The call saw the bundle as incomplete, fetched again and restored the marker.
    EXPECT_FALSE(fetched().empty());

    // A cached pack without bos_before_voice.bin gets that one file.
    fs::remove(languageRoot / "constants_bin" / "bos_before_voice.bin");
    server.clearRequests();
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(), PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::gpu);
    // Only the missing file is requested, not the whole pack.
    EXPECT_EQ(fetched(), std::vector<std::string>{"v2.1/english/constants_bin/bos_before_voice.bin"});
    EXPECT_TRUE(fs::exists(languageRoot / "constants_bin" / "bos_before_voice.bin"));
}

TEST_F(PocketTtsDownloaderTest, BackfillFailuresOnlyWarnAndLargePacksGetTheReprojection) {
    // spanish_24l is published without bos_before_voice.bin and placed on the ANE.
    publish("spanish_24l", false);
    const auto languageRoot = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::spanish24L, root(),
                                                                        PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane);
    // The 24-layer pack also brings the reprojection file, stored at the repository root rather
    // than in the language folder.
    EXPECT_TRUE(fs::exists(root() / "Models" / "pocket-tts" / "encoder_recover_pinv.bin"));
    // The ANE placement takes the _ane flow step bundle.
    EXPECT_TRUE(fs::exists(languageRoot / "flowlm_step_ane.mlmodelc" / "coremldata.bin"));
    hubtest::LogCapture log;
    // The backfill fails because the hub lacks the file; this is logged once and the call still
    // returns the language root.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::spanish24L, root(), PocketTtsPrecision::fp16,
                                                        PocketTtsModelPlacement::ane),
              languageRoot);
    EXPECT_EQ(log.count("Failed to backfill bos_before_voice.bin for spanish_24l: "), 1u);

    try {
        // aneState needs pocket_state.mlmodelc, which the hub pack lacks, so the call fails with
        // modelNotFound naming the expected local path.
        PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::spanish24L, root(), PocketTtsPrecision::fp16,
                                                  PocketTtsModelPlacement::aneState);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_TRUE(error.payload().starts_with("pocket_state.mlmodelc is required for the `.aneState` placement")) << error.payload();
        EXPECT_NE(error.payload().find((languageRoot / "pocket_state.mlmodelc").string()), std::string::npos);
    }
}

TEST_F(PocketTtsDownloaderTest, FetchesVoicesOnceAndHonoursOfflineMode) {
    publish();
    const auto languageRoot = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root(),
                                                                        PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // Deleting the voice file forces ensureVoice to fetch it.
    fs::remove(languageRoot / "constants_bin" / "alba.safetensors");
    server.clearRequests();
    // "al-ba!" resolves to the voice alba, so only alba.safetensors is requested and parsed into a
    // snapshot of 3 positions.
    const auto voice = PocketTtsResourceDownloader::ensureVoice("al-ba!", PocketTtsLanguage::english, languageRoot);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    EXPECT_EQ(fetched(), std::vector<std::string>{"v2.1/english/constants_bin/alba.safetensors"});
    server.clearRequests();
    // The same voice again is served from disk.
    PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, languageRoot);
    EXPECT_TRUE(fetched().empty());

    try {
        // A name made only of punctuation is rejected.
        PocketTtsResourceDownloader::ensureVoice("?!", PocketTtsLanguage::english, languageRoot);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.payload(), "Invalid voice name: ?!");
    }
    // In offline mode, a voice not on disk throws DownloadError and the hub gets no request.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(PocketTtsResourceDownloader::ensureVoice("other", PocketTtsLanguage::english, languageRoot), DownloadError);
    EXPECT_TRUE(fetched().empty());
}

TEST_F(PocketTtsDownloaderTest, FetchesTheCloningEncodersAndRepairsAPacksOwnOnce) {
    // The shared cloning encoder sits at the hub root.
    hubtest::writeFile(hub_.path() / "mimi_encoderv2.mlmodelc" / "coremldata.bin", hubtest::payload(64));
    // Italian's own encoder lacks its marker on the hub: every download of it stays incomplete.
    hubtest::writeFile(hub_.path() / "v2.1" / "italian" / "mimi_encoderv3.mlmodelc" / "weights" / "weight.bin",
                       hubtest::payload(64));
    publish("german");
    // The local repository folder that mirrors the hub's layout.
    const fs::path repoDir = root() / "Models" / "pocket-tts";

    hubtest::LogCapture log;
    // The first call downloads the shared encoder's single file and logs it.
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(root());
    EXPECT_EQ(shared, repoDir / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(fetched(), std::vector<std::string>{"mimi_encoderv2.mlmodelc/coremldata.bin"});
    EXPECT_TRUE(log.has("Downloading Mimi encoder for voice cloning..."));
    server.clearRequests();
    // The second call finds it cached and fetches nothing.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureMimiEncoder(root()), shared);
    EXPECT_TRUE(fetched().empty());
    EXPECT_TRUE(log.has("Mimi encoder found in cache"));
    // An interrupted bundle is not taken for the encoder; a leftover the hub cannot complete is cleared.
    fs::remove(shared / "coremldata.bin");
    hubtest::writeFile(shared / "model.onnx.partial", "x");
    // The bundle without its marker is downloaded again, and the .partial leftover is gone
    // afterwards.
    PocketTtsResourceDownloader::ensureMimiEncoder(root());
    EXPECT_TRUE(fs::exists(shared / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(shared / "model.onnx.partial"));

    server.clearRequests();
    // German's own encoder is fetched from its pack folder.
    const auto german = PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root());
    EXPECT_EQ(german, repoDir / "v2.1" / "german" / "mimi_encoderv3.mlmodelc");
    EXPECT_EQ(fetched(), std::vector<std::string>{"v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin"});
    server.clearRequests();
    EXPECT_EQ(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root()), german);
    EXPECT_TRUE(fetched().empty());

    server.clearRequests();
    // Italian's bundle never gets its marker. It is fetched, found corrupt, cleared and fetched
    // once more (hence the weight file twice), then the call returns an empty result so callers
    // use the shared encoder with reprojection.
    EXPECT_FALSE(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root()));
    EXPECT_EQ(fetched(), (std::vector<std::string>{"v2.1/italian/mimi_encoderv3.mlmodelc/weights/weight.bin",
                                                   "v2.1/italian/mimi_encoderv3.mlmodelc/weights/weight.bin"}));
    EXPECT_TRUE(log.has("Per-language Mimi encoder bundle for italian is corrupt after resume; clearing and "
                        "re-downloading once..."));
    EXPECT_TRUE(log.has("Per-language Mimi encoder unavailable or incomplete for italian; falling back to the shared "
                        "encoder + reprojection."));
    // A pack the hub does not have falls back too; a cancellation does not.
    EXPECT_FALSE(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::spanish, root()));
    // A stop already requested makes the call throw a cancellation instead of returning empty.
    std::stop_source stopped;
    stopped.request_stop();
    std::exception_ptr cancelled;
    try {
        PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::portuguese, root(), stopped.get_token());
    } catch (...) {
        cancelled = std::current_exception();
    }
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(RetryPolicy::isCancellation(cancelled));

    // Without the shared encoder on the hub cloning cannot start.
    fs::remove_all(shared);
    fs::remove_all(hub_.path() / "mimi_encoderv2.mlmodelc");
    EXPECT_ANY_THROW(PocketTtsResourceDownloader::ensureMimiEncoder(root()));
}
