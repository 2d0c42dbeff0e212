/*
 * Runs the Mandarin model store and manager against the fixture's hub server, which publishes the
 * Mandarin variant. The tests check that mandarinG2PPipeline needs loadIfNeeded first and
 * downloads each asset once even when two calls overlap. They also check that the result is
 * cached, that the pipeline runs without the optional jieba and g2pW parts when those are missing
 * or broken, and that a custom lexicon survives cleanup. The last test drives the manager from
 * Chinese text to WAV bytes.
 */
#include "../KokoroHubFixture.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/KokoroAneManager.hpp"
#include "MandarinFixtures.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace dorive;
using kokorotest::KokoroHubTest;
using kokorotest::messageOf;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Path prefix under which the server answers file downloads from the hub repository; request
// counts are matched against it.
const std::string resolve = "/" + kokorotest::hubRepository + "/resolve/main/";

// The Mandarin variant on the hub: stages, vocabulary, voices, the pinyin dictionaries and jieba tables under
// "assets/", and the g2pW files (a stand-in picking 了 as ㄌㄧㄠˇ at token position 2) under "g2pw/".
class MandarinHubTest : public KokoroHubTest {
protected:
    // Publishes the base hub first, then fills ANE-zh with two voices, a g2pW model with logits
    // for token position 2, a two-character vocabulary, the sample catalog, both pinyin
    // dictionaries and three jieba HMM tables.
    MandarinHubTest() {
        publish();
        const fs::path zh = hub / "ANE-zh";
        writeVariant(zh, {"voices/zf_001.bin", "voices/zm_010.bin"});
        mandarintest::writeG2pwModel(zh / "g2pw", {{2, mandarintest::logitsFavouring({{1, 5}})}});
        ttsfixtures::writeFile(zh / "g2pw" / "vocab.txt", mandarintest::vocabText({"我", "了"}));
        ttsfixtures::writeFile(zh / "g2pw" / "POLYPHONIC_CHARS.txt", mandarintest::sampleCatalogText());
        ttsfixtures::writeFile(zh / "assets" / "pinyin_single.bin", mandarintest::singlesBytes(mandarintest::sampleSingles()));
        ttsfixtures::writeFile(zh / "assets" / "pinyin_phrases.bin", mandarintest::phrasesBytes(mandarintest::samplePhrases()));
        // The start table holds four floats (16 bytes) and the transition table sixteen; the
        // broken-parts test shows a start file of 5 bytes being rejected against the 16 expected.
        ttsfixtures::writeFile(zh / "assets" / "jieba_hmm_start.bin", mandarintest::floatBytes({-1, -1e30f, -1e30f, -1}));
        ttsfixtures::writeFile(zh / "assets" / "jieba_hmm_trans.bin", mandarintest::floatBytes(std::vector<float>(16, -1)));
        ttsfixtures::writeFile(zh / "assets" / "jieba_hmm_emit.bin", mandarintest::emitBytes({{U'我', {-1, -1, -1, -1}}}));
    }

    // Local cache folder of the Mandarin variant under the models folder.
    fs::path local() const { return models() / "kokoro-82m-coreml" / "ANE-zh"; }
    // Each call builds a separate store on CPU only over the same models folder.
    std::shared_ptr<KokoroAneModelStore> store(KokoroAneVariant variant = KokoroAneVariant::mandarin) const {
        return std::make_shared<KokoroAneModelStore>(models(), KokoroAneComputeUnits::cpuOnly(), variant);
    }
    // Counts GET requests the server received for one file below the resolve prefix.
    std::size_t requestsFor(const std::string& path) const { return server.requests("GET", resolve + path).size(); }
};

}  // namespace

TEST_F(MandarinHubTest, AssemblesOnceWithEveryPartAndCoalescesOverlappingCalls) {
    const auto mandarin = store();
    // Before loadIfNeeded the pipeline is refused with a not-loaded error.
    EXPECT_EQ(messageOf([&] { mandarin->mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    mandarin->loadIfNeeded();

    // The pinyin dictionaries answer slowly, so that the two first calls overlap.
    for (const char* name : {"pinyin_single.bin", "pinyin_phrases.bin"}) {
        // Delaying both dictionary responses by 0.3 seconds keeps the first call downloading while
        // the second one starts.
        server.on("GET", resolve + "ANE-zh/assets/" + name,
                  HttpResponse::file(hub / "ANE-zh" / "assets" / name).withDelay(0.3));
    }
    server.clearRequests();
    hubtest::LogCapture log;
    auto first = std::async(std::launch::async, [&] { return mandarin->mandarinG2PPipeline(); });
    auto second = std::async(std::launch::async, [&] { return mandarin->mandarinG2PPipeline(); });
    const auto pipeline = first.get();
    second.get();
    // Each asset was requested exactly once and assembly was logged once, so the second call
    // waited for the first instead of building again.
    for (const char* name : {"assets/pinyin_single.bin", "assets/pinyin_phrases.bin", "assets/jieba_hmm_emit.bin",
                             "g2pw/vocab.txt", "g2pw/POLYPHONIC_CHARS.txt"}) {
        EXPECT_EQ(requestsFor(std::string("ANE-zh/") + name), 1u) << name;
    }
    EXPECT_EQ(log.count("Loaded Mandarin G2P ("), 1u);
    EXPECT_TRUE(log.has("Loaded Mandarin G2P (phrases=2, singles=21, jieba=true, g2pw=on)"));
    EXPECT_TRUE(log.has("Loaded jieba HMM tables (emit chars=1)"));
    EXPECT_TRUE(pipeline.jiebaHmm().has_value());
    // The picked reading of 了 is third tone, so third-tone sandhi turns 我 into tone 2; offline,
    // the dictionary gives 了 a neutral tone and 我 keeps tone 3.
    EXPECT_EQ(pipeline.phonemize("我了"), "我2ㄌ要3");  // the g2pW pick

    // Cached: no further request. Another variant's store never assembles one.
    server.clearRequests();
    mandarin->mandarinG2PPipeline();
    // The second call makes no file requests, so the assembled pipeline is reused.
    EXPECT_EQ(fileRequests(), 0u);
    const auto english = store(KokoroAneVariant::english);
    english->loadIfNeeded();
    // An English store loads but refuses to build a Mandarin pipeline.
    EXPECT_EQ(messageOf([&] { english->mandarinG2PPipeline(); }),
              "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
}

TEST_F(MandarinHubTest, OfflineWithCachedPinyinOnlyRunsWithoutTheOptionalParts) {
    // The variant and the pinyin dictionaries are cached; the hub is out of reach.
    writeVariant(local(), {"voices/zf_001.bin"});
    mandarintest::writeG2pwModel(local() / "g2pw", {});
    ttsfixtures::writeFile(local() / "g2p" / "pinyin_single.bin", mandarintest::singlesBytes(mandarintest::sampleSingles()));
    ttsfixtures::writeFile(local() / "g2p" / "pinyin_phrases.bin", mandarintest::phrasesBytes(mandarintest::samplePhrases()));
    // With offline mode set and the server stopped, any download fails, so only the files written
    // into the local cache, including the dictionaries under g2p/, can be used.
    HFClient::setOfflineMode(true);
    server.stop();

    const auto mandarin = store();
    mandarin->loadIfNeeded();
    hubtest::LogCapture log;
    const auto pipeline = mandarin->mandarinG2PPipeline();
    EXPECT_TRUE(log.has("Loaded Mandarin G2P (phrases=2, singles=21, jieba=false, g2pw=off)"));
    EXPECT_FALSE(pipeline.jiebaHmm());
    EXPECT_FALSE(pipeline.g2pw());
    // Without g2pW, 了 takes its dictionary reading, and 我 keeps tone 3 because no third tone
    // follows.
    EXPECT_EQ(pipeline.phonemize("我了"), "我3ㄌㄜ5");
}

TEST_F(MandarinHubTest, BrokenOptionalPartsAreLoggedAndMissingPinyinIsAnError) {
    // The start table is cut to 5 bytes, the vocabulary lacks [PAD] and the phrases file is
    // removed; the first two are optional, but the missing dictionary fails the call with the 404.
    ttsfixtures::writeFile(hub / "ANE-zh" / "assets" / "jieba_hmm_start.bin", "short");
    ttsfixtures::writeFile(hub / "ANE-zh" / "g2pw" / "vocab.txt", "[CLS]\n[SEP]\n");
    fs::remove(hub / "ANE-zh" / "assets" / "pinyin_phrases.bin");
    const auto mandarin = store();
    mandarin->loadIfNeeded();
    EXPECT_EQ(messageOf([&] { mandarin->mandarinG2PPipeline(); }),
              "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_phrases.bin");

    // Published now: the next call assembles, without the broken optional parts.
    ttsfixtures::writeFile(hub / "ANE-zh" / "assets" / "pinyin_phrases.bin",
                           mandarintest::phrasesBytes(mandarintest::samplePhrases()));
    hubtest::LogCapture log;
    // The failed assembly was not cached: the same store tries again and now succeeds, with the
    // broken parts logged and left out.
    const auto pipeline = mandarin->mandarinG2PPipeline();
    EXPECT_TRUE(log.has("Jieba HMM tables failed to parse (Jieba HMM table start has size 5 bytes, expected 16); HMM "
                        "segmentation disabled."));
    EXPECT_TRUE(log.has("g2pW load failed (BERT vocab is missing required special token '[PAD]') \u2014 Mandarin G2P "
                        "will run dict-only"));
    EXPECT_TRUE(log.has("Loaded Mandarin G2P (phrases=2, singles=21, jieba=false, g2pw=off)"));
    EXPECT_FALSE(pipeline.jiebaHmm());
}

TEST_F(MandarinHubTest, TheCustomLexiconFollowsThePipelineThroughCleanup) {
    const auto mandarin = store();
    const auto first = MandarinCustomLexicon::parse("我 ni3\n");
    // Set before loadIfNeeded, the lexicon is applied when the pipeline is first assembled and
    // overrides 我's dictionary reading.
    mandarin->setMandarinCustomLexicon(first);  // before assembly
    mandarin->loadIfNeeded();
    EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("我"), "ㄋㄧ3");

    mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("我 hao3\n"));  // after assembly
    // The new lexicon shows up in the pipeline returned next, without calling loadIfNeeded again.
    EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("我"), "ㄏㄠ3");

    // cleanup drops the pipeline, so it must be loaded again; after reloading, the second lexicon
    // still applies.
    mandarin->cleanup();
    EXPECT_EQ(messageOf([&] { mandarin->mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    mandarin->loadIfNeeded();
    EXPECT_EQ(mandarin->mandarinG2PPipeline().phonemize("我"), "ㄏㄠ3");
}

TEST_F(MandarinHubTest, ManagerSynthesisesMandarinText) {
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, models(), KokoroAneComputeUnits::cpuOnly());
    // 你好 gets ni2 hao3 through third-tone sandhi, the full-width comma becomes ',' and 2 is read
    // as 二 before the measure word.
    EXPECT_EQ(manager.phonemes("你好，2个"), "ㄋㄧ2ㄏㄠ3,ㄦ4ㄍㄜ4");
    // Text without Han characters is taken as phonemes and passes unchanged.
    EXPECT_EQ(manager.phonemes("ni hao"), "ni hao");

    manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("好 @ㄏㄠ1\n"));
    // The @ form gives 好 exactly ㄏㄠ1, and 你 keeps tone 3 because 好 is no longer third tone.
    EXPECT_EQ(manager.phonemes("你好"), "ㄋㄧ3ㄏㄠ1");

    // The WAV must be longer than the 44-byte header and begin with RIFF, and synthesis leaves
    // zf_001 in the local voices folder.
    const auto wav = manager.synthesize("你好");
    EXPECT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_TRUE(fs::exists(local() / "voices" / "zf_001.bin"));
    // synthesizeDetailed with voice zm_010 returns non-empty samples at 24000 Hz.
    const auto detailed = manager.synthesizeDetailed("你好", "zm_010");
    EXPECT_EQ(detailed.sampleRate, 24000);
    EXPECT_FALSE(detailed.samples.empty());
}
