// Logits filters and the greedy sampler on hand-made logits.
#include "Dozoduz/Core/Text/LogitsFilter.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "DozoduzTestSupport.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace dozoduz {
namespace {

using platform::ml::Float16;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ::testing::ElementsAre;

// A small vocabulary: text 0..9, end 10, translate 11, transcribe 12, no-timestamps 13, timestamps 14..19.
SpecialTokens smallVocabulary() {
    // endToken and specialTokenBegin are both 10, so ids 10 and up count as special and ids 0 to 9
    // as text.
    SpecialTokens special;
    special.endToken = 10;
    special.specialTokenBegin = 10;
    special.translateToken = 11;
    special.transcribeToken = 12;
    special.noTimestampsToken = 13;
    special.timeTokenBegin = 14;
    special.whitespaceToken = 2;
    special.startOfTranscriptToken = 15;  // only its position in the prompt matters here
    return special;
}

// Shaped {1, 1, V} in float16, the layout the filters and sampler read.
std::shared_ptr<MLMultiArray> logits(const std::vector<float>& values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(values.size())},
                                                MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) (*array)[static_cast<std::int64_t>(i)] = values[i];
    return array;
}

// Lists, in ascending order, the ids that a filter set to negative infinity.
std::vector<std::int64_t> suppressed(const MLMultiArray& array) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < array.count(); ++i) {
        if (std::isinf(array[i].doubleValue()) && array[i].doubleValue() < 0) ids.push_back(i);
    }
    return ids;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    for (auto i = from; i < to; ++i) ids.push_back(i);
    return ids;
}

// Merges, sorts and dedupes, so expectations compare directly with the ascending list from
// suppressed.
std::vector<std::int64_t> joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// Text token 5 and the end token far ahead: the timestamp probability test stays false.
std::vector<float> textAhead() {
    std::vector<float> values(20, 0.0f);
    values[5] = 10;
    values[10] = 10;
    return values;
}

TEST(LogitsFilters, SuppressTokensIgnoresIdsOutsideTheVocabulary) {
    dozoduztest::CapturedLog log;
    // Both ids are kept as given, with {0, 0, id} indexes. The negative one is only logged, once,
    // and is skipped when filtering.
    SuppressTokensFilter filter({-1, 50});
    EXPECT_EQ(filter.suppressTokens, (std::vector<std::int64_t>{-1, 50}));
    EXPECT_EQ(filter.suppressTokenIndexes, (TokenIndexes{{0, 0, -1}, {0, 0, 50}}));
    EXPECT_EQ(log.count("SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress default "
                        "non-speech tokens) is not supported"),
              1u);
    auto values = logits(std::vector<float>(60, 1.0f));
    // The filter writes into the array it is given and returns that same array.
    EXPECT_EQ(filter.filterLogits(values, {}).get(), values.get());
    EXPECT_EQ(suppressed(*values), (std::vector<std::int64_t>{50}));
}

TEST(LogitsFilters, SuppressBlankOnlyAtTheFirstSampledPosition) {
    // With 4 as the first sampled position, whitespace 2 and end 10 are suppressed only when
    // exactly 4 tokens are present. Counts of 3 or 5 leave the logits alone.
    SuppressBlankFilter filter(smallVocabulary(), 4);
    for (const auto& [count, expected] : std::vector<std::pair<std::size_t, std::vector<std::int64_t>>>{
             {3, {}}, {4, {2, 10}}, {5, {}}}) {
        auto values = logits(textAhead());
        filter.filterLogits(values, std::vector<std::int64_t>(count, 1));
        EXPECT_EQ(suppressed(*values), expected) << count;
    }
}

TEST(LogitsFilters, LanguageFilterLeavesOnlyLanguageTokens) {
    // With 20 ids and languages 3 and 7, the other 18 are suppressed.
    LanguageLogitsFilter filter({3, 7}, 20, 0);
    EXPECT_EQ(filter.nonLanguageTokenIndexes.size(), 18u);
    auto values = logits(textAhead());
    filter.filterLogits(values, {});
    EXPECT_EQ(suppressed(*values), joined(joined(range(0, 3), range(4, 7)), range(8, 20)));
}

TEST(LogitsFilters, TimestampGrammar) {
    const auto special = smallVocabulary();
    // The first sampled position is 3, and the multilingual rules also look for a task token among
    // the first three tokens.
    const std::vector<std::int64_t> prompt{15, 3, 12};  // start, a language, transcribe
    const auto with = [&](std::vector<std::int64_t> sampled) {
        auto tokens = prompt;
        tokens.insert(tokens.end(), sampled.begin(), sampled.end());
        return tokens;
    };
    struct Case {
        const char* name;
        bool multilingual;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> expected;
    };
    // The no-timestamps token 13 is barred whenever the rules apply. A single sampled timestamp
    // counts as a pair and bars all timestamps. After text then timestamp 16, text 0 to 9 and the
    // earlier timestamps 14 and 15 are barred, but end 10 stays. After timestamp 16 then text,
    // timestamps up to 16 are barred.
    const std::vector<Case> cases{
        {"prompt complete: only no-timestamps", true, prompt, {13}},
        {"no task token among the first three: untouched", true, {15, 3, 4}, {}},
        {"prompt still being fed", true, {15, 3}, {}},
        {"English-only model starts at sampleBegin", false, {15, 4, 4}, {13}},
        {"one sampled timestamp: no further timestamp", true, with({16}), joined({13}, range(14, 20))},
        {"two timestamps in a row: no further timestamp", true, with({5, 16, 16}), joined({13}, range(14, 20))},
        {"text then timestamp L: no text, no timestamp below L", true, with({5, 16}), joined(joined({13}, range(0, 10)), {14, 15})},
        {"timestamp L then text: timestamps up to L", true, with({16, 5}), joined({13}, {14, 15, 16})},
    };
    for (const auto& c : cases) {
        // A new filter for each case, so no state carries over between cases.
        TimestampRulesFilter filter(special, 3, 7, c.multilingual);
        auto values = logits(textAhead());
        filter.filterLogits(values, c.tokens);
        EXPECT_EQ(suppressed(*values), c.expected) << c.name;
    }

    // Timestamps together more likely than any single other token: the next token must be a timestamp.
    std::vector<float> stamps(20, 0.0f);
    for (int i = 14; i < 20; ++i) stamps[static_cast<std::size_t>(i)] = 3;
    auto values = logits(stamps);
    TimestampRulesFilter(special, 3, std::nullopt, true).filterLogits(values, prompt);
    EXPECT_EQ(suppressed(*values), joined({13}, range(0, 14)));
}

// The second argument is the first timestamp id. The log of the summed timestamp probabilities is
// compared with the best other log probability.
TEST(LogitsFilters, TimestampProbabilityTestIsStrict) {
    // One timestamp (id 3) against the best other token: equal log-probabilities answer false.
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits({0, 1, 0, 1}), 3));
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits({0, 1, 0, 1.5f}), 3));
    // Two timestamps each just below the best text token together beat it.
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits({0, 1, 0.9f, 0.9f}), 2));
    // Not half-precision: no answer but false.
    MLMultiArray floats({1, 1, 4}, MLMultiArrayDataType::float32);
    // float32 input gets false whatever it holds.
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(floats, 2));
}

// The draw function returns a fixed value so that sampling is repeatable. Here 10 is the id whose
// sampling completes a sequence.
GreedyTokenSampler sampler(float temperature, std::int64_t topK, double draw) {
    return GreedyTokenSampler(Float16(temperature), 10, DecodingOptions({.topK = topK}), [draw] { return draw; });
}

TEST(GreedySampler, ArgMaxAtTemperatureZero) {
    const auto values = logits({1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 2.5f});
    const std::vector<std::int64_t> tokens{7};
    const std::vector<float> logProbs{-0.5f};
    // At temperature 0 the argmax is taken and the draw is ignored, giving index 1 with value 3.
    auto greedy = sampler(0, 5, 0.9);
    const auto result = greedy.update(tokens, *values, logProbs);
    // The new token is appended to the tokens given, and earlier log probabilities are kept.
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{7, 1}));
    double z = 0;
    for (const float v : {1.0f, 3.0f, 2.0f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 2.5f}) z += std::exp(v);
    // Its log probability is the log softmax of the unscaled logits: 3 minus the log of the sum of
    // exponentials.
    EXPECT_NEAR(result.logProbs.back(), 3 - std::log(z), 1e-5);
    EXPECT_EQ(result.logProbs.front(), -0.5f);
    EXPECT_FALSE(result.completed);
    // update does not change the sampler, so a second call with the same input gives the same
    // tokens.
    EXPECT_EQ(greedy.update(tokens, *values, logProbs).tokens, result.tokens);  // the same every time

    // An argmax on the end token 10 marks the sequence completed.
    const auto ending = sampler(0, 5, 0).update({}, *logits({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), {});
    EXPECT_EQ(ending.tokens, (std::vector<std::int64_t>{10}));
    EXPECT_TRUE(ending.completed);
}

TEST(GreedySampler, TopKDrawsStayAmongTheKBest) {
    // Scaled by 1 / 0.5, the three best are 1 (6), 4 (4), 0 (2); their probabilities split [0, 1) in that order.
    const auto values = logits({1, 3, 0.5f, 0, 2, -1, 0, 0, 0, 0, 0});
    std::vector<float> scaled{2, 6, 1, 0, 4, -2, 0, 0, 0, 0, 0};
    double z = 0;
    for (const auto v : scaled) z += std::exp(static_cast<double>(v));
    const double p1 = std::exp(6) / z, p4 = std::exp(4) / z, p0 = std::exp(2) / z;
    const double k = p1 + p4 + p0;
    struct Case {
        double draw;
        std::int64_t expected;
    };
    // The draw walks the cumulative shares of the top three in descending order. A draw below p1/k
    // gives 1, one up to (p1 + p4)/k gives 4, and anything beyond gives 0.
    for (const auto& c : std::vector<Case>{{0.0, 1}, {p1 / k - 0.01, 1}, {p1 / k + 0.01, 4}, {(p1 + p4) / k + 0.01, 0}, {0.999999, 0}}) {
        const auto result = sampler(0.5f, 3, c.draw).update({}, *values, {});
        EXPECT_EQ(result.tokens.back(), c.expected) << c.draw;
        // The log-probability is that of the scaled softmax over the whole vocabulary.
        EXPECT_NEAR(result.logProbs.back(), scaled[static_cast<std::size_t>(c.expected)] - std::log(z), 1e-4) << c.draw;
    }
    // topK outside 1...V is clamped: 0 acts as 1 (the best), a huge k as the whole vocabulary.
    EXPECT_EQ(sampler(0.5f, 0, 0.99).update({}, *values, {}).tokens.back(), 1);
    // With all 11 ids in play, a draw near 1 lands on the least likely one, id 5, scaled to -2.
    EXPECT_EQ(sampler(0.5f, 1000, 0.999999).update({}, *values, {}).tokens.back(), 5);
}

TEST(GreedySampler, FinalizeEndsTheSequenceOnce) {
    auto greedy = sampler(0, 5, 0);
    // An empty sequence gets the end token appended with log probability 0 and is marked
    // completed.
    const auto empty = greedy.finalize({}, {});
    EXPECT_EQ(empty.tokens, (std::vector<std::int64_t>{10}));
    EXPECT_EQ(empty.logProbs, (std::vector<float>{0.0f}));
    EXPECT_TRUE(empty.completed);
    // A sequence already ending in 10 is returned unchanged, with no second end token.
    const auto ended = greedy.finalize({1, 10}, {-1.0f, -2.0f});
    EXPECT_EQ(ended.tokens, (std::vector<std::int64_t>{1, 10}));
    EXPECT_EQ(ended.logProbs, (std::vector<float>{-1.0f, -2.0f}));
}

TEST(BeamSearchSampler, DeclaredWithItsSizeCheckOnly) {
    // Beam size 5 with patience 1.5 gives 7.5 candidates, kept as 7.
    BeamSearchTokenSampler beam(5, 10, 1.5f);
    EXPECT_EQ(beam.maxCandidates, 7);
    beam.finishedSequences = {1.0f};
    // reset empties the finished sequences.
    beam.reset();
    EXPECT_TRUE(beam.finishedSequences.empty());
    try {
        // Beam size 2 with patience 0.4 is refused with InvalidValueError carrying this message.
        BeamSearchTokenSampler(2, 10, 0.4f);
        ADD_FAILURE();
    } catch (const platform::InvalidValueError& error) {
        EXPECT_STREQ(error.what(), "Invalid beam size 2 or patience 0.4");
    }
}

}  // namespace
}  // namespace dozoduz
