#include "CtcFixture.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace dorive;
using testsupport::spell;
using Rescorer = VocabularyRescorer;

namespace {

using ctctest::letterBlank;
constexpr double frame = 0.08;

CustomVocabularyTerm termOf(const std::string& text, std::optional<std::vector<std::string>> aliases = std::nullopt) {
    std::vector<std::int64_t> ids;
    for (const int code : spell(platform::text::lowercased(text), 0)) ids.push_back(code);
    return CustomVocabularyTerm(text, 10.0f, std::move(aliases), std::nullopt, ids);
}

// A transcript's words and, separately, what the audio really spelled: the test decides who wins.
struct Script {
    std::vector<std::pair<std::string, std::string>> words;  // (recognised, spoken)
};

class VocabularyRescorerTest : public ::testing::Test {
protected:
    VocabularyRescorerTest() {
        testsupport::writeBpeTokenizer(folder.path(), testsupport::letterVocabulary(), {});
    }

    Rescorer rescorer(std::vector<CustomVocabularyTerm> terms, Rescorer::Config config = Rescorer::Config{},
                      Rescorer::Options options = {}) {
        CustomVocabularyContext context;
        context.terms = std::move(terms);
        return Rescorer::create(CtcKeywordSpotter(CtcModels{}, letterBlank), context, config, folder.path(), std::move(options));
    }

    // Each spoken word spelt frame by frame (a blank after each letter); each recognised word timed over the
    // frames of its spoken counterpart.
    void play(const Script& script) {
        std::vector<int> codes;
        words.clear();
        text.clear();
        for (const auto& [recognised, spoken] : script.words) {
            const std::size_t start = codes.size();
            // "+rest" goes on the previous spoken word without a word boundary.
            const bool continues = spoken.starts_with("+");
            const auto spelt = spell(continues ? spoken.substr(1) : spoken, 1);
            codes.insert(codes.end(), spelt.begin() + (continues ? 2 : 0), spelt.end());
            words.push_back({recognised, static_cast<double>(start) * frame, static_cast<double>(codes.size()) * frame, std::nullopt});
            text += (text.empty() ? "" : " ") + recognised;
        }
        codes.insert(codes.end(), 4, 0);
        // Strong frames: a token the audio lacks costs far more than any boost can make up.
        const auto rows = testsupport::oneHotCodeRows(letterBlank + 1, letterBlank, 100.0f);
        std::vector<std::vector<float>> logits;
        for (const int code : codes) logits.push_back(rows[static_cast<std::size_t>(code)]);
        logProbs = CtcKeywordSpotter::applyLogSoftmax(logits, letterBlank, 1.0f, 0.0f);
    }

    Rescorer::RescoreOutput termCentric(const Rescorer& r, const Script& script, Rescorer::CandidateEvidenceCollector* evidence = nullptr) {
        play(script);
        return r.rescoreWithConstrainedCTCTermCentric(text, words, logProbs, frame, 4.5f, 0.1, 0.5f, evidence);
    }

    testsupport::TemporaryFolder folder;
    std::vector<Rescorer::WordTiming> words;
    std::string text;
    Rescorer::LogProbs logProbs;
};

TEST_F(VocabularyRescorerTest, TheAudioDecidesWhetherATermReplacesASpan) {
    const auto r = rescorer({termOf("Kubernetes")});
    // Spoken as the term: replaced, the span's capital and outer punctuation kept.
    auto output = termCentric(r, {{{"deploy", "deploy"}, {"kubernetis.", "kubernetes"}, {"now", "now"}}});
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(output.text, "deploy Kubernetes. now");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(output.replacements[0].shouldReplace);

    // Spoken as recognised: the audio backs the words, nothing changes; the words come back single-spaced.
    output = termCentric(r, {{{"deploy", "deploy"}, {"kubernetis", "kubernetis"}, {"now", "now"}}});
    EXPECT_FALSE(output.wasModified);
    EXPECT_EQ(output.text, "deploy kubernetis now");

    // No words or no frames: the transcript as given.
    EXPECT_EQ(r.rescoreWithConstrainedCTCTermCentric("a  b", {}, logProbs, frame, 4.5f, 0.1, 0.5f, nullptr).text, "a  b");
    EXPECT_EQ(r.rescoreWithConstrainedCTCTermCentric("a  b", words, {}, frame, 4.5f, 0.1, 0.5f, nullptr).text, "a  b");
}

TEST_F(VocabularyRescorerTest, SpansStopWordsAndLongAliases) {
    // Two recognised words that together spell a single-word term become one span: one word fewer.
    auto output = termCentric(rescorer({termOf("notebook")}), {{{"my", "my"}, {"note", "note"}, {"book", "+book"}}});
    EXPECT_EQ(output.text, "my notebook");

    // A stop word is never replaced, whatever the audio says.
    output = termCentric(rescorer({termOf("then")}), {{{"and", "and"}, {"the", "then"}, {"go", "go"}}});
    EXPECT_FALSE(output.wasModified);

    // A term too short for the vocabulary's minimum length is never proposed.
    output = termCentric(rescorer({termOf("ox")}), {{{"ax", "ox"}}});
    EXPECT_FALSE(output.wasModified);

    // An alias of five words is never looked for, but the term's own single-word form still is.
    output = termCentric(rescorer({termOf("Kubernetes", std::vector<std::string>{"the big cluster manager thing"})}),
                         {{{"kubernetis", "kubernetes"}}});
    EXPECT_EQ(output.text, "Kubernetes");

    // A recognised alias is replaced by the canonical term.
    output = termCentric(rescorer({termOf("Kubernetes", std::vector<std::string>{"kates"})}), {{{"kates", "kubernetes"}}});
    EXPECT_EQ(output.text, "Kubernetes");
}

TEST_F(VocabularyRescorerTest, WordCentricPassWithATreeFindsTheSameReplacement) {
    const std::vector<CustomVocabularyTerm> terms{termOf("Kubernetes"), termOf("Prometheus")};
    Rescorer::Options options;
    options.useBKTree = true;
    options.bkTree = BKTree(terms);
    const auto r = rescorer(terms, Rescorer::Config{}, options);
    play({{{"deploy", "deploy"}, {"kubernetis", "kubernetes"}, {"and", "and"}, {"promethius", "prometheus"}}});
    const auto output = r.rescoreWithConstrainedCTCWordCentric(text, words, logProbs, frame, 4.5f, 0.1, 0.5f, nullptr);
    EXPECT_EQ(output.text, "deploy Kubernetes and Prometheus");
    EXPECT_EQ(output.replacements.size(), 2u);
}

TEST_F(VocabularyRescorerTest, SpotterRescueNeedsTheAudioAndRespectsItsFloors) {
    // "thing" reads nothing like the term; only the spotter, hearing the term there, proposes it.
    const Script script{{{"deploy", "deploy"}, {"thing", "kubernetes"}, {"now", "now"}}};
    EXPECT_EQ(termCentric(rescorer({termOf("Kubernetes")}), script).text, "deploy Kubernetes now");
    // With the unified engines' floors (0.3 for one word) the spelling is too far off.
    EXPECT_FALSE(termCentric(rescorer({termOf("Kubernetes")}, VocabularyBoostingSession::itnDefaultConfig()), script).wasModified);
    Rescorer::Config off;
    off.spotterRescueEnabled = false;
    EXPECT_FALSE(termCentric(rescorer({termOf("Kubernetes")}, off), script).wasModified);
    // A span of stop words alone is never rescued.
    EXPECT_FALSE(termCentric(rescorer({termOf("Kubernetes")}), {{{"deploy", "deploy"}, {"the", "kubernetes"}, {"now", "now"}}}).wasModified);
}

TEST_F(VocabularyRescorerTest, EvidenceRecordsEveryCandidatesOutcome) {
    const auto r = rescorer({termOf("Kubernetes"), termOf("Kubernetos"), termOf("Prometheus")});
    Rescorer::CandidateEvidenceCollector evidence;
    const auto output = termCentric(r, {{{"kubernetis", "kubernetes"}, {"and", "and"}, {"promethius", "promethius"}}}, &evidence);
    EXPECT_EQ(output.text, "Kubernetes and promethius");
    std::map<std::string, std::set<Rescorer::LegacyApplicationOutcome>> outcomes;
    for (const auto& candidate : evidence.candidates) outcomes[candidate.canonicalTerm].insert(candidate.legacyOutcome);
    EXPECT_TRUE(outcomes.at("Kubernetes").contains(Rescorer::LegacyApplicationOutcome::applied));
    // The near twin passed its comparison (the recognised word is just as far off) but lost the overlap.
    EXPECT_EQ(outcomes.at("Kubernetos"), std::set{Rescorer::LegacyApplicationOutcome::supersededByOverlap});
    // The audio says what was recognised: the comparison rejects the term.
    EXPECT_EQ(outcomes.at("Prometheus"), std::set{Rescorer::LegacyApplicationOutcome::rejectedByComparison});
}

TEST(VocabularyRescorerArbitration, BucketsThenSpanThenSimilarity) {
    const auto pending = [](int first, int count, float similarity) {
        Rescorer::PendingReplacement p;
        for (int i = first; i < first + count; ++i) p.candidate.spanIndices.push_back(i);
        p.candidate.spanLength = count;
        p.candidate.similarity = similarity;
        p.similarity = similarity;
        p.result.shouldReplace = true;
        return p;
    };
    const auto winners = [](const std::vector<Rescorer::PendingReplacement>& list, const std::set<int>& occupied = {}) {
        std::vector<std::pair<int, float>> out;
        for (const auto& p : Rescorer::arbitratePendingReplacements(list, occupied).accepted)
            out.push_back({p.candidate.spanLength, p.similarity});
        return out;
    };
    // Same bucket: the shorter span wins; equal spans, the higher similarity.
    EXPECT_EQ(winners({pending(0, 2, 0.91f), pending(1, 1, 0.90f)}), (std::vector<std::pair<int, float>>{{1, 0.90f}}));
    EXPECT_EQ(winners({pending(1, 1, 0.90f), pending(1, 1, 0.91f)}), (std::vector<std::pair<int, float>>{{1, 0.91f}}));
    // A higher bucket beats a shorter span.
    EXPECT_EQ(winners({pending(1, 1, 0.80f), pending(1, 2, 0.95f)}), (std::vector<std::pair<int, float>>{{2, 0.95f}}));
    // Apart: both; on a word already taken: none.
    EXPECT_EQ(winners({pending(0, 1, 0.8f), pending(3, 1, 0.9f)}).size(), 2u);
    EXPECT_TRUE(winners({pending(0, 1, 0.8f)}, {0}).empty());
}

TEST(BKTreeSearch, EqualsALinearFilterOnRandomVocabularies) {
    std::mt19937 random(103);
    const std::string letters = "abcAB-";
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<CustomVocabularyTerm> terms;
        for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) {
            std::string text;
            for (int c = 0, len = 1 + static_cast<int>(random() % 6); c < len; ++c) text += letters[random() % letters.size()];
            terms.emplace_back(text);
        }
        const BKTree tree(terms);
        EXPECT_EQ(tree.count(), static_cast<std::int64_t>(terms.size()));
        EXPECT_EQ(tree.isEmpty(), terms.empty());
        for (int q = 0; q < 10; ++q) {
            std::string query;
            for (int c = 0, len = static_cast<int>(random() % 7); c < len; ++c) query += letters[random() % letters.size()];
            const int radius = static_cast<int>(random() % 5) - 1;
            std::multiset<std::pair<std::string, int>> expected;
            for (const auto& term : terms) {
                const int d = StringUtils::levenshteinDistance(platform::text::lowercased(query), term.textLowercased);
                if (d <= radius) expected.insert({term.text, d});
            }
            std::multiset<std::pair<std::string, int>> found;
            for (const auto& result : tree.search(query, radius)) found.insert({result.term.text, result.distance});
            EXPECT_EQ(found, expected) << "trial " << trial << " query " << query << " radius " << radius;
        }
    }
}

}  // namespace

namespace {

TEST(VocabularyRescorerRescue, WordsUnderADetectionWindow) {
    const std::vector<Rescorer::WordTiming> words{{"deploy", 0.0, 1.0, std::nullopt}, {"thing", 1.0, 2.0, std::nullopt},
                                                  {"now", 2.0, 2.5, std::nullopt}, {"later", 4.0, 5.0, std::nullopt}};
    struct Case {
        double start, end;
        std::vector<int> expected;
    };
    for (const auto& c : std::vector<Case>{
             {1.0, 2.0, {1}},        // abutting neighbours are beside the window, not under it
             {0.5, 2.2, {0, 1, 2}},
             {2.6, 2.9, {2}},        // between words: the nearest midpoint
             {2.0, 1.0, {}},
             {2.4, 4.5, {2, 3}},
         }) {
        EXPECT_EQ(Rescorer::wordIndices(words, c.start, c.end), c.expected) << c.start << "-" << c.end;
    }
}

}  // namespace
