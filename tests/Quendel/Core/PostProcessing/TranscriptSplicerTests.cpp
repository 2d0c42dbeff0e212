/*
 * Checks how TranscriptSplicer::splice places context marks among timed words. Each mark goes to
 * the gap nearest its offset, whether that gap is before, between or after the words, and the
 * render callback turns the mark into text. Without marks, or without words, the result falls back
 * to plain text.
 */
#include "Quendel/Core/PostProcessing/TranscriptSplicer.hpp"

#include <gtest/gtest.h>

namespace quendel {
namespace {

// The masked rendering, as the polisher writes it.
const TranscriptSplicer::Render masked = [](std::size_t index, const ContextMark&) {
    // Ignores the mark itself, so only placement and numbering show in the results.
    return ContextMark::marker(index);
};

// A 0.5 s pause separates the words, so there is an inner gap at 0.75 besides the gaps at 0.0 and
// 1.5.
std::vector<TimedWord> twoWords() { return {{"one", 0.0, 0.5}, {"two", 1.0, 1.5}}; }

TEST(TranscriptSplicerTest, WithoutMarks) {
    // With no words and no marks the fallback comes back untouched, whitespace included. Once
    // words exist, the fallback is ignored and the text comes from the words.
    EXPECT_EQ(TranscriptSplicer::splice({}, {}, "  as is\n", masked), "  as is\n");
    EXPECT_EQ(TranscriptSplicer::splice({{"a", 0, 1}, {" ", 1, 2}, {"b", 2, 3}}, {}, "ignored", masked), "a b");
    EXPECT_EQ(TranscriptSplicer::splice({{"a", 0, 1}}, {}, "different", masked), "a");
}

TEST(TranscriptSplicerTest, MarksWithoutWordsFollowTheFallback) {
    std::vector<ContextMark> marks{ContextMark::clipboard("x", 1), ContextMark::clipboard(" y ", 2)};
    // Without words the marks follow the fallback, each rendering trimmed and joined with single
    // spaces. A blank fallback adds no leading space.
    EXPECT_EQ(TranscriptSplicer::splice({}, marks, "hello", TranscriptSplicer::plainRender), "hello x y");
    EXPECT_EQ(TranscriptSplicer::splice({}, marks, "", masked), "⟦1⟧ ⟦2⟧");
    EXPECT_EQ(TranscriptSplicer::splice({}, marks, "  ", masked), "⟦1⟧ ⟦2⟧");
}

TEST(TranscriptSplicerTest, MarksGoToTheNearestGap) {
    struct Case {
        const char* name;
        std::vector<TimedWord> words;
        std::vector<double> offsets;
        const char* expected;
    };
    const Case cases[] = {
        {"before the first word", twoWords(), {-1.0}, "⟦1⟧ one two"},
        {"at the first word's start", twoWords(), {0.0}, "⟦1⟧ one two"},
        {"after the last word", twoWords(), {9.0}, "one two ⟦1⟧"},
        // Pause of 0.5 s: the gap's time is its middle, 0.75; 0.7 is nearer to it than to 0 or 1.5.
        {"middle of a long pause", twoWords(), {0.7}, "one ⟦1⟧ two"},
        // Gap time 0.75 and end 1.5: 1.125 is exactly half-way, so the earlier gap wins.
        {"tie goes to the earlier gap", twoWords(), {1.125}, "one ⟦1⟧ two"},
        // A pause of exactly 0.35 s does not count: the gap's time is the later word's start (0.85).
        {"pause of exactly 0.35 s, near the start", {{"one", 0.0, 0.5}, {"two", 0.85, 1.2}}, {0.4}, "⟦1⟧ one two"},
        {"two marks share a gap", twoWords(), {0.7, 0.8}, "one ⟦1⟧ ⟦2⟧ two"},
        {"marks around all words", twoWords(), {-2.0, 0.7, 5.0}, "⟦1⟧ one ⟦2⟧ two ⟦3⟧"},
    };
    for (const auto& c : cases) {
        std::vector<ContextMark> marks;
        for (double offset : c.offsets) marks.push_back(ContextMark::clipboard("c", offset));
        EXPECT_EQ(TranscriptSplicer::splice(c.words, marks, "unused", masked), c.expected) << c.name;
    }
}

TEST(TranscriptSplicerTest, PlainAndMaskedRenderingsOfOneSplice) {
    std::vector<ContextMark> marks{ContextMark::screenshot("/tmp/a b.png", 0.7),
                                   ContextMark::clipboard(" a\nb \n", 0.72)};
    // Plain rendering wraps the path in single quotes and trims the clipboard text at both ends
    // but keeps its inner line break. Both marks fall in the gap at 0.75, in list order.
    EXPECT_EQ(TranscriptSplicer::splice(twoWords(), marks, "", TranscriptSplicer::plainRender),
              "one '/tmp/a b.png' a\nb two");
    EXPECT_EQ(TranscriptSplicer::splice(twoWords(), marks, "", masked), "one ⟦1⟧ ⟦2⟧ two");
}

TEST(TranscriptSplicerTest, TheFifthMarkIsAlwaysMarkerFive) {
    std::vector<ContextMark> marks;
    // Offsets 9.0 to 9.3 are nearest the gap at 1.5 and -5.0 is nearest the gap at 0.0, so the
    // last mark is placed first yet keeps its number five.
    for (double offset : {9.0, 9.1, 9.2, 9.3, -5.0}) marks.push_back(ContextMark::clipboard("c", offset));
    EXPECT_EQ(TranscriptSplicer::splice(twoWords(), marks, "", masked), "⟦5⟧ one two ⟦1⟧ ⟦2⟧ ⟦3⟧ ⟦4⟧");
}

TEST(TranscriptSplicerTest, EmptyRenderingsAreLeftOut) {
    std::vector<ContextMark> marks{ContextMark::clipboard("  ", 0.7), ContextMark::clipboard("x", 0.7)};
    // The blank clipboard text renders to nothing after trimming and is dropped, so only single
    // spaces separate the words from x.
    EXPECT_EQ(TranscriptSplicer::splice(twoWords(), marks, "", TranscriptSplicer::plainRender), "one x two");
}

}  // namespace
}  // namespace quendel
