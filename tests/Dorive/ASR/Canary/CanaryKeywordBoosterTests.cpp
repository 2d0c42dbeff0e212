/*
 * Checks how CanaryKeywordBooster folds CTC keyword detections into a transcript: first with
 * hand-built detections and a spotter without models, then end to end with tiny scripted CTC
 * models written to a temporary folder, and last by loading the model set from a local hub. The
 * table cases cover score thresholds, matches already present, fuzzy replacement, insertion at a
 * detection's time, one result per term and the order of terms.
 */
#include "../Parakeet/SlidingWindow/CustomVocabulary/CtcFixture.hpp"
#include "Dorive/ASR/Canary/CanaryKeywordBooster.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyCtcModels.hpp"
#include "support/TinyTdtModels.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using Detection = CtcKeywordSpotter::KeywordDetection;

namespace {

CanaryKeywordBooster booster(bool insertOnMiss = true) {
    // -5 is the minimum score (the -9 detection is ignored), 0.97 the maximum similarity, and -3
    // the floor a detection must reach to be inserted on a miss (a -4 detection is reported but
    // not inserted).
    return {CtcKeywordSpotter(CtcModels{}, 1024), nullptr, -5.0f, 0.6f, 0.97f, insertOnMiss, -3.0f};
}

Detection detection(const std::string& text, float score, double startTime = 0) {
    // The detection spans half a second from startTime; the other numeric fields are zero.
    Detection found{CustomVocabularyTerm(text), score, 0, 0, 0, startTime, startTime + 0.5};
    return found;
}

TEST(CanaryKeywordBoosterTest, AppliesDetectionsToTheTranscript) {
    struct Case {
        std::string name;
        std::string transcript;
        std::size_t samples;
        std::vector<Detection> detections;
        bool insertOnMiss;
        std::string text;
        std::vector<std::string> detected;
        std::vector<std::string> applied;
    };
    // Once any detection passes the minimum score, the text is rebuilt from its words and runs of
    // spaces collapse; terms are matched case-insensitively, and the best detection per term is
    // kept.
    const std::vector<Case> cases{
        {"nothing loud enough", "  keep   this ", 16000, {detection("Kafka", -9)}, true, "  keep   this ", {}, {}},
        {"rebuilt from words", "  keep   this ", 16000, {detection("this", -1)}, true, "keep this", {"this"}, {}},
        {"present in capitals", "we use KAFKA here", 16000, {detection("Kafka", -1)}, true, "we use KAFKA here", {"Kafka"}, {}},
        {"similar words replaced", "call jon smyth today", 16000, {detection("John Smith", -1)}, true,
         "call John Smith today", {"John Smith"}, {"John Smith"}},
        // Inner punctuation: the window is the term already (similarity 1), so nothing is inserted again.
        {"present with a comma", "ask new, york now", 16000, {detection("new york", -1, 0.5)}, true, "ask new, york now",
         {"new york"}, {}},
        {"inserted at its time", "one two three four five six seven", 160000, {detection("Kafka", -1, 5.0)}, true,
         "one two three four Kafka five six seven", {"Kafka"}, {"Kafka"}},
        {"past the end", "one two", 16000, {detection("Kafka", -1, 9.0)}, true, "one two Kafka", {"Kafka"}, {"Kafka"}},
        {"below the insert floor", "one two", 16000, {detection("Kafka", -4)}, true, "one two", {"Kafka"}, {}},
        {"no insertion asked", "one two", 16000, {detection("Kafka", -1)}, false, "one two", {"Kafka"}, {}},
        {"no words to insert into", "", 16000, {detection("Kafka", -1)}, true, "", {"Kafka"}, {}},
        {"best per term", "alpha", 16000, {detection("kafka", -2, 0.0), detection("Kafka", -1, 9.0), detection("KAFKA", -1, 0.0)},
         true, "alpha Kafka", {"Kafka"}, {"Kafka"}},
        // Two words first, whatever the scores.
        {"longer terms first", "x y", 16000, {detection("zed", -0.5, 0.0), detection("big data", -2, 9.0)}, true,
         "zed x y big data", {"big data", "zed"}, {"big data", "zed"}},
    };
    for (const auto& c : cases) {
        // A fresh booster is built for each case so insertOnMiss can differ between cases.
        const auto result = booster(c.insertOnMiss).apply(c.transcript, c.samples, c.detections);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.detected, c.detected) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
    }
    // normalize lowercases and strips punctuation, including "¿", leaving "new york".
    EXPECT_EQ(CanaryKeywordBooster::normalize("New, YORK!¿"), "new york");
}

TEST(CanaryKeywordBoosterTest, SpotsAScriptedTermWithTheCtcModels) {
    testsupport::TemporaryFolder folder;
    constexpr int blank = 28;
    // One-hot rows make each code emit its own letter, with code 28 as the blank.
    testsupport::writeCtcRepository(folder.path(), testsupport::letterVocabulary(), testsupport::oneHotCodeRows(blank + 1, blank));
    CanaryKeywordBooster boost{CtcKeywordSpotter(CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m), blank),
                               CtcTokenizer::load(folder.path()), -5.0f, 0.6f, 0.97f, false, -3.0f};
    // The audio spells "zebra" after a pause; the transcript wrote it wrong.
    std::vector<int> codes(20, 0);
    // "zebra" is spelled between two runs of 20 frames of code 0.
    const auto word = testsupport::spell("zebra", 1);
    codes.insert(codes.end(), word.begin(), word.end());
    codes.insert(codes.end(), 20, 0);
    const auto audio = testsupport::audioForCodes(codes);

    CustomVocabularyContext vocabulary;
    vocabulary.terms.emplace_back("zebra", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f);
    std::vector<std::int64_t> ids;
    for (const int code : testsupport::spell("quokka", 0)) ids.push_back(code);
    vocabulary.terms.emplace_back("quokka", std::nullopt, std::nullopt, std::nullopt, ids, 0.8f);

    // tokenized fills ctcTokenIds for a term that lacks them and drops its minSimilarity, while a
    // term that already carries ids comes back unchanged.
    const auto tokenized = boost.tokenized(vocabulary);
    ASSERT_TRUE(tokenized.terms[0].ctcTokenIds.has_value());
    EXPECT_FALSE(tokenized.terms[0].ctcTokenIds->empty());
    EXPECT_FALSE(tokenized.terms[0].minSimilarity.has_value());  // dropped with the new ids
    EXPECT_EQ(tokenized.terms[1], vocabulary.terms[1]);          // already had its ids

    // The spotter finds "zebra" in the audio and it replaces the similar transcript word "zebro".
    const auto result = boost.boost("i saw a zebro there", audio, vocabulary);
    EXPECT_EQ(result.detected, std::vector<std::string>{"zebra"});
    EXPECT_EQ(result.applied, std::vector<std::string>{"zebra"});
    EXPECT_EQ(result.text, "i saw a zebra there");
}

}  // namespace

namespace {

class CanaryKeywordBoosterLoadTest : public ctctest::CtcHubTest {};

TEST_F(CanaryKeywordBoosterLoadTest, LoadsTheCtcModelsFromTheHub) {
    serve();
    const auto loaded = CanaryKeywordBooster::load(-4.0f, 0.5f, true, -2.0f);
    // Loading from the hub sets blank id 1024, a 32,000-sample chunk overlap and at most 240,000
    // samples per model call, and leaves vocab.json in the models folder.
    EXPECT_TRUE(loaded.spotter.models.encoder && loaded.spotter.models.melSpectrogram);
    EXPECT_TRUE(loaded.tokenizer != nullptr);
    EXPECT_EQ(loaded.spotter.blankId, 1024);
    EXPECT_EQ(loaded.spotter.chunkOverlapSamples, 32000);
    EXPECT_EQ(loaded.spotter.maxModelSamples, 240000);
    EXPECT_EQ(loaded.maxSimilarity, 0.97f);
    EXPECT_EQ(loaded.minScore, -4.0f);
    EXPECT_TRUE(loaded.insertOnMiss);
    EXPECT_TRUE(std::filesystem::exists(models() / "parakeet-ctc-110m-coreml" / "vocab.json"));
}

}  // namespace
