// The transcriber's unified, Nemotron and end-of-utterance branches over tiny model sets from a local hub, and the
// padding of the end-of-utterance branch.

#include "TranscriberHubTest.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

using StreamingBranchesTest = TranscriberHubTest;

TEST_F(StreamingBranchesTest, UnifiedTranscribesWithWords) {
    const auto unified = served::unified();
    serve(unified);
    std::vector<double> fractions;
    transcriber.prepare(SpeechEngine::unified(), [&](double fraction) { fractions.push_back(fraction); });
    ASSERT_TRUE(transcriber.isLoaded(SpeechEngine::unified()));
    EXPECT_FALSE(fractions.empty());
    const auto result = transcriber.transcribe(unified.recording, "en");
    EXPECT_EQ(result.text, "Hello world");
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "Hello");
    EXPECT_NEAR(result.words[1].start, 5 * 0.08, 1e-9);
}

TEST_F(StreamingBranchesTest, EndOfUtteranceWordsIncludeTheFinalFlush) {
    // Tokens in chunks 0 and 2; a recording of 10,081 samples is padded to 20,160, whose full windows are
    // chunks 0 and 1: chunk 2 is decoded only by the final flush.
    const auto eou = served::eou();
    ASSERT_EQ(eou.recording.size(), 10081u);
    serve(eou);
    transcriber.prepare(SpeechEngine::eou(), {});
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        const auto result = transcriber.transcribe(eou.recording, std::nullopt);
        EXPECT_EQ(result.text, "Hello again");
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_EQ(result.words[1].text, "again");
        EXPECT_NEAR(result.words[1].start, (2 * 4 + 1) * 0.08, 1e-9);
    }
}

TEST_F(StreamingBranchesTest, EnglishNemotronTranscribesWithWords) {
    // 1.5 chunks: the second is decoded by the finish.
    const auto nemotron = served::nemotronEnglish();
    serve(nemotron);
    transcriber.prepare(SpeechEngine::nemotronEnglish(), {});
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        const auto result = transcriber.transcribe(nemotron.recording, std::nullopt);
        EXPECT_EQ(result.text, "Hello there");
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_NEAR(result.words[1].start, (4 + 2) * 0.08, 1e-9);
    }
}

TEST_F(StreamingBranchesTest, MultilingualNemotronFollowsTheSpokenLanguage) {
    // Prompt "auto" (no language): a Russian tag and two words; prompt "ru": other words.
    const auto multilingual = served::nemotronMultilingual();
    serve(multilingual);
    std::vector<double> fractions;
    transcriber.prepare(SpeechEngine::nemotronMultilingual(), [&](double fraction) { fractions.push_back(fraction); });
    ASSERT_TRUE(transcriber.isLoaded(SpeechEngine::nemotronMultilingual()));
    EXPECT_FALSE(fractions.empty());
    for (int dictation = 0; dictation < 2; ++dictation) {  // each dictation starts afresh
        const auto russian = transcriber.transcribe(multilingual.recording, "ru");
        EXPECT_EQ(russian.text, "da net");
        ASSERT_EQ(russian.words.size(), 2u);
        EXPECT_NEAR(russian.words[1].start, 3 * 0.08, 1e-9);
        const auto automatic = transcriber.transcribe(multilingual.recording, std::nullopt);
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
