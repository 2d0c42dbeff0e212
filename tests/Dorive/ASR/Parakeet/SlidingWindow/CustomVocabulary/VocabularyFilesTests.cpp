/*
 * Tests loading a custom vocabulary from text or JSON files, the context-biasing constants read
 * from the environment, and the BPE and CTC tokenizers built from a tokenizer.json. Each fixture
 * writes files into its own temporary folder and loads them back by path. The mutation tests feed
 * many altered copies of a valid file and accept either a normal load or a thrown std::exception,
 * as long as each attempt ends within five seconds.
 */
#include "CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"
#include "support/Mutations.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

using namespace dorive;
namespace fs = std::filesystem;

namespace {

class VocabularyFilesTest : public ::testing::Test {
protected:
    // Writes the content under the given name in this test's folder and returns that path, so it
    // can go straight to a loader.
    fs::path write(const std::string& name, const std::string& content) {
        hubtest::writeFile(folder / name, content);
        return folder / name;
    }
    testsupport::TemporaryFolder folder;
};

TEST_F(VocabularyFilesTest, TextFilesGiveTermsWithAliases) {
    // Six lines give three terms. The comment and blank lines are skipped, and the empty piece in
    // "b1, , b2" is dropped. ":x" has no term text, so it gives no term. "x:" ends in a carriage
    // return and still gives "x".
    const auto context = CustomVocabularyContext::loadVocabularyFile(
        write("terms.txt", "alpha\n  # comment\n\nbeta: b1, , b2\n:x\nx:\r\n"));
    ASSERT_EQ(context.terms.size(), 3u);
    EXPECT_EQ(context.terms[0].text, "alpha");
    // A line without a colon leaves aliases unset rather than holding an empty list; "x:" below
    // ends the same way.
    EXPECT_FALSE(context.terms[0].aliases);
    // Text lines carry no weight, so each term gets 10.
    EXPECT_EQ(context.terms[0].weight, 10.0f);
    EXPECT_EQ(context.terms[1].aliases, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(context.terms[2].text, "x");
    EXPECT_FALSE(context.terms[2].aliases);
    // The file cannot set alpha, so it keeps the default of 0.5.
    EXPECT_EQ(context.alpha, 0.5f);

    // A first character "[" is text, read line by line; an empty file has no terms and the defaults.
    EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("bracket.txt", "[not json\nterm")).terms.size(), 2u);
    const auto empty = CustomVocabularyContext::loadVocabularyFile(write("empty.txt", ""));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_EQ(empty, CustomVocabularyContext{});
}

TEST_F(VocabularyFilesTest, JsonFilesClampSanitiseAndWarn) {
    // Captures log output so the sanitisation warnings below can be checked.
    hubtest::LogCapture log;
    // Blank lines and a byte-order mark before "{" still make a JSON file.
    const auto context = CustomVocabularyContext::loadVocabularyFile(write("terms.json",
        "\xEF\xBB\xBF\n\n{\"terms\": [{\"text\": \"Kubernetes\", \"minSimilarity\": 1.7}, {\"text\": \"low\", \"minSimilarity\": -0.2},"
        " {\"text\": \"Café\"}, {\"text\": \"x2-y\"}, {\"text\": \"\\t\"}, {\"text\": \"A\\tB\", \"aliases\": null}],"
        " \"minCtcScore\": -9, \"unknown\": 1}"));
    // Six entries keep five. The "\t" term is dropped because sanitisation leaves it empty. "A\tB"
    // loses its tab and, with a null aliases field, becomes index 4.
    ASSERT_EQ(context.terms.size(), 5u);
    // minSimilarity is clamped to [0, 1]: 1.7 becomes 1.0 here, and -0.2 becomes 0.0 on the next
    // term.
    EXPECT_EQ(context.terms[0].minSimilarity, 1.0f);
    // The lowercased text is derived at load time; the JSON does not supply it.
    EXPECT_EQ(context.terms[0].textLowercased, "kubernetes");
    EXPECT_EQ(context.terms[1].minSimilarity, 0.0f);
    EXPECT_EQ(context.terms[2].text, "Café");
    EXPECT_EQ(context.terms[4].text, "AB");
    // Values absent from the JSON keep their defaults, and the "unknown" key is ignored without
    // error.
    EXPECT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minTermLength, 3);
    // minCtcScore is taken as given, with no clamping, unlike minSimilarity.
    EXPECT_EQ(context.minCtcScore, -9.0f);
    EXPECT_TRUE(log.has("Term 'Café': contains diacritics - consider adding ASCII alias"));
    // Several findings for one term are joined into one message, separated by ", ".
    EXPECT_TRUE(log.has("Term 'x2-y': contains numbers, contains unusual characters"));
    EXPECT_TRUE(log.has("Term '\t': contains control characters"));
    // The same term logs its character warning first, then the skip notice.
    EXPECT_TRUE(log.has("Term '\t' is empty after sanitization, skipping"));

    // A term object without "text" fails the whole load with a JSON exception instead of being
    // skipped.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(write("bad.json", "{\"terms\": [{\"weight\": 1}]}")),
                 nlohmann::json::exception);
    // Only the std::exception base is checked for a missing file.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(folder / "absent.txt"), std::exception);
}

TEST_F(VocabularyFilesTest, MutatedVocabularyFilesLoadOrFailNeverCrash) {
    const std::vector<std::string> valid{
        R"({"alpha": 0.4, "terms": [{"text": "Kubernetes", "aliases": ["k8s"], "minSimilarity": 0.7}, {"text": "Café"}]})",
        "alpha\n# c\nbeta: b1, b2\nNew York: NYC\n"};
    for (std::size_t v = 0; v < valid.size(); ++v) {
        // Each valid file gets its own seed, 19 for the JSON and 20 for the text.
        for (const auto& mutated : testsupport::mutationsOf(valid[v], 19 + static_cast<unsigned>(v), 150)) {
            const auto path = write("m" + std::to_string(v), mutated);
            // A thrown exception is an accepted outcome. A load that succeeds must still never
            // yield a term with empty text.
            EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
                try {
                    const auto context = CustomVocabularyContext::loadVocabularyFile(path);
                    for (const auto& term : context.terms) EXPECT_FALSE(term.text.empty());
                } catch (const std::exception&) {
                }
            }));
        }
    }
}

TEST(ContextBiasingConstants, EnvironmentReadersAndSizeTiers) {
    // Tier edges: up to 10 terms gives 0.5, 11 to 100 gives 0.55, and 101 or more gives 0.6. The
    // second field stays 4.5 in every tier.
    for (const auto& [size, similarity] : std::vector<std::pair<int, float>>{{0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}}) {
        EXPECT_EQ(ContextBiasingConstants::rescorerConfig(size), (ContextBiasingConstants::VocabSizeConfig{similarity, 4.5f}));
    }
    struct IntCase {
        std::optional<std::string> value;
        std::int64_t expected;
    };
    // Only a plain integer with an optional sign is read. A leading space, a decimal, an empty
    // value or an unset variable all give the default of 1.
    for (const auto& c : std::vector<IntCase>{{"3", 3}, {"+3", 3}, {" 3", 1}, {"3.0", 1}, {"", 1}, {std::nullopt, 1}}) {
        testsupport::ScopedEnvironment env("DORIVE_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.expected) << c.value.value_or("unset");
    }
    struct FloatCase {
        std::string value;
        float expected;
    };
    // Exponent notation parses. Leading whitespace or trailing characters reject the whole value
    // and give the default of 2.0.
    for (const auto& c : std::vector<FloatCase>{{"1.5", 1.5f}, {"2e0", 2.0f}, {" 1.5", 2.0f}, {"1.5x", 2.0f}}) {
        testsupport::ScopedEnvironment env("DORIVE_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.expected) << c.value;
    }
    // "OFF" and "0" disable the rescue. An unrecognised word such as "disabled" falls back to the
    // enabled default, so it does not switch the rescue off.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{{"OFF", false}, {"Yes", true}, {"0", false}, {"disabled", true}}) {
        testsupport::ScopedEnvironment env("DORIVE_SPOTTER_RESCUE", value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), expected) << value;
    }
    {
        testsupport::ScopedEnvironment env("DORIVE_SPOTTER_MIN_SIM", "0.4");
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.4f);
    }
    {
        testsupport::ScopedEnvironment env("DORIVE_SPOTTER_MIN_SIM", "0.6");
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.6f);  // read afresh each time
    }
    // With the variable unset, the multi-word floor is 0.0.
    testsupport::ScopedEnvironment unset("DORIVE_SPOTTER_MIN_SIM_MULTI", std::nullopt);
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
}

class TokenizerTest : public ::testing::Test {
protected:
    // load takes the folder, not the file, and reads tokenizer.json from it. Each call writes over
    // the same name.
    std::shared_ptr<const BpeTokenizer> tokenizer(const std::string& json) {
        hubtest::writeFile(folder / "tokenizer.json", json);
        return BpeTokenizer::load(folder.path());
    }
    testsupport::TemporaryFolder folder;
};

TEST_F(TokenizerTest, MergesByRankInOnePassInBothFileForms) {
    const std::string vocab = R"("vocab": {"<unk>": 0, "▁": 1, "a": 2, "b": 3, "ab": 4, "ba": 5, "▁ab": 6, "n": 7, "e": 8, "w": 9, "y": 10, "o": 11, "r": 12, "k": 13})";
    // Current files write merges as pairs, older ones as "left right" strings: both read alike.
    for (const std::string merges : {R"(["a b", "b a", "a  b", "ab", "a ", " "])", R"([["a", "b"], ["b", "a"]])"}) {
        const auto bpe = tokenizer(R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": )" + merges + "}}");
        // The pairs a-b, b-a, a-b: "a b" has the lowest rank, so both a-b pairs merge in one pass,
        // giving ab ab, ids 4 and 4. The lower-ranked "b a" never gets the middle pair.
        EXPECT_EQ(bpe->encode("abab", false, false), (std::vector<std::int64_t>{4, 4})) << merges;
        EXPECT_EQ(bpe->merges().front(), (std::pair<std::string, std::string>{"a", "b"}));
        // With the third argument true, empty text still yields the boundary "▁" (id 1). With it
        // false, empty text yields nothing.
        EXPECT_EQ(bpe->encode("", false, true), (std::vector<std::int64_t>{1}));
        EXPECT_TRUE(bpe->encode("", false, false).empty());
        // The space becomes a second boundary, and capitals map to the lowercase ids (N to 7, Y to
        // 10); no merge applies to these letters.
        EXPECT_EQ(bpe->encode("New York", false, true), (std::vector<std::int64_t>{1, 7, 8, 9, 1, 10, 11, 12, 13}));
    }
    // "a  b" is the pair ("a", " b"): kept, but never matching.
    const auto bpe = tokenizer(R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": ["a  b", "ab", "a ", " "]}})");
    // Of the string merges, only "a  b" splits into two non-empty sides. "ab", "a " and " " are
    // discarded.
    EXPECT_EQ(bpe->merges(), (std::vector<std::pair<std::string, std::string>>{{"a", " b"}}));
    // Since the only merge needs " b", plain "ab" stays as two tokens.
    EXPECT_EQ(bpe->encode("ab", false, false), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(TokenizerTest, UnknownsAddedTokensAndErrors) {
    auto bpe = tokenizer(R"({"model": {"type": "BPE", "vocab": {"a": 5, "x": 6}, "merges": []},
                             "added_tokens": [{"id": 9, "content": "<unk>"}, {"id": 11, "content": "x"}]})");
    // "q" is unknown and takes the added "<unk>" id 9. "x" takes its added-token id 11 over its
    // vocab id 6.
    EXPECT_EQ(bpe->encode("aqx", false, false), (std::vector<std::int64_t>{5, 9, 11}));
    bpe = tokenizer(R"({"model": {"type": "BPE", "vocab": {"a": 5}, "merges": []}})");
    // Without any "<unk>" entry, an unknown character becomes id 0.
    EXPECT_EQ(bpe->encode("q", false, false), (std::vector<std::int64_t>{0}));

    // Returns the caught tokenizer error, or nullopt if loading succeeded. Any other exception
    // type escapes and fails the test.
    const auto failure = [&](const std::string& json) -> std::optional<BpeTokenizer::Error> {
        try {
            tokenizer(json);
        } catch (const BpeTokenizer::Error& error) {
            return error;
        }
        return std::nullopt;
    };
    auto error = failure(R"({"model": {"type": "Unigram", "vocab": {}, "merges": []}})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BpeTokenizer::Error::Kind::unsupportedTokenizerType);
    EXPECT_EQ(error->localizedDescription(), "Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
    // A JSON array at the root is valid JSON but not an object, so it is reported as invalidJSON
    // with a payload saying why.
    error = failure("[1]");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BpeTokenizer::Error::Kind::invalidJSON);
    EXPECT_EQ(error->payload(), "Root is not a dictionary");
    // The model has no "merges" key here.
    error = failure(R"({"model": {"type": "BPE", "vocab": {}}})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BpeTokenizer::Error::Kind::missingField);

    // The CTC tokenizer: with and without the boundary, and the missing file named with its folder.
    tokenizer(R"({"model": {"type": "BPE", "vocab": {"a": 5}, "merges": []}})");
    // Reads the tokenizer.json written by the previous call in the same folder.
    const auto ctc = CtcTokenizer::load(folder.path());
    // Each text yields two variants, with the boundary and without. This vocab has no "▁", so the
    // boundary variant starts with 0, the same id the unknown "q" got above.
    EXPECT_EQ(ctc->encodeVariants("a"), (std::vector<std::vector<std::int64_t>>{{0, 5}, {5}}));
    // Even empty text yields both variants.
    EXPECT_EQ(ctc->encodeVariants("").size(), 2u);
    testsupport::TemporaryFolder empty;
    // ADD_FAILURE catches a load that wrongly succeeds on a folder without tokenizer.json.
    try {
        CtcTokenizer::load(empty.path());
        ADD_FAILURE() << "loaded without a file";
    } catch (const CtcTokenizer::Error& failed) {
        EXPECT_EQ(failed.localizedDescription(), "tokenizer.json not found at " + empty.path().string());
    }
}

TEST_F(TokenizerTest, MutatedTokenizerFilesLoadOrFailNeverCrash) {
    const std::string valid = R"({"model": {"type": "BPE", "vocab": {"<unk>": 0, "▁": 1, "a": 2, "b": 3, "ab": 4},
        "merges": ["a b", ["b", "a"]]}, "added_tokens": [{"id": 7, "content": "<s>"}]})";
    // Encoding runs on every tokenizer that loads, so a malformed vocab or merge list that loads
    // is exercised too.
    for (const auto& mutated : testsupport::mutationsOf(valid, 19, 300)) {
        hubtest::writeFile(folder / "tokenizer.json", mutated);
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                (void)BpeTokenizer::load(folder.path())->encode("abba Ab", false, true);
            } catch (const std::exception&) {
            }
        }));
    }
}

}  // namespace
