#include "../../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace dorive;

namespace {

constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ARPALanguageModelTest : public ::testing::Test {
protected:
    ARPALanguageModel load(const std::string& content) {
        hubtest::writeFile(folder / "lm.arpa", content);
        return ARPALanguageModel::load(folder / "lm.arpa");
    }
    testsupport::TemporaryFolder folder;
};

TEST_F(ARPALanguageModelTest, ReadsBothSectionsInEveryFieldLayout) {
    hubtest::LogCapture log;
    const auto model = load(
        "\\data\\\nngram 1=4\nngram 2=3\n\n"
        "\\1-grams:\n"
        "-1\tthe\t-0.5\n"
        "-2 cat\n"                    // fields apart by a space, no back-off
        "-0.3  \t dog \t nope\n"      // a mixed run of blanks; a back-off that is no number
        "-4\n"                        // a single number: too few fields, dropped silently
        "oops\tword\n"                // not a number: warned about
        "-9\tthe\t-1\n"               // a later line replaces the earlier one
        "\\2-grams:\r\n"
        "-0.3\tthe cat\t-0.1\r\n"     // as tools write it: the space separates the two words too
        "-0.2\tthe\tdog\n"
        "-0.5\tcat\n"                 // too few fields for a bigram
        "\\3-grams:\n-0.1\tthe\tcat\tsat\n"
        "\\end\\\n"
        "-1\tafter\n");
    EXPECT_FLOAT_EQ(model.unigrams.at("the").logProb, -9 * ln10);
    EXPECT_FLOAT_EQ(model.unigrams.at("the").backoff, -1 * ln10);
    EXPECT_EQ(model.unigrams.at("cat"), (ARPALanguageModel::Entry{-2 * ln10, 0}));
    EXPECT_EQ(model.unigrams.at("dog"), (ARPALanguageModel::Entry{-0.3f * ln10, 0}));
    EXPECT_EQ(model.unigrams.size(), 3u);
    EXPECT_EQ(model.bigrams.size(), 1u);
    EXPECT_EQ(model.bigrams.at("the").at("cat"), (ARPALanguageModel::Entry{-0.3f * ln10, -0.1f * ln10}));
    EXPECT_FLOAT_EQ(model.bigrams.at("the").at("dog").logProb, -0.2f * ln10);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipping malformed ARPA line: oops\tword"});

    EXPECT_FLOAT_EQ(ARPALanguageModel::Entry({-1 * ln10, -0.5f * ln10}).backoff, -1.1512926f);
    EXPECT_FLOAT_EQ(-1 * ln10, -2.3025851f);
}

TEST_F(ARPALanguageModelTest, ScoresBigramsThenBackOffToUnigrams) {
    ARPALanguageModel model;
    model.unigrams = {{"a", {-1, -0.5f}}, {"b", {-2, -0.25f}}};
    model.bigrams["a"]["b"] = {-0.1f, -7};
    EXPECT_FLOAT_EQ(model.score("b", "a"), -0.1f);       // the bigram's own back-off is not used
    EXPECT_FLOAT_EQ(model.score("a", "b"), -0.25f - 1);  // back-off of the history plus the unigram
    EXPECT_FLOAT_EQ(model.score("a", std::nullopt), -1);
    EXPECT_FLOAT_EQ(model.score("zzz", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(model.score("zzz", "a"), -0.5f - 23.026f);
    EXPECT_FLOAT_EQ(model.score("a", "unknown"), -1);
}

TEST_F(ARPALanguageModelTest, LinesAcrossChunksOddBytesAndMissingFiles) {
    // Entries spread over several 64 KiB reads, the last line without a line feed.
    std::string content = "\\1-grams:\n";
    int count = 0;
    while (content.size() < 3 * ARPALineReader::chunkSize) content += "-1.5\tword" + std::to_string(count++) + "\t-0.25\n";
    content += "-2\tlast";
    const auto model = load(content);
    EXPECT_EQ(model.unigrams.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(model.unigrams.at("word" + std::to_string(count - 1)), (ARPALanguageModel::Entry{-1.5f * ln10, -0.25f * ln10}));
    EXPECT_FLOAT_EQ(model.unigrams.at("last").logProb, -2 * ln10);

    // A line that is not UTF-8 is skipped with a warning; reading goes on.
    hubtest::LogCapture log;
    const auto mixed = load("\\1-grams:\n-1\tcaf\xe9\n-1\tnext\n");
    EXPECT_EQ(mixed.unigrams.size(), 1u);
    EXPECT_TRUE(mixed.unigrams.contains("next"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipping malformed ARPA line: -1\tcaf\uFFFD"});

    EXPECT_TRUE(load("").unigrams.empty());
    EXPECT_TRUE(load("\\1-grams:\n-1\tno-line-feed").unigrams.contains("no-line-feed"));
    try {
        ARPALanguageModel::load(folder / "absent.arpa");
        ADD_FAILURE() << "an absent file loaded";
    } catch (const ARPAError& error) {
        EXPECT_EQ(error.localizedDescription(), "Cannot open ARPA file: " + (folder / "absent.arpa").string());
    }
    EXPECT_THROW(ARPALanguageModel::load(folder.path()), ARPAError);  // a folder reads as a failure, not as empty
}

TEST_F(ARPALanguageModelTest, MutatedFilesLoadOrFailNeverCrash) {
    const std::string valid = "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1\tthe\t-0.5\n-2\tcat\n\n"
                              "\\2-grams:\n-0.3\tthe\tcat\n\n\\end\\\n";
    for (const auto& mutated : testsupport::mutationsOf(valid, 19, 300)) {
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            hubtest::writeFile(folder / "m.arpa", mutated);
            const auto model = ARPALanguageModel::load(folder / "m.arpa");
            (void)model.score("cat", "the");
        }));
    }
}

}  // namespace
