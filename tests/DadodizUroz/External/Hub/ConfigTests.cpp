/*
 * Exercises Config, a JSON-like value whose dictionary keys are BinaryDistinctString and compare
 * by code units, along with the string and dictionary helpers beneath it. The tests run from
 * conversion out of nlohmann::json, through camel-to-snake member lookup and typed reads, to
 * equality across kinds, hashing, descriptions and the encode/decode round trip.
 */
#include "DadodizUroz/External/Hub/Config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace dadodizuroz {
namespace {

// Builds a Config from JSON text; a parse error from nlohmann::json propagates, so every literal
// passed here must be valid JSON.
Config parsed(const std::string& json) { return Config::convertToBinaryDistinctKeys(nlohmann::json::parse(json)); }

TEST(Config, conversionKeepsWholeNumbersAsIntegersAndBooleansAsNumbers) {
    const Config config = parsed(R"({"t": true, "two": 2.0, "k": 1e3, "half": 0.5, "none": null, "s": "x", "list": [1, "a"]})");
    // Booleans convert to the integer kind, yet boolean() still reads them back as true.
    EXPECT_EQ(config.member("t").kind(), Config::Kind::integer);
    EXPECT_EQ(config.member("t").boolean(), true);
    // 2.0 and 1e3 are whole numbers, so they become integers while floating() still reads 2.0 back
    // as 2.0f.
    EXPECT_EQ(config.member("two").integer(), 2);
    EXPECT_EQ(config.member("two").floating(), 2.0f);
    EXPECT_EQ(config.member("k").integer(), 1000);
    EXPECT_EQ(config.member("half").floating(), 0.5f);
    // A fractional number has no integer reading: integer() returns an empty optional rather than
    // truncating 0.5 to 0.
    EXPECT_FALSE(config.member("half").integer());
    EXPECT_EQ(config.member("none").kind(), Config::Kind::null);
    EXPECT_EQ(config.member("s").string(), "x");
    EXPECT_EQ(config.member("list").array()->size(), 2u);
}

TEST(Config, memberLookupTriesTheExactNameThenSnakeCase) {
    const Config config = parsed(R"({"tokenizer_class": "A", "unk_id": 3, "add_prefix_space": true, "urlpath": 1,
                                     "add_bostoken": 2, "modelType": "exact", "model_type": "snake"})");
    // Lookup first tries the given name and then its snake-case form from uncamelCase.
    EXPECT_EQ(config.member("tokenizerClass").string(), "A");
    EXPECT_EQ(config.member("unkId").integer(), 3);
    EXPECT_EQ(config.member("addPrefixSpace").boolean(), true);
    // A run of capitals is lowercased with no underscores inside it, so "URLPath" finds "urlpath"
    // and "addBOSToken" finds "add_bostoken".
    EXPECT_EQ(config.member("URLPath").integer(), 1);
    EXPECT_EQ(config.member("addBOSToken").integer(), 2);
    EXPECT_EQ(config.member("modelType").string(), "exact");  // the camel-case key itself comes first
    EXPECT_EQ(config.member("missing").kind(), Config::Kind::null);
    // On a dictionary a missing key still yields a present optional holding a null Config; only a
    // non-dictionary, such as the string below, gives an empty optional.
    EXPECT_EQ(config.optionalMember("missing")->kind(), Config::Kind::null);

    const Config text("plain");
    EXPECT_EQ(text.member("x").kind(), Config::Kind::null);
    EXPECT_FALSE(text.optionalMember("x"));

    // "a1B" shows that a capital after a digit still gets an underscore, giving "a1_b".
    for (const auto& [camel, snake] : std::vector<std::pair<std::string, std::string>>{
             {"tokenizerClass", "tokenizer_class"}, {"addBosToken", "add_bos_token"}, {"a1B", "a1_b"}, {"URLPath", "urlpath"}}) {
        EXPECT_EQ(Config::uncamelCase(camel).string(), snake);
    }
}

TEST(Config, typedReadsTable) {
    // boolean() accepts "T" as true but not "yes"; the integer 2 reads as false rather than
    // absent, and a float has no boolean reading.
    EXPECT_EQ(Config("T").boolean(), true);
    EXPECT_FALSE(Config("yes").boolean());
    EXPECT_EQ(Config(std::int64_t{2}).boolean(), false);
    EXPECT_FALSE(Config(1.0f).boolean());

    // token() needs exactly two elements, the text first and the integer id second; reversed order
    // or a third element gives no token.
    const Config pair(std::vector<Config>{Config("sep"), Config(std::int64_t{2})});
    ASSERT_TRUE(pair.token());
    EXPECT_EQ(pair.token()->id, 2u);
    EXPECT_EQ(pair.token()->text.string(), "sep");
    EXPECT_FALSE(Config(std::vector<Config>{Config(std::int64_t{2}), Config("sep")}).token());
    EXPECT_FALSE(Config(std::vector<Config>{Config("a"), Config(std::int64_t{2}), Config("b")}).token());

    // get() keeps only the string elements and drops the integer and the null, so ["a", 1, "b",
    // null] yields {"a", "b"}.
    const Config mixed(std::vector<Config>{Config("a"), Config(std::int64_t{1}), Config("b"), Config()});
    EXPECT_EQ(mixed.get(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(Config("a").get());
    // A null Config returns the fallback given to string().
    EXPECT_EQ(Config().string("fallback"), "fallback");
}

TEST(Config, equalityTable) {
    struct Case {
        Config a, b;
        bool equal;
    };
    // Equality works across kinds: 3 equals 3.0f, true equals 1 and "TRUE", and false equals 5,
    // yet "1" differs from 1 and 1.0f differs from true; NaN never equals itself and -0.0f equals
    // 0.0f.
    const std::vector<Case> cases = {
        {Config(std::int64_t{3}), Config(3.0f), true},
        {Config(false), Config(std::int64_t{5}), true},
        {Config(true), Config(std::int64_t{1}), true},
        {Config(true), Config("TRUE"), true},
        {Config("1"), Config(std::int64_t{1}), false},
        {Config(NAN), Config(NAN), false},
        {Config(-0.0f), Config(0.0f), true},
        {Config(1.0f), Config(true), false},
        {Config::dictionaryLiteral({{"a", Config(std::int64_t{1})}, {"b", Config("x")}}),
         Config::dictionaryLiteral({{"b", Config("x")}, {"a", Config(std::int64_t{1})}}), true},
        {Config(std::vector<Config>{Config("a")}), Config(std::vector<Config>{Config("b")}), false},
        {Config(Config::Token{1, "a"}), Config(std::vector<Config>{Config("a"), Config(std::int64_t{1})}), false},
        {Config(), Config(), true},
    };
    // Each pair is compared in both orders, so the relation must be symmetric in every case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
        EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << i;
    }
    // Values that compare equal must hash alike, including signed zeros and dictionaries built
    // with their keys in another order.
    EXPECT_EQ(Config(-0.0f).hash(), Config(0.0f).hash());
    EXPECT_EQ(cases[8].a.hash(), cases[8].b.hash());
}

TEST(Config, keysCompareByCodeUnitsAndTextForms) {
    // The key "k" appears twice; the later value wins.
    const Config composed = Config::dictionaryLiteral({{"\u00E9", Config(std::int64_t{1})}, {"k", Config(std::int64_t{1})},
                                                       {"k", Config(std::int64_t{2})}});
    EXPECT_EQ(composed.member("\u00E9").integer(), 1);
    // Keys compare by code units, so the decomposed spelling of the accented letter does not find
    // the composed key.
    EXPECT_EQ(composed.member("e\u0301").kind(), Config::Kind::null);
    EXPECT_EQ(composed.member("k").integer(), 2);  // a repeated key keeps the later value

    // Descriptions wrap arrays in an extra pair of brackets and dictionaries in braces, and a
    // whole float still shows a decimal point.
    EXPECT_EQ(Config(std::vector<Config>{}).description(), "[[]]");
    EXPECT_EQ(Config(Config::Dictionary{}).description(), "{[:]}");
    EXPECT_EQ(Config(1.0f).description(), "1.0");
    EXPECT_EQ(Config(0.5f).description(), "0.5");
    EXPECT_EQ(Config(std::vector<Config>{Config("a"), Config(std::int64_t{-2})}).description(), "[[\"a\", -2]]");
    EXPECT_EQ(Config(Config::Token{3, "x"}).description(), "(3, x)");

    const Config token(Config::Token{3, "x"});
    // A Token encodes as a JSON array of id then text, and decoded() turns that array back into an
    // equal Token.
    EXPECT_EQ(token.encoded().dump(), R"([3,"x"])");
    EXPECT_EQ(Config::decoded(token.encoded()), token);
    EXPECT_EQ(Config::decoded(nlohmann::json::parse(R"({"a": [1, 2, 3], "b": null})")).member("a").array()->size(), 3u);
}

TEST(BinaryDistinctString, countsCharactersButComparesUnits) {
    // count() treats the combined letter as one character while value() holds two units; equality
    // compares those units, so the string differs from the composed form.
    const BinaryDistinctString accent("e\u0301");
    EXPECT_EQ(accent.count(), 1u);
    EXPECT_EQ(accent.value().size(), 2u);
    EXPECT_NE(accent, BinaryDistinctString("\u00E9"));
    EXPECT_LT(BinaryDistinctString("ab"), BinaryDistinctString("abc"));
    EXPECT_TRUE(BinaryDistinctString("abc").hasPrefix("ab"));
    EXPECT_FALSE(BinaryDistinctString("ab").hasSuffix("xab"));
    // substring takes a start and an exclusive end; an end past the length throws
    // std::out_of_range, and so does index.
    EXPECT_EQ(BinaryDistinctString("abcd").substring(1, 3).string(), "bc");
    EXPECT_THROW(BinaryDistinctString("ab").substring(0, 3), std::out_of_range);
    EXPECT_THROW(BinaryDistinctString("ab").index(1, 2), std::out_of_range);
    EXPECT_EQ(BinaryDistinctString("ABC").lowercased().string(), "abc");
    EXPECT_EQ(BinaryDistinctString("a-b-c").replacingOccurrences("-", "+").string(), "a+b+c");
    EXPECT_EQ(BinaryDistinctCharacter("A").description(), "BinaryDistinctCharacter('A', bytes: [\"0x41\"])");

    // merge calls the combiner for keys already present, giving 1 + 2 = 3 for "a", and inserts new
    // keys such as "b" as given.
    BinaryDistinctDictionary<int> map{{"a", 1}};
    merge(map, std::map<std::string, int>{{"a", 2}, {"b", 3}}, [](int current, int incoming) { return current + incoming; });
    EXPECT_EQ(map.at("a"), 3);
    EXPECT_EQ(map.at("b"), 3);
}

}  // namespace
}  // namespace dadodizuroz
