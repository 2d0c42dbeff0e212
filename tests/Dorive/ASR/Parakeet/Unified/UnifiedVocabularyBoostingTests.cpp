// Custom vocabulary in the unified engines, with a real boosting session over a tiny token-coded CTC pair: the
// unified set (whose tokens sit at fixed frames) transcribes "deploy kubernetis now" while the audio spells
// "deploy kubernetes", so the session has a misspelt term to put right.

#include "../MonoBuffer.hpp"
#include "../SlidingWindow/CustomVocabulary/CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "support/TinyStreamingModels.hpp"

#include <gtest/gtest.h>

namespace dorive {
namespace {

using asrtest::mark;
using ctctest::vocabularyOf;
using parakeettest::monoBuffer;
using testsupport::audioForCodes;
using testsupport::spell;

// Frame t of every unified window has code t + 1 and code c emits token c: "▁de" at frame 0, "ploy" at 11,
// "▁kuber" at 14, "ne" at 24, "tis" at 33 and "▁now" at 50.
const std::map<int, std::string> unifiedPieces{{1, mark + "de"}, {12, "ploy"}, {15, mark + "kuber"},
                                               {25, "ne"},        {34, "tis"},  {51, mark + "now"}};

// The audio spells "deploy kubernetes" over frames 0-35, then stays silent; `frames` frames in all.
std::vector<float> spokenAudio(std::size_t frames) {
    std::vector<int> codes = spell("deploy");
    const auto term = spell("kubernetes");
    codes.insert(codes.end(), term.begin(), term.end());
    codes.resize(frames, 0);
    return audioForCodes(codes);
}

class UnifiedVocabularyTest : public ctctest::CtcHubTest {
protected:
    void SetUp() override {
        serve();
        testsupport::TdtJointScript script;
        script.blankId = 1024;
        script.fallback = {1024, 1.0f, 1, {}, {}};
        for (const auto& [code, piece] : unifiedPieces) {
            script.on(code, {code, 0.9f, 1, {}, {}});
            script.on(code, code, {1024, 1.0f, 1, {}, {}});
        }
        testsupport::writeUnifiedRepository(unifiedHub.path(), "parakeet_unified_encoder_int8.mlmodelc", 1501, 188, script,
                                            unifiedPieces);
        testsupport::writeUnifiedRepository(unifiedHub.path(),
                                            "parakeet_unified_encoder_streaming_" + streaming.contextSuffix() + "_int8.mlmodelc",
                                            streaming.windowSamples() / 160 + 1,
                                            streaming.windowSamples() / streaming.frameSamples, script, unifiedPieces);
        server.serveHubRepository("Vornhall/parakeet-unified-en-0.6b-coreml", unifiedHub.path());
    }

    CtcModels ctcModels() { return CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m); }

    std::unique_ptr<StreamingUnifiedAsrManager> streamingEngine() {
        auto engine = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, streaming, UnifiedEncoderPrecision::int8);
        engine->loadModels(std::nullopt, std::nullopt, {});
        return engine;
    }

    testsupport::TemporaryFolder unifiedHub;
    // 70 frames of left context, 2 new and 2 of look-ahead: until the stream passes 74 frames every window
    // starts at frame 0, so stream frame t has code t + 1 as in the offline set; later windows decode only
    // codes 71 and 72, which emit nothing.
    const UnifiedConfig streaming = UnifiedConfig::withContext(2, 2);
};

TEST_F(UnifiedVocabularyTest, OfflineEngineRescoresTheTextAndKeepsTheDecodedTimings) {
    UnifiedAsrManager engine(std::nullopt, UnifiedConfig::withContext(13, 13), UnifiedEncoderPrecision::int8);
    engine.loadModels(std::nullopt, std::nullopt, {});
    const auto audio = spokenAudio(60);
    const auto plain = engine.transcribeWithTimings(audio);
    EXPECT_EQ(plain.text, "deploy kubernetis now");
    ASSERT_EQ(plain.tokenTimings.size(), 6u);

    hubtest::LogCapture log;
    engine.configureVocabularyBoosting(vocabularyOf({"kubernetes"}), ctcModels());
    EXPECT_TRUE(log.has("Vocabulary boosting configured with 1 terms"));
    const auto boosted = engine.transcribeWithTimings(audio);
    EXPECT_EQ(boosted.text, "deploy kubernetes now");
    EXPECT_EQ(boosted.tokenTimings, plain.tokenTimings);  // only the text changes
    EXPECT_EQ(engine.transcribe(audio), "deploy kubernetes now");

    // An empty recording: nothing to rescore, nothing returned.
    const auto empty = engine.transcribeWithTimings({});
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.tokenTimings.empty());

    // A session that cannot be made (no CTC tokenizer beside the models) keeps the one installed; so do a
    // reset and a cleanup followed by a new load, and the streaming interface's finish is rescored too.
    const auto models = ctcModels();
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(engine.configureVocabularyBoosting(vocabularyOf({"kubectl"}), models), CtcTokenizer::Error);
    EXPECT_TRUE(engine.hasVocabularyBoosting());
    engine.reset();
    engine.cleanup();
    engine.loadModels(std::nullopt, std::nullopt, {});
    engine.appendAudio(monoBuffer(audio));
    EXPECT_EQ(engine.finish(), "deploy kubernetes now");

    UnifiedAsrManager fresh(std::nullopt, UnifiedConfig::withContext(13, 13), UnifiedEncoderPrecision::int8);
    EXPECT_THROW(fresh.configureVocabularyBoosting(vocabularyOf({"kubernetes"}), models), CtcTokenizer::Error);
    EXPECT_FALSE(fresh.hasVocabularyBoosting());
}

TEST_F(UnifiedVocabularyTest, StreamingEngineCommitsRescoredSegmentsOfFifteenSeconds) {
    auto engine = streamingEngine();
    engine->configureVocabularyBoosting(vocabularyOf({"kubernetes"}), ctcModels());
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

    // 16 s of audio in uneven pieces; the tokens are all decoded within the first 5 s.
    const auto audio = spokenAudio(200);
    std::size_t fed = 0;
    bool committed = false;
    for (std::size_t piece = 7000; fed < audio.size(); piece = piece * 5 % 21001 + 3000) {
        const auto n = std::min(piece, audio.size() - fed);
        engine->appendAudio(monoBuffer(std::span<const float>(audio).subspan(fed, n)));
        engine->processBufferedAudio();
        fed += n;
        if (fed < 240000) {
            // Below 15 s of rescoring audio nothing is committed: the text is the decoded one.
            EXPECT_EQ(engine->getPartialTranscript().find("kubernetes"), std::string::npos) << fed;
        } else if (!committed) {
            committed = true;
            // Everything before the last word ("now", at 4 s) is committed, rescored; the rescoring audio
            // then starts a second before "now".
            EXPECT_EQ(engine->getPartialTranscript(), "deploy kubernetes now") << fed;
            EXPECT_EQ(engine->vocabAudioGlobalStart(), 48000);
            ASSERT_FALSE(partials.empty());
            EXPECT_EQ(partials.back(), "deploy kubernetes now");
        }
    }
    ASSERT_TRUE(committed);
    EXPECT_EQ(engine->finish(), "deploy kubernetes now");
    // Nothing left pending: the rescoring audio is let go.
    EXPECT_EQ(engine->vocabAudioGlobalStart(), static_cast<std::int64_t>(audio.size()));
    EXPECT_EQ(engine->finish(), "deploy kubernetes now");
    // The token timings are the decoded ones, on the stream's clock.
    const auto words = engine->consumeWordTimings();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1].word, "kubernetis");
    EXPECT_NEAR(words[1].startTime, 14 * 0.08, 1e-9);
    EXPECT_NEAR(words[2].startTime, 50 * 0.08, 1e-9);

    // A reset clears the stream but keeps the vocabulary.
    engine->reset();
    engine->appendAudio(monoBuffer(spokenAudio(60)));
    EXPECT_EQ(engine->finish(), "deploy kubernetes now");
}

TEST_F(UnifiedVocabularyTest, StreamingEngineConfiguredMidStreamRescoresOnlyWhatItHeard) {
    const auto audio = spokenAudio(60);
    const auto vocabulary = vocabularyOf({"kubernetes"});
    const auto models = ctcModels();

    // Configured after the first 8 frames were decoded: "de" is committed as it stands; the rest is rescored
    // against the audio from 0.64 s on, with timings moved onto that audio.
    auto early = streamingEngine();
    early->appendAudio(monoBuffer(std::span<const float>(audio).first(8 * 1280)));
    early->processBufferedAudio();
    EXPECT_EQ(early->getPartialTranscript(), "de");
    early->configureVocabularyBoosting(vocabulary, models);
    EXPECT_EQ(early->vocabAudioGlobalStart(), 8 * 1280);
    early->appendAudio(monoBuffer(std::span<const float>(audio).subspan(8 * 1280)));
    EXPECT_EQ(early->finish(), "deploy kubernetes now");

    // Configured once all audio had arrived but before it was decoded: the tokens start before the audio
    // kept for rescoring, so the segment is committed as decoded.
    auto late = streamingEngine();
    late->appendAudio(monoBuffer(audio));
    late->configureVocabularyBoosting(vocabulary, models);
    EXPECT_EQ(late->finish(), "deploy kubernetis now");
}

TEST(UnifiedVocabularySegmentsTest, SegmentCutsAndLocalTimings) {
    const auto timing = [](const std::string& text, double start) { return TokenTiming{text, 1, start, start + 0.08, 0.9f}; };
    const std::vector<TokenTiming> words{timing(" de", 0.0), timing("ploy", 0.88), timing(" kuber", 1.12), timing("ne", 1.92)};
    struct Case {
        std::vector<TokenTiming> timings;
        bool force;
        std::optional<std::size_t> cut;
    };
    const std::vector<Case> cases{
        {{}, true, std::nullopt},
        {words, true, 4},
        {words, false, 2},                                          // before the last word, which may grow
        {{words[0], words[1]}, false, std::nullopt},                // the only word starts at index 0
        {{timing("ploy", 0.0), timing("ne", 0.1)}, false, std::nullopt},  // no word start at all
        {{timing("x", 0.0), timing(" y", 0.1)}, false, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(cases[i].timings, cases[i].force), cases[i].cut) << i;
    }

    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(words, 0.9);
    ASSERT_EQ(local.size(), 2u);  // " de" and "ploy" began before the segment's audio
    EXPECT_EQ(local[0].token, " kuber");
    EXPECT_NEAR(local[0].startTime, 0.22, 1e-9);
    EXPECT_NEAR(local[1].endTime, 1.1, 1e-9);
}

}  // namespace
}  // namespace dorive
