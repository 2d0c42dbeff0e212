// The tagged-token driver: the tag syntax, field orders and their serialisations, punctuation alignment.
#include "fst/driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace textnorm::grammar::driver;

Field text(std::string key, std::string value) { return {std::move(key), {Val::Kind::text, std::move(value), {}}}; }
Field nested(std::string key, Fields fields) { return {std::move(key), {Val::Kind::fields, {}, std::move(fields)}}; }
Field marker() { return {"preserve_order", {Val::Kind::preserveOrder, {}, {}}}; }

TEST(TagParser, TagSyntax) {
    struct Case {
        std::string tagged;
        Fields fields;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"  \n ", {}},
        {R"(tokens { name: "hello" } tokens { cardinal { integer: "3" } })",
         {nested("tokens", {text("name", "hello")}),
          nested("tokens", {nested("cardinal", {text("integer", "3")})})}},
        // A quote ends a value only before a space or at the end; before a tab it stays in the value.
        {"a: \"x\"\ty\" b: \"z\"", {text("a", "x\"\ty"), text("b", "z")}},
        {R"(a: "say "hi"" b: "x")", {text("a", "say \"hi\""), text("b", "x")}},
        {R"(a: "say "hi" now")", {text("a", "say \"hi"), nested("now", {})}},
        {R"(a:"unquoted)", {text("a", "unquoted")}},
        {R"(m { integer: "5" preserve_order: true currency: "$" })",
         {nested("m", {text("integer", "5"), marker(), text("currency", "$")})}},
        {"preserve_order", {marker()}},
        // A missing closing brace ends the list at the end of the input.
        {R"(a { b: "1")", {nested("a", {text("b", "1")})}},
        // A bare key opens a nested list where it stands.
        {R"(a b c: "1")", {nested("a", {nested("b", {text("c", "1")})})}},
        {R"(a { b { c: "1" } d: "2" } e: "3")",
         {nested("a", {nested("b", {text("c", "1")}), text("d", "2")}), text("e", "3")}},
        // Parsing stops where no key can be read, and at a closing brace of the top level.
        {R"(a: "1" #b: "2")", {text("a", "1")}},
        {R"(a: "1" } b: "2")", {text("a", "1")}},
        {"n\xC3\xA4me: \"x\"", {nested("n", {})}},
    };
    for (const auto& c : cases) EXPECT_EQ(TagParser(c.tagged).fields(), c.fields) << c.tagged;
}

TEST(TagParser, LongRunsOfBareKeysDoNotExhaustTheStack) {
    std::string tagged;
    for (int i = 0; i < 200000; ++i) tagged += "k ";
    Fields fields = TagParser(tagged).fields();
    ASSERT_EQ(fields.size(), 1u);
    std::size_t depth = 0;
    for (const Fields* level = &fields; !level->empty(); level = &level->front().value.fields) ++depth;
    EXPECT_LE(depth, TagParser::kMaxDepth);
}

TEST(Serialisations, OrderingsAndExactTextsOfThreeFields) {
    const Fields three = {text("a", "1"), text("b", "2"), text("c", "3")};
    std::vector<std::string> keys;
    for (const auto& ordering : perms(three)) {
        std::string order;
        for (const auto& field : ordering) order += field.key;
        keys.push_back(order);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
    EXPECT_EQ(permute(three, 100), (std::vector<std::string>{
                                       R"(a: "1" b: "2" c: "3" )", R"(a: "1" c: "3" b: "2" )", R"(b: "2" a: "1" c: "3" )",
                                       R"(b: "2" c: "3" a: "1" )", R"(c: "3" a: "1" b: "2" )", R"(c: "3" b: "2" a: "1" )"}));
    // Nested lists: doubled spaces before the closing brace, a leading space when the first field is nested, and
    // the last nested list moving fastest.
    const Fields token = {nested("t", {nested("m", {text("x", "1"), text("y", "2")}), nested("n", {text("z", "3")})})};
    EXPECT_EQ(permute(token, 100), (std::vector<std::string>{
                                       R"( t {  m { x: "1" y: "2"  }  n { z: "3"  }  } )",
                                       R"( t {  m { y: "2" x: "1"  }  n { z: "3"  }  } )",
                                       R"( t {  n { z: "3"  }  m { x: "1" y: "2"  }  } )",
                                       R"( t {  n { z: "3"  }  m { y: "2" x: "1"  }  } )"}));
    // The order marker keeps a level in its given order.
    EXPECT_EQ(permute({text("x", "1"), marker(), text("y", "2")}, 100),
              (std::vector<std::string>{R"(x: "1" preserve_order: true y: "2" )"}));
    EXPECT_EQ(permute({}, 100), (std::vector<std::string>{""}));
}

TEST(Serialisations, AreMadeOneAtATime) {
    // Twelve fields have 479,001,600 orderings; taking the first few must not build them all.
    Fields many;
    for (char c = 'a'; c < 'a' + 12; ++c) many.push_back(text(std::string(1, c), "v"));
    auto first = permute(many, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], R"(a: "v" b: "v" c: "v" d: "v" e: "v" f: "v" g: "v" h: "v" i: "v" j: "v" k: "v" l: "v" )");
    EXPECT_EQ(first[1], R"(a: "v" b: "v" c: "v" d: "v" e: "v" f: "v" g: "v" h: "v" i: "v" j: "v" l: "v" k: "v" )");
}

TEST(PunctuationAlignment, SpacesFollowTheInput) {
    struct Case {
        std::string input;
        std::string output;
        std::string aligned;
    };
    const std::vector<Case> cases = {
        {"dogs' toys", "dogs 'toys", "dogs' toys"},            // an apostrophe that ends a word is put back
        {"well-known", "well - known", "well-known"},          // no spaces around a hyphen written without them
        {"a, b", "a,b", "a, b"},                               // a space after a comma, as in the input
        {"say ``hi''", "say \" hi''", "say \"hi''"},           // two backquotes align as a double quote
        {"x (y) z", "x ( y ) z", "x (y) z"},
        {"no marks", "no  marks", "no marks"},                 // runs of spaces collapse, ends are kept
        {"a-b-c", "one - two - three", "one-two-three"},
        {"", "spoken ", "spoken "},
    };
    for (const auto& c : cases) EXPECT_EQ(post_process_punct(c.input, c.output), c.aligned) << c.input;
}

}  // namespace
