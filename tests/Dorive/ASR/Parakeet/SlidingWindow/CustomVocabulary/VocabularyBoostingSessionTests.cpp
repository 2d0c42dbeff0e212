/*
 * Runs VocabularyBoostingSession end to end against tiny CTC models served from a local hub. Each
 * test serves the repository before fetch downloads and loads it, then builds a session from terms
 * spelt in the tiny letter tokens. rescore must swap a misspelt transcript word for a term the
 * audio spells, give no output when nothing changes or input is missing, and log a warning when
 * the encoder fails. The constructor must reject a missing tokenizer or empty vocabulary, and
 * choose its similarity floor from the vocabulary size or take a preset.
 */
#include "CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using testsupport::audioForCodes;
using testsupport::spell;

namespace {

using ctctest::vocabularyOf;

class VocabularyBoostingSessionTest : public ctctest::CtcHubTest {
protected:
    // Downloads into the default cache folder and loads from there, so serve() has to run first.
    CtcModels fetch() { return CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m); }
};

TEST_F(VocabularyBoostingSessionTest, AudioSpellingTheTermFixesAMisspeltTranscript) {
    serve();
    const VocabularyBoostingSession session(vocabularyOf({"kubernetes"}), fetch());
    EXPECT_EQ(session.spotter.blankId, ctctest::letterBlank);
    EXPECT_EQ(session.vocabSizeConfig.cbw, 4.5f);

    // "deploy" over frames 0-11, then the term spelt over frames 12-33, then silence.
    std::vector<int> codes = spell("deploy");
    const auto term = spell("kubernetes");
    codes.insert(codes.end(), term.begin(), term.end());
    codes.resize(60, 0);
    // Word timings in 0.08 s frames; "Kubernetis." over frames 14–34 lies on the spelt term.
    const auto tokens = ctctest::wordTokens({{"Deploy", {0, 12}}, {"Kubernetis.", {14, 34}}});

    hubtest::LogCapture log;
    const auto output = session.rescore("Deploy Kubernetis.", tokens, audioForCodes(codes));
    ASSERT_TRUE(output);
    // The trailing full stop stays in the text, while replacementWord holds the bare term.
    EXPECT_EQ(output->text, "Deploy Kubernetes.");
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "Kubernetis.");
    EXPECT_EQ(output->replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(log.has("Vocabulary rescoring applied 1 replacement(s)"));

    // Spelt correctly already: nothing to put in, so no output at all.
    EXPECT_FALSE(session.rescore("Deploy Kubernetes", ctctest::wordTokens({{"Deploy", {0, 12}}, {"Kubernetes", {14, 34}}}),
                                 audioForCodes(codes)));
    // Nothing to work on.
    EXPECT_FALSE(session.rescore("Deploy Kubernetis", {}, audioForCodes(codes)));
    // Empty audio gives no output either.
    EXPECT_FALSE(session.rescore("Deploy Kubernetis", tokens, {}));
}

// A model without a CTC head makes the encoder fail; rescore then returns no output and logs why
// instead of throwing.
TEST_F(VocabularyBoostingSessionTest, AFailingEncoderLeavesTheTextWithAWarning) {
    testsupport::TinyCtcOptions options;
    options.noHead = true;
    serve(options);
    const VocabularyBoostingSession session(vocabularyOf({"kubernetes"}), fetch());
    hubtest::LogCapture log;
    const auto output = session.rescore("Kubernetis", ctctest::wordTokens({{"Kubernetis", {0, 20}}}),
                                        audioForCodes(spell("kubernetes")));
    EXPECT_FALSE(output);
    EXPECT_TRUE(log.has("Vocabulary rescoring failed: ASR processing failed: Missing CTC head output from encoder model "
                        "(expected ctc_head_raw_output or ctc_head_output)"));
}

TEST_F(VocabularyBoostingSessionTest, TheTokenizerMustBeInTheVariantsFolder) {
    serve();
    const CtcModels models = fetch();
    // The tokenizer is removed only after fetch, so loading still succeeds and the constructor is
    // what fails.
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession(vocabularyOf({"kubernetes"}), models), CtcTokenizer::Error);
    CtcModels empty = models;
    empty.vocabulary.clear();
    // tokenizer.json is already gone here, so this AsrModelsError shows the empty vocabulary is
    // rejected before the tokenizer is read.
    EXPECT_THROW(VocabularyBoostingSession(vocabularyOf({"kubernetes"}), empty), AsrModelsError);
}

TEST_F(VocabularyBoostingSessionTest, TheVocabularySizeChoosesTheSimilarityFloor) {
    serve();
    const CtcModels models = fetch();
    // 10 terms give 0.5, 11 give 0.55 and 101 give 0.6, while cbw stays 4.5 throughout.
    for (const auto& [count, expected] : std::vector<std::pair<int, float>>{{10, 0.5f}, {11, 0.55f}, {101, 0.6f}}) {
        std::vector<std::string> terms;
        // Names repeat after 26 terms, so 101 includes duplicates such as "terma", yet the floor
        // follows the count of entries.
        for (int i = 0; i < count; ++i) terms.push_back("term" + std::string(1, static_cast<char>('a' + i % 26)));
        const VocabularyBoostingSession session(vocabularyOf(terms), models);
        EXPECT_FLOAT_EQ(session.vocabSizeConfig.minSimilarity, expected) << count;
        EXPECT_EQ(session.vocabSizeConfig.cbw, 4.5f);
    }
    const VocabularyBoostingSession preset(vocabularyOf({"kubernetes"}), models, VocabularyBoostingSession::itnDefaultConfig());
    EXPECT_FLOAT_EQ(preset.rescorer.config.spotterRescueMinSimilarity, 0.3f);
    EXPECT_FLOAT_EQ(preset.rescorer.config.spotterRescueMultiWordMinSimilarity, 0.5f);
    const VocabularyBoostingSession plain(vocabularyOf({"kubernetes"}), models);
    // Without a preset the rescorer keeps the default configuration exactly.
    EXPECT_EQ(plain.rescorer.config, VocabularyRescorer::Config::defaultConfig());
}

}  // namespace

namespace {

TEST_F(VocabularyBoostingSessionTest, AVocabularyFileTokenisedAgainstTheHubsModels) {
    serve();
    // "Kubernetes: kube" gives one term with alias kube; the "#" line adds no term.
    hubtest::writeFile(folder / "terms.txt", "Kubernetes: kube\n# nothing\n");
    auto loaded = CustomVocabularyContext::loadWithCtcTokens((folder / "terms.txt").string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(loaded.vocab.terms.size(), 1u);
    std::vector<std::int64_t> expected;
    for (const int code : spell("kubernetes", 0)) expected.push_back(code);
    // Tokenised against the hub's tokenizer, the term must match spelling it in the tiny letter
    // tokens.
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, expected);
    EXPECT_EQ(loaded.vocab.terms[0].aliases, std::vector<std::string>{"kube"});

    const VocabularyBoostingSession session(loaded.vocab, loaded.models);
    std::vector<int> codes = spell("kubernetes");
    codes.resize(40, 0);
    // Audio spelling the term, padded with silence to 40 frames, corrects the single misspelt
    // word.
    const auto output = session.rescore("Kubernetis", ctctest::wordTokens({{"Kubernetis", {0, 22}}}), audioForCodes(codes));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "Kubernetes");
}

}  // namespace
