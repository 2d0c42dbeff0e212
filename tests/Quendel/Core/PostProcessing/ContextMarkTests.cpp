/*
 * Tests ContextMark, a value holding either clipboard text or a screenshot path at a numeric
 * offset. The tests cover the plain text the mark inserts in place of its marker, the numbered
 * marker strings, and a JSON encoding that puts exactly one case key under kind. decode reports
 * bad input by throwing ContextMark::DecodingError.
 */
#include "Quendel/Core/PostProcessing/ContextMark.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quendel {
namespace {

TEST(ContextMarkTest, PlainFormOfScreenshotQuotesPathsAShellWouldActOn) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // A path stays bare only when it needs no quoting; Cyrillic letters alone stay bare, while a
    // space, quote, $, #, or any control or line-separator character wraps the path in single
    // quotes. An inner single quote becomes '\'' so the quoted word stays one argument.
    const Case cases[] = {
        {"/tmp/shot.png", "/tmp/shot.png"},
        {"/tmp/a b.png", "'/tmp/a b.png'"},
        {"/tmp/it's.png", "'/tmp/it'\\''s.png'"},
        {"/tmp/$(reboot).png", "'/tmp/$(reboot).png'"},
        {"/tmp/a#b.png", "'/tmp/a#b.png'"},
        {"/tmp/Снимок экрана.png", "'/tmp/Снимок экрана.png'"},
        {"/tmp/Снимок_экрана.png", "/tmp/Снимок_экрана.png"},
        // A line break or another control character would end the command line in a terminal.
        {"/tmp/a\nrm -rf ~.png", "'/tmp/a\nrm -rf ~.png'"},
        {"/tmp/a\rb.png", "'/tmp/a\rb.png'"},
        {"/tmp/a\x1b[2Jb.png", "'/tmp/a\x1b[2Jb.png'"},
        {"/tmp/a\u2028b.png", "'/tmp/a\u2028b.png'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContextMark::screenshot(c.path, 1).inserted(), c.expected) << c.path;
    }
}

TEST(ContextMarkTest, PlainFormOfClipboardIsTrimmedButKeepsInnerLineBreaks) {
    // Leading and trailing whitespace, a no-break space included, is trimmed; the inner line feed
    // survives.
    EXPECT_EQ(ContextMark::clipboard(" a\nb \n", 0).inserted(), "a\nb");
    EXPECT_EQ(ContextMark::clipboard("\u00A0text\t", 0).inserted(), "text");
}

TEST(ContextMarkTest, MarkersCountFromOne) {
    // marker takes a zero-based index and shows it plus one between ⟦ and ⟧, so index 11 shows 12.
    EXPECT_EQ(ContextMark::marker(0), "⟦1⟧");
    EXPECT_EQ(ContextMark::marker(4), "⟦5⟧");
    EXPECT_EQ(ContextMark::marker(11), "⟦12⟧");
}

TEST(ContextMarkTest, JsonRoundTripsBothKinds) {
    ContextMark clip = ContextMark::clipboard("text", 2.5);
    // The case is tagged by a key under kind, with its value in _0, which is the shape decode
    // expects back.
    EXPECT_EQ(clip.encode(), nlohmann::json::parse(R"({"kind": {"clipboard": {"_0": "text"}}, "offset": 2.5})"));
    EXPECT_EQ(ContextMark::decode(clip.encode()), clip);

    ContextMark shot = ContextMark::screenshot("/tmp/a b#1.png", 1);
    // Screenshot paths are stored as file URLs with the space and # percent-encoded, and decode
    // turns them back into the same path.
    EXPECT_EQ(shot.encode()["kind"]["screenshot"]["_0"], "file:///tmp/a%20b%231.png");
    EXPECT_EQ(ContextMark::decode(shot.encode()), shot);
}

TEST(ContextMarkTest, DecodingRejectsMalformedMarks) {
    struct Case {
        const char* json;
        const char* message;  // empty: any message
    };
    // Only known case keys are counted: none, both, or an unknown key alone gives the fixed
    // message. A missing _0, a missing or string offset, a non-file URL and a non-object root are
    // rejected too.
    const Case cases[] = {
        {R"({"kind": {}, "offset": 1})", "Invalid number of keys found, expected one."},
        {R"({"kind": {"clipboard": {"_0": "a"}, "screenshot": {"_0": "file:///a"}}, "offset": 1})",
         "Invalid number of keys found, expected one."},
        {R"({"kind": {"other": 1}, "offset": 1})", "Invalid number of keys found, expected one."},
        {R"({"kind": {"clipboard": {}}, "offset": 1})", ""},
        {R"({"kind": {"clipboard": {"_0": "a"}}})", ""},
        {R"({"offset": 1})", ""},
        {R"({"kind": {"clipboard": {"_0": "a"}}, "offset": "1"})", ""},
        {R"({"kind": {"screenshot": {"_0": "https://example.com/a.png"}}, "offset": 1})", ""},
        {R"([1])", ""},
    };
    for (const auto& c : cases) {
        try {
            ContextMark::decode(nlohmann::json::parse(c.json));
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const ContextMark::DecodingError& error) {
            // An empty expected message checks only the exception type; an exception of another
            // type escapes the loop and fails the test.
            if (*c.message) {
                EXPECT_STREQ(error.what(), c.message) << c.json;
            }
        }
    }
    // Other keys beside the one case key are ignored.
    auto mark = ContextMark::decode(
        nlohmann::json::parse(R"({"kind": {"clipboard": {"_0": "a"}, "extra": 1}, "offset": 3})"));
    EXPECT_EQ(mark, ContextMark::clipboard("a", 3));
}

}  // namespace
}  // namespace quendel
