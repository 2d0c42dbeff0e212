// Confirmed windows rescored towards a custom vocabulary with the CTC models from a local hub, and the final
// text built from the windows' own texts once rescoring may have changed words.

#include "SlidingWindowFixture.hpp"

#include "CustomVocabulary/CtcFixture.hpp"

namespace dorive {
namespace {

using testsupport::spell;

using ctctest::vocabularyOf;

class SlidingWindowBoostingTest : public ctctest::CtcHubTest {
protected:
    CtcModels fetch() { return CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m); }
};

TEST_F(SlidingWindowBoostingTest, AConfirmedWindowIsRescoredAndTheFinalTextKeepsIt) {
    serve();
    // The audio spells "deploy kubernetes" for the CTC models; the TDT joint hears "Deploy Kubernetis" at the two
    // word starts.
    std::vector<int> codes = spell("deploy");
    const auto term = spell("kubernetes");
    codes.insert(codes.end(), term.begin(), term.end());
    codes.resize(60, 0);
    testsupport::TdtJointScript script;
    const int wordStart = testsupport::letterId("\u2581");
    script.on(wordStart, {100, 0.95f, 1, {}, {}});
    script.on(wordStart, 100, {101, 0.95f, 1, {}, {}});
    script.on(wordStart, 101, {script.blankId, 1.0f, 1, {}, {}});
    const tdttest::TinySet set(AsrModelVersion::v3, script, {{100, tdttest::mark + "Deploy"}, {101, tdttest::mark + "Kubernetis"}});

    hubtest::LogCapture log;
    // Confirmation needs no context here, so the one window of the stream is rescored.
    const SlidingWindowAsrConfig config(8.0, 1.0, 2.0, 2.0, 0.0, 0.5);
    slidingtest::SteeredStream stream(set.models, config);
    stream.manager->configureVocabularyBoosting(vocabularyOf({"kubernetes"}), fetch());
    EXPECT_TRUE(log.has("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    auto updates = stream.manager->transcriptionUpdates();
    slidingtest::pushUnevenly(*stream.manager, testsupport::audioForCodes(codes));
    EXPECT_EQ(stream.manager->finish(), "Deploy Kubernetes");
    stream.manager->cancel();
    const auto update = updates.next();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->isConfirmed);
    EXPECT_EQ(update->text, "Deploy Kubernetes");
    EXPECT_EQ(update->tokenIds, (std::vector<int>{100, 101}));
    EXPECT_EQ(stream.manager->volatileTranscript(), "Deploy Kubernetes");
}

TEST_F(SlidingWindowBoostingTest, WithBoostingTheFinalTextHasEveryWindowEvenWhenAVolatileOneReplacedTheLast) {
    serve();
    const tdttest::TinySet set(AsrModelVersion::v3, slidingtest::scriptedJoint(), slidingtest::scriptedVocabulary());
    slidingtest::SteeredStream stream(set.models, slidingtest::gridConfig);
    stream.manager->configureVocabularyBoosting(vocabularyOf({"kubernetes"}), fetch());
    slidingtest::pushUnevenly(*stream.manager, slidingtest::scriptedAudio());
    // The tiny CTC model hears letters in the scripted audio and the rescorer puts the term in where it finds
    // it, but only in the confirmed windows 1 and 3 (for w16 and w21): volatile windows are never rescored.
    // Window 1 was then replaced as the volatile text by the low-confidence window 2; the live transcript no
    // longer holds it, the final text does.
    EXPECT_EQ(stream.manager->finish(), "w11 w12 w13 w14 w15 kubernetes w17 w18 w19 w23 w20 kubernetes w22");
    EXPECT_EQ(stream.manager->confirmedTranscript() + " " + stream.manager->volatileTranscript(),
              "w11 w12 w13 w14 w15 w18 w19 w23 w20 kubernetes w22");
}

}  // namespace
}  // namespace dorive
