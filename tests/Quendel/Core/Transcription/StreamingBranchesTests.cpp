// The transcriber's unified, Nemotron and end-of-utterance branches over tiny model sets from a local hub, and the
// padding of the end-of-utterance branch.

#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyNemotronMultilingualModels.hpp"
#include "support/TinyStreamingModels.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

const std::string mark = "\xE2\x96\x81";

testsupport::TdtJointScript tokenScript(int blank, const std::vector<int>& codes) {
    testsupport::TdtJointScript script;
    script.blankId = blank;
    script.fallback = {blank, 1.0f, 1, {}, {}};
    for (const int code : codes) {
        script.on(code, {code, 0.9f, 1, {}, {}});
        script.on(code, code, {blank, 1.0f, 1, {}, {}});
    }
    return script;
}

class StreamingBranchesTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::HttpTestServer server;
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
    Transcriber transcriber;
};

TEST_F(StreamingBranchesTest, UnifiedTranscribesWithWords) {
    testsupport::writeUnifiedRepository(home / "served", "parakeet_unified_encoder_int8.mlmodelc", 1501, 188,
                                        tokenScript(1024, {3, 4, 6}), {{3, mark + "Hel"}, {4, "lo"}, {6, mark + "world"}});
    server.serveHubRepository("Vornhall/parakeet-unified-en-0.6b-coreml", home / "served");
    std::vector<double> fractions;
    transcriber.prepare(SpeechEngine::unified(), [&](double fraction) { fractions.push_back(fraction); });
    ASSERT_TRUE(transcriber.isLoaded(SpeechEngine::unified()));
    EXPECT_FALSE(fractions.empty());
    const auto result = transcriber.transcribe(std::vector<float>(16000, 0.01f), "en");
    EXPECT_EQ(result.text, "Hello world");
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "Hello");
    EXPECT_NEAR(result.words[1].start, 5 * 0.08, 1e-9);
}

TEST_F(StreamingBranchesTest, EndOfUtteranceWordsIncludeTheFinalFlush) {
    // Tokens in chunks 0 and 2; a recording of 10,081 samples is padded to 20,160, whose full windows are
    // chunks 0 and 1: chunk 2 is decoded only by the final flush.
    std::vector<std::vector<int>> chunks(20);
    chunks[0] = {11, 12, 0, 0};
    chunks[2] = {0, 13, 0, 0};
    testsupport::writeEouRepository(home / "served" / "320ms", {}, chunks, tokenScript(1026, {11, 12, 13}),
                                    {{11, mark + "He"}, {12, "llo"}, {13, mark + "again"}});
    server.serveHubRepository("Vornhall/parakeet-realtime-eou-120m-coreml", home / "served");
    transcriber.prepare(SpeechEngine::eou(), {});
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        const auto result = transcriber.transcribe(std::vector<float>(10081, 0.01f), std::nullopt);
        EXPECT_EQ(result.text, "Hello again");
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_EQ(result.words[1].text, "again");
        EXPECT_NEAR(result.words[1].start, (2 * 4 + 1) * 0.08, 1e-9);
    }
}

TEST_F(StreamingBranchesTest, EnglishNemotronTranscribesWithWords) {
    std::vector<std::vector<int>> chunks(8);
    chunks[0] = {11, 0, 12, 0};
    chunks[1] = {0, 0, 13, 0};
    testsupport::writeNemotronRepository(
        home / "served" / "nemotron_coreml_2240ms", 233, 4, chunks, tokenScript(1024, {11, 12, 13}),
        {{11, mark + "He"}, {12, "llo"}, {13, mark + "there"}},
        {R"({"chunk_ms": 2240, "chunk_mel_frames": 224, "pre_encode_cache": 9, "total_mel_frames": 233})", true});
    server.serveHubRepository("Vornhall/nemotron-speech-streaming-en-0.6b-coreml", home / "served");
    transcriber.prepare(SpeechEngine::nemotronEnglish(), {});
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        // 1.5 chunks: the second is decoded by the finish.
        const auto result = transcriber.transcribe(std::vector<float>(35840 + 17920, 0.01f), std::nullopt);
        EXPECT_EQ(result.text, "Hello there");
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_NEAR(result.words[1].start, (4 + 2) * 0.08, 1e-9);
    }
}

TEST_F(StreamingBranchesTest, MultilingualNemotronFollowsTheSpokenLanguage) {
    // Prompt "auto" (no language): a Russian tag and two words; prompt "ru": other words.
    const std::vector<std::vector<std::vector<int>>> script{{{5, 0}, {21, 6}}, {}, {{9, 0}, {0, 10}}};
    testsupport::writeMultilingualVariant(home / "served" / "multilingual" / "2240ms", script,
                                          {{5, mark + "Pri"}, {6, "vet"}, {9, mark + "da"}, {10, mark + "net"}, {21, "<ru>"}});
    server.serveHubRepository("Vornhall/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", home / "served");
    std::vector<double> fractions;
    transcriber.prepare(SpeechEngine::nemotronMultilingual(), [&](double fraction) { fractions.push_back(fraction); });
    ASSERT_TRUE(transcriber.isLoaded(SpeechEngine::nemotronMultilingual()));
    EXPECT_FALSE(fractions.empty());
    const std::vector<float> recording(testsupport::multilingualChunkSamples * 3 / 2, 0.01f);
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        const auto russian = transcriber.transcribe(recording, "ru");
        EXPECT_EQ(russian.text, "da net");
        ASSERT_EQ(russian.words.size(), 2u);
        EXPECT_NEAR(russian.words[1].start, 3 * 0.08, 1e-9);
        const auto automatic = transcriber.transcribe(recording, std::nullopt);
        EXPECT_EQ(automatic.text, "Privet");
        ASSERT_EQ(automatic.words.size(), 1u);
        EXPECT_NEAR(automatic.words[0].start, 0.0, 1e-9);
    }
}

TEST(EouPadding, RecordingsArePaddedToWholeWindows) {
    for (const auto& [count, padded] : std::vector<std::pair<std::size_t, std::size_t>>{
             {10080, 10080}, {10081, 20160}, {4000, 10080}, {20160, 20160}, {1, 10080}}) {
        const std::vector<float> samples(count, 0.5f);
        const auto result = Transcriber::paddedToEouWindows(samples);
        ASSERT_EQ(result.size(), padded);
        EXPECT_EQ(result[count - 1], 0.5f);
        if (padded > count) {
            EXPECT_EQ(result.back(), 0.0f);
        }
    }
}

}  // namespace
}  // namespace quendel
