// Segments and seek from decoded tokens, the steps of word timing, and the compression ratio.
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "Dozoduz/Utilities/TextUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "WhisperInferenceFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dozoduz {
namespace {

using namespace dozoduztest::tokens;

constexpr std::int64_t text = 400, more = 401;
// Seconds of a timestamp, as the seeker computes them in single precision.
float sec(double seconds) { return static_cast<float>(ts(seconds) - t0) * 0.02f; }

DecodingResult decoded(std::vector<std::int64_t> tokens) {
    DecodingResult result;
    for (const auto token : tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
    result.tokens = std::move(tokens);
    result.avgLogProb = -0.2f;
    result.temperature = 0.4f;
    return result;
}

struct Cut {
    std::int64_t seek;
    std::vector<std::pair<float, float>> times;
};

Cut cut(const DecodingResult& result, std::int64_t currentSeek = 0, const DecodingOptions& options = {}) {
    SegmentSeeker seeker;
    const auto [seek, segments] = seeker.findSeekPointAndSegments(result, options, 3, currentSeek, 480000, 16000, t0, eot,
                                                                  *dozoduztest::multilingualTokenizer());
    Cut c{seek, {}};
    if (segments) {
        for (const auto& s : *segments) c.times.emplace_back(s.start, s.end);
    }
    return c;
}

TEST(SegmentSeeker, CutsAtTimestampPairsAndPicksTheNextSeek) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> tokens;
        std::int64_t seek;
        std::vector<std::pair<float, float>> times;
    };
    const std::vector<Case> cases{
        {"two segments, single timestamp ending", {sot, t0, text, ts(2.4), ts(2.4), more, ts(5.0), eot}, 80000,
         {{sec(0.0), sec(2.4)}, {sec(2.4), sec(5.0)}}},
        {"double timestamp ending", {sot, t0, text, ts(3.0), ts(3.0), eot}, 48000, {{sec(0.0), sec(3.0)}}},
        {"cut off by the length limit", {sot, t0, text, ts(4.0), ts(4.0), text, more, eot}, 480000, {{sec(0.0), sec(4.0)}, {sec(4.0), sec(4.0)}}},
        {"no timestamps: the whole window", {sot, text, more, eot}, 480000, {{sec(0.0), sec(30.0)}}},
        {"a last timestamp of <|0.00|> counts as none", {sot, t0, text, eot}, 480000, {{sec(0.0), sec(30.0)}}},
        {"one timestamp sets the duration", {sot, t0, text, ts(7.0), eot}, 480000, {{sec(0.0), sec(7.0)}}},
        {"float arithmetic truncates the seek", {sot, t0, text, ts(2.4), ts(2.4), eot}, 38399, {{sec(0.0), sec(2.4)}}},
        {"no tokens: one empty segment", {}, 480000, {{sec(0.0), sec(30.0)}}},
    };
    for (const auto& c : cases) {
        const auto result = cut(decoded(c.tokens));
        EXPECT_EQ(result.seek, c.seek) << c.name;
        EXPECT_EQ(result.times, c.times) << c.name;
    }
    // Times and seek count from the window start; ids continue from the segments made so far.
    const auto later = cut(decoded({sot, t0, text, ts(2.4), ts(2.4), more, ts(5.0), eot}), 160000);
    EXPECT_EQ(later.seek, 240000);
    EXPECT_EQ(later.times.front(), (std::pair<float, float>{10.0f, 10.0f + sec(2.4)}));

    SegmentSeeker seeker;
    const auto tokenizer = dozoduztest::multilingualTokenizer();
    const auto result = decoded({sot, t0, text, ts(2.4), ts(2.4), more, ts(5.0), eot});
    const auto segments = *seeker.findSeekPointAndSegments(result, DecodingOptions({.skipSpecialTokens = true}), 3, 0, 480000, 16000,
                                                           t0, eot, *tokenizer).second;
    EXPECT_EQ(segments[0].id, 3);
    EXPECT_EQ(segments[1].id, 4);
    EXPECT_EQ(segments[1].tokens, (std::vector<std::int64_t>{ts(2.4), more, ts(5.0)}));
    EXPECT_EQ(segments[1].tokenLogProbs.size(), 3u);
    EXPECT_EQ(segments[0].text, tokenizer->decode({text}));
    EXPECT_EQ(segments[1].temperature, 0.4f);
    EXPECT_EQ(segments[1].words, std::nullopt);
}

TEST(SegmentSeeker, SilenceSkipsTheWindowUnlessTheTextIsConfident) {
    auto result = decoded({sot, t0, text, eot});
    result.noSpeechProb = 0.7f;
    const DecodingOptions options({.logProbThreshold = -1.0f, .noSpeechThreshold = 0.6f});
    result.avgLogProb = -1.2f;
    EXPECT_EQ(cut(result, 0, options).seek, 480000);
    EXPECT_TRUE(cut(result, 0, options).times.empty());
    result.avgLogProb = -0.5f;
    EXPECT_EQ(cut(result, 0, options).times.size(), 1u);
    EXPECT_EQ(cut(result, 0, DecodingOptions({.noSpeechThreshold = std::nullopt})).times.size(), 1u);
    result.noSpeechProb = std::nanf("");
    result.avgLogProb = -1.2f;
    EXPECT_EQ(cut(result, 0, options).times.size(), 1u);
}

WordTiming word(std::string text, float start, float end, std::vector<std::int64_t> tokens = {100}) {
    return WordTiming{std::move(text), std::move(tokens), start, end, 0.9f};
}

std::vector<std::string> texts(const std::vector<WordTiming>& words) {
    std::vector<std::string> all;
    for (const auto& w : words) all.push_back(w.word);
    return all;
}

TEST(WordTimings, DurationLimitsFromTheMedian) {
    SegmentSeeker seeker;
    const auto limits = [&](std::vector<float> durations) {
        std::vector<WordTiming> words;
        for (const auto d : durations) words.push_back(word("w", 1.0f, 1.0f + d));
        return seeker.calculateWordDurationConstraints(words);
    };
    EXPECT_EQ(limits({0.2f, 0.4f, 0.6f, 1.0f}).first, limits({0.6f}).first);  // the upper middle
    EXPECT_FLOAT_EQ(limits({0.2f, 0.4f, 0.6f, 1.0f}).second, 1.2f);
    EXPECT_FLOAT_EQ(limits({2.0f, 3.0f}).first, 0.7f);
    EXPECT_FLOAT_EQ(limits({2.0f, 3.0f}).second, 1.4f);
    EXPECT_EQ(limits({0.0f, -1.0f}), (std::pair<float, float>{0.0f, 0.0f}));
}

TEST(WordTimings, LongWordsAreCutAtSentenceBoundaries) {
    SegmentSeeker seeker;
    const auto cutWords = seeker.truncateLongWordsAtSentenceBoundaries(
        {word(" long", 0, 3), word(" so", 3, 3.5f), word(".", 3.5f, 6.5f), word("?", 7, 7.5f), word(" next", 7.5f, 10.5f)}, 1.2f);
    EXPECT_FLOAT_EQ(cutWords[0].end, 3.0f);   // the first word is never cut
    EXPECT_FLOAT_EQ(cutWords[2].end, 4.7f);   // a long end mark keeps its start
    EXPECT_FLOAT_EQ(cutWords[4].start, 9.3f);  // a long word after an end mark keeps its end
}

TEST(WordTimings, PunctuationJoinsItsWordAndRunsKeepTheWord) {
    SegmentSeeker seeker;
    const auto& prepend = Constants::defaultPrependPunctuations;
    const auto& append = Constants::defaultAppendPunctuations;
    struct Case {
        const char* name;
        std::vector<WordTiming> words;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"opening mark with a space joins the next word", {word(" Go", 0, 1), word(" (", 1, 2), word("now", 2, 3)}, {" Go", " (now"}},
        {"a comma without a space joins the word before", {word(" Go", 0, 1), word(",", 1, 2)}, {" Go,"}},
        {"a lone comma first is dropped", {word(",", 0, 1), word(" Go", 1, 2)}, {" Go"}},
        {"period then closing quote both join the word", {word(" Go", 0, 1), word(".", 1, 2), word("\"", 2, 3)}, {" Go.\""}},
        {"two opening marks both join the word", {word(" \"", 0, 1), word(" (", 1, 2), word("Go", 2, 3)}, {" \" (Go"}},
        {"a lone opening mark leaves nothing", {word(" (", 0, 1)}, {}},
        {"a word ending in a space keeps the mark apart; stray marks go", {word(" Go ", 0, 1), word(",", 1, 2)}, {" Go "}},
    };
    for (const auto& c : cases) {
        const auto merged = seeker.mergePunctuations(c.words, prepend, append);
        EXPECT_EQ(texts(merged), c.expected) << c.name;
    }
    // The word's timing and both token lists survive a run.
    const auto merged = seeker.mergePunctuations({word(" Go", 0, 1, {1}), word(".", 1, 2, {2}), word("\"", 2, 3, {3})}, prepend, append);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].tokens, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(merged[0].end, 1.0f);
    const auto opened = seeker.mergePunctuations({word(" \"", 0, 1, {1}), word(" (", 1, 2, {2}), word("Go", 2, 3, {3})}, prepend, append);
    EXPECT_EQ(opened[0].tokens, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(opened[0].start, 2.0f);
}

TEST(WordTimings, WarpingTiesAndShapes) {
    SegmentSeeker seeker;
    EXPECT_EQ(seeker.minCostAndTrace(1, 1, 5, 0), (std::pair<double, std::int64_t>{5, 2}));
    EXPECT_EQ(seeker.minCostAndTrace(0, 1, 1, 1), (std::pair<double, std::int64_t>{-1, 0}));
    EXPECT_EQ(seeker.minCostAndTrace(1, 0, 1, 0), (std::pair<double, std::int64_t>{0, 1}));
    platform::ml::MLMultiArray flat({3}, platform::ml::MLMultiArrayDataType::float16);
    EXPECT_THROW(seeker.dynamicTimeWarping(flat), WhisperError);

    // Through a diagonal of peaks: each row is entered (moving up) at the previous row's peak, since equal
    // costs prefer the move along the row.
    platform::ml::MLMultiArray diagonal({3, 3}, platform::ml::MLMultiArrayDataType::float16);
    for (int i = 0; i < 3; ++i) diagonal[{i, i}] = 1;
    const auto path = seeker.dynamicTimeWarping(diagonal);
    EXPECT_EQ(path.textIndices, (std::vector<std::int64_t>{0, 1, 1, 2, 2}));
    EXPECT_EQ(path.timeIndices, (std::vector<std::int64_t>{0, 0, 1, 1, 2}));
}

TranscriptionSegment wordTimingSegment(float start, float end, std::vector<std::int64_t> tokens) {
    TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.tokens = std::move(tokens);
    return s;
}

TEST(WordTimings, SegmentsTakeTheirWordsAndAdjustTheirBounds) {
    SegmentSeeker seeker;
    const auto tokenizer = dozoduztest::multilingualTokenizer();
    const auto update = [&](TranscriptionSegment s, std::vector<WordTiming> words, float median, float max, float lastSpeech = 0) {
        return seeker.updateSegmentsWithWordTimings({std::move(s)}, words, 0, lastSpeech, median, max, *tokenizer)[0];
    };
    // A long first word after a pause starts no earlier than max before its end.
    auto s = update(wordTimingSegment(5, 8, {100}), {word(" a", 5, 8)}, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ((*s.words)[0].start, 7.0f);
    // A first word reaching 0.5 s and more before the segment start is moved to the start; the segment keeps it.
    s = update(wordTimingSegment(6, 9, {100}), {word(" a", 5, 6.8f)}, 0.5f, 10.0f);
    EXPECT_FLOAT_EQ((*s.words)[0].start, 6.0f);
    EXPECT_FLOAT_EQ(s.start, 6.0f);
    EXPECT_FLOAT_EQ(s.end, 6.8f);  // otherwise the segment ends with its last word
    // A last word running 0.5 s and more past the segment end is cut to the later of the end and start + median.
    s = update(wordTimingSegment(0, 2, {100}), {word(" a", 1.5f, 3.0f)}, 0.5f, 10.0f);
    EXPECT_FLOAT_EQ((*s.words)[0].end, 2.0f);
    EXPECT_FLOAT_EQ(s.start, 1.5f);
    EXPECT_FLOAT_EQ(s.end, 2.0f);
    // A word of special tokens only is skipped; times are offset by the window and rounded to 2 decimals.
    s = seeker.updateSegmentsWithWordTimings({wordTimingSegment(0, 30, {100})}, {word("<|0.00|>", 0, 0.1f, {t0}), word(" a", 1.004f, 2.0f)},
                                             16000, 0, 0.5f, 10.0f, *tokenizer)[0];
    ASSERT_EQ(s.words->size(), 1u);
    EXPECT_FLOAT_EQ((*s.words)[0].start, 2.0f);
    EXPECT_FLOAT_EQ((*s.words)[0].end, 3.0f);
    // A segment that no word falls to keeps its times and gets an empty list.
    s = update(wordTimingSegment(1, 2, {t0}), {word(" a", 5, 6)}, 0.5f, 1.0f);
    EXPECT_TRUE(s.words->empty());
    EXPECT_FLOAT_EQ(s.start, 1.0f);
}

TEST(WordTimings, EntryPointGuards) {
    SegmentSeeker seeker;
    const auto tokenizer = dozoduztest::multilingualTokenizer();
    platform::ml::MLMultiArray weights({224, 20}, platform::ml::MLMultiArrayDataType::float16);
    const auto add = [&](const std::vector<TranscriptionSegment>& segments, const platform::ml::MLMultiArray& w) {
        return *seeker.addWordTimestamps(segments, w, *tokenizer, 0, 480000, Constants::defaultPrependPunctuations,
                                         Constants::defaultAppendPunctuations, 0, DecodingOptions(), TranscriptionTimings());
    };
    // A single word: no timings, the segment keeps its times.
    auto single = wordTimingSegment(0, 2, {tokenizer->encode(" Hello").front()});
    single.tokenLogProbs = {{{single.tokens[0], -0.1f}}};
    const auto timed = add({single}, weights);
    EXPECT_TRUE(timed[0].words->empty());
    EXPECT_FLOAT_EQ(timed[0].end, 2.0f);
    // No segments: nothing to align.
    EXPECT_TRUE(add({}, weights).empty());
    // More tokens than weight rows, or weights without a shape: a segmenting failure, not a read past the end.
    platform::ml::MLMultiArray few({1, 20}, platform::ml::MLMultiArrayDataType::float16);
    EXPECT_THROW(add({wordTimingSegment(0, 2, {400, 401})}, few), WhisperError);
}

TEST(CompressionRatio, RepetitionCompressesAndTheMeasureIsStable) {
    const std::vector<std::int64_t> repeated(100, 1234);
    const float ratio = TextUtilities::compressionRatio(repeated);
    EXPECT_GT(ratio, 2.4f * 10);
    EXPECT_EQ(TextUtilities::compressionRatio(repeated), ratio);
    std::vector<std::int64_t> varied;
    for (int i = 0; i < 100; ++i) varied.push_back((i * 7919) % 50000);
    EXPECT_LT(TextUtilities::compressionRatio(varied), 2.4f);
    // An empty list exceeds no positive threshold (0 / the empty stream's bytes).
    EXPECT_FALSE(TextUtilities::compressionRatio(std::vector<std::int64_t>{}) > 0.1f);
    EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::string())));
    EXPECT_GT(TextUtilities::compressionRatio(std::string(400, 'a')), 10.0f);
}

}  // namespace
}  // namespace dozoduz
