// The multilingual Nemotron engine's small rules: metadata fallbacks, prompt choice, tag decoding, the mel
// window and cache, the loudness-gate settings and the closing punctuation.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace dorive {
namespace {

using Config = NemotronMultilingualStreamingConfig;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Each key is read on its own: a missing, null or wrongly typed key keeps its default while the
// keys beside it still apply. An empty object therefore equals a default-built Config.
TEST(NemotronMultilingualConfig, KeysFallBackOneByOne) {
    EXPECT_EQ(Config::fromJson("{}"), Config{});
    struct Case {
        std::string json;
        std::function<void(const Config&)> check;
    };
    const std::vector<Case> cases{
        {R"({"chunk_mel_frames": 224, "pre_encode_cache": 4})",
         [](const Config& c) {
             // With 224 mel frames given, chunkMs comes out as 224 × 10 = 2240.
             EXPECT_EQ(c.chunkMs, 2240);
             // totalMelFrames is the chunk frames plus 9 (224 + 9), even though pre_encode_cache
             // is 4.
             EXPECT_EQ(c.totalMelFrames, 233);
             // 35840 samples is 2240 ms at 16 samples per millisecond.
             EXPECT_EQ(c.chunkSamples(), 35840);
         }},
        {R"({"vocab_size": 16384})", [](const Config& c) { EXPECT_EQ(c.blankIdx, 16384); }},
        {R"({"vocab_size": 16384, "blank_idx": "7"})", [](const Config& c) { EXPECT_EQ(c.blankIdx, 16384); }},
        {R"({"chunk_ms": 1120.5})", [](const Config& c) { EXPECT_EQ(c.chunkMs, 1120); }},
        {R"({"chunk_mel_frames": 56, "chunk_ms": 1120.5})", [](const Config& c) { EXPECT_EQ(c.chunkMs, 560); }},
        {R"({"lang_tag_token_ids": [5, 5, 7]})", [](const Config& c) { EXPECT_EQ(c.langTagTokenIds, (std::set<std::int64_t>{5, 7})); }},
        {R"({"lang_tag_token_ids": [5, "x"]})", [](const Config& c) { EXPECT_TRUE(c.langTagTokenIds.empty()); }},
        {R"({"cache_time_shape": [1, 2.0, 3]})", [](const Config& c) { EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 2, 3})); }},
        {R"({"prompt_dictionary": {"en": 1, "de": null}})", [](const Config& c) { EXPECT_EQ(c.promptDictionary, Config{}.promptDictionary); }},
        {R"({"encoder_dim": null, "decoder_layers": true})", [](const Config& c) {
             EXPECT_EQ(c.encoderDim, 1024);
             EXPECT_EQ(c.decoderLayers, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(Config::fromJson(c.json));
    }
    // A JSON document that is not an object is refused with an ASRError whose text names the
    // metadata format.
    try {
        Config::fromJson("[1, 2]");
        ADD_FAILURE() << "a top-level array was accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: Invalid multilingual metadata.json format");
    }
    EXPECT_THROW(Config::fromJson("12"), ASRError);
    // Malformed JSON surfaces as nlohmann's parse_error, not as an ASRError.
    EXPECT_THROW(Config::fromJson("{\"a\": "), nlohmann::json::parse_error);
    EXPECT_ANY_THROW(Config::fromFile("/nonexistent/metadata.json"));
}

// fromJson accepts these values, and unusableReason then names the problem. Ids beyond the signed
// 32-bit range are refused, whether 2^32, −2^32, 9999999999 or 3000000000, as are a mel total of
// 5, zero decoder layers and a negative feature count.
TEST(NemotronMultilingualConfig, UnusableGeometriesAreNamed) {
    EXPECT_EQ(Config{}.unusableReason(), std::nullopt);
    const std::vector<std::string> bad{R"({"total_mel_frames": 5})", R"({"blank_idx": 4294967296})",
                                       R"({"default_prompt_id": -4294967296})", R"({"prompt_dictionary": {"x": 9999999999}})",
                                       R"({"lang_tag_token_ids": [3000000000]})", R"({"decoder_layers": 0})",
                                       R"({"mel_features": -1})"};
    for (const auto& json : bad) EXPECT_TRUE(Config::fromJson(json).unusableReason()) << json;
    // A chunk length whose derived values do not fit: read without overflow and refused, whether the derived
    // values are needed or given.
    for (const char* json : {R"({"chunk_mel_frames": 9223372036854775807})",
                             R"({"chunk_mel_frames": 9223372036854775807, "chunk_ms": 1120, "total_mel_frames": 121})",
                             R"({"chunk_mel_frames": 922337203685477581})"}) {
        // fromJson does not throw here. Only unusableReason and chunkSamples notice that the
        // values do not fit.
        const auto config = Config::fromJson(json);
        EXPECT_TRUE(config.unusableReason()) << json;
        EXPECT_THROW(config.chunkSamples(), platform::ArithmeticOverflowError) << json;
    }
    // INT64_MAX × 10 overflows, so chunkMs keeps its default of 1120.
    EXPECT_EQ(Config::fromJson(R"({"chunk_mel_frames": 9223372036854775807})").chunkMs, 1120);
    // Here ×10 still overflows but +9 does not: 922337203685477581 + 9 = 922337203685477590.
    EXPECT_EQ(Config::fromJson(R"({"chunk_mel_frames": 922337203685477581})").totalMelFrames, 922337203685477590);
}

// The lookup is case-insensitive and treats "_" as "-". An exact code wins ("en-US" → 2), then the
// language before the hyphen ("en-GB" → 1, "ZH-cn" → 3). Unknown, empty and absent codes, and
// "auto", give defaultPromptId.
TEST(NemotronMultilingualConfig, PromptIdsFollowTheLookupOrder) {
    Config config;
    config.defaultPromptId = 99;
    config.promptDictionary = {{"en", 1}, {"en-US", 2}, {"zh", 3}};
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {std::nullopt, 99}, {"", 99}, {"en_US", 2}, {"EN-us", 2}, {"en-GB", 1}, {"En", 1},
        {"ZH-cn", 3},       {"fr", 99}, {"-en", 1}, {"auto", 99}};
    for (const auto& [code, id] : cases) EXPECT_EQ(config.promptId(code), id) << code.value_or("<none>");
    // The default configuration maps "auto" to 101.
    EXPECT_EQ(Config{}.promptId("auto"), 101);
}

class MultilingualTokenizerTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // Writes the pieces as a JSON object of id strings to piece texts. The tag ids are passed
    // apart from the file.
    NemotronMultilingualTokenizer make(const std::map<std::string, std::string>& pieces, std::set<std::int64_t> tags) {
        std::ofstream(folder / "tokenizer.json") << nlohmann::json(pieces).dump();
        return NemotronMultilingualTokenizer(folder / "tokenizer.json", std::move(tags));
    }
};

TEST_F(MultilingualTokenizerTest, TagsStayOutOfTheTextAndTheFirstOneNamesTheLanguage) {
    // Ids 10–14 are declared tags, and 12 has no piece. Pieces 1–4 carry the word marker and a
    // trailing newline.
    const auto tokenizer = make({{"1", "\u2581Hello"}, {"2", "\u2581"}, {"3", "\u2581world"}, {"4", "!\n"},
                                 {"10", "<en>"}, {"11", "<de>"}, {"13", "fr"}, {"14", "<>"}},
                                {10, 11, 12, 13, 14});
    using D = NemotronMultilingualDecoded;
    // Tag ids never reach the text. The first tag that has a piece names the language, with angle
    // brackets stripped, so "fr" stays "fr" and "<>" gives "". Marker runs become one space, a
    // leading space is dropped and a trailing newline kept. Unknown ids such as −1 and 99 are
    // skipped.
    const std::vector<std::pair<std::vector<std::int64_t>, D>> cases{
        {{}, D{"", std::nullopt}},
        {{10, 11}, D{"", "en"}},
        {{10, 1, 11, 3}, D{"Hello world", "en"}},
        {{12, 11, 1}, D{"Hello", "de"}},  // a tag without a piece leaves the language open
        {{1, 2, 3, 4}, D{"Hello world!\n", std::nullopt}},
        {{13, 1}, D{"Hello", "fr"}},
        {{14}, D{"", ""}},
        {{-1, 99, 1}, D{"Hello", std::nullopt}},
    };
    for (const auto& [ids, expected] : cases) EXPECT_EQ(tokenizer.decode(ids), expected);
    // Only an exact, case-sensitive match finds a tag: neither "DE" nor a region code does.
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 11);
    EXPECT_EQ(tokenizer.langTagTokenId("DE"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("de-DE"), std::nullopt);
    // rawToken returns the piece unaltered, marker included. An id outside the vocabulary gives
    // nullopt.
    EXPECT_EQ(tokenizer.rawToken(1), "\u2581Hello");
    EXPECT_EQ(tokenizer.rawToken(-5), std::nullopt);
}

TEST_F(MultilingualTokenizerTest, AVocabularyThatIsNotAnObjectOfTextsIsRefused) {
    // A piece that is a number rather than a string makes the constructor throw.
    std::ofstream(folder / "tokenizer.json") << R"({"1": 5})";
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(folder / "tokenizer.json", {}));
    // Each mutated text must either load and decode or throw. At least one mutation has to be
    // refused, so the check is exercised.
    const auto outcome = testsupport::runMutations(
        {"multilingual tokenizer.json", 7, 300}, R"({"1": "\u2581a", "2": "<en>", "3": "b"})", [&](const std::string& text) {
            std::ofstream(folder / "tokenizer.json", std::ios::trunc) << text;
            const NemotronMultilingualTokenizer tokenizer(folder / "tokenizer.json", {2});
            tokenizer.decode(std::vector<std::int64_t>{1, 2, 3});
        });
    EXPECT_GT(outcome.rejected, 0);
}

// Mutated metadata must end in either a Config or an error, never a crash. Both outcomes must
// occur at least once.
TEST(NemotronMultilingualConfig, MutatedMetadataGivesAConfigurationOrAnError) {
    const auto outcome = testsupport::runMutations(
        {"multilingual metadata.json", 11, 400},
        R"({"chunk_mel_frames": 224, "vocab_size": 32, "prompt_dictionary": {"en": 1}, "lang_tag_token_ids": [3, 4]})",
        [](const std::string& text) {
            const auto config = Config::fromJson(text);
            config.promptId("en-US");
            config.unusableReason();
        });
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

// Each cell holds base + band × 1000 + frame, so a read-back value tells where it came from: band
// 2, frame 5 with base 1 holds 2006. The data is contiguous [1, bands, frames].
std::shared_ptr<MLMultiArray> rampArray(std::int64_t bands, std::int64_t frames, float base) {
    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t m = 0; m < bands; ++m) {
        for (std::int64_t t = 0; t < frames; ++t) mel->data<float>()[m * frames + t] = base + static_cast<float>(m * 1000 + t);
    }
    return mel;
}

// Assumes the contiguous layout, using shape[2] as the row length.
float valueAt(const MLMultiArray& a, std::int64_t m, std::int64_t t) { return a.data<float>()[m * a.shape()[2] + t]; }

TEST(NemotronMultilingualMel, WindowsAndCachesFollowTheChunk) {
    struct Case {
        std::int64_t frames;
        std::int64_t windowed;   // chunk frames that land in the window
        std::int64_t firstKept;  // first chunk frame of the next cache
    };
    // The window is 121 frames with a 9-frame cache lead, so at most 121 − 9 = 112 chunk frames
    // fit. Of 113, the last one is dropped from the window. The next cache keeps the last 9
    // frames, from 113 − 9 = 104. A 5-frame chunk is kept whole from 0.
    for (const auto& c : {Case{112, 112, 103}, Case{113, 112, 104}, Case{5, 5, 0}}) {
        SCOPED_TRACE(c.frames);
        const auto mel = rampArray(3, c.frames, 1);
        // With no cache, the 9 lead frames are zero, and so is every frame past the chunk.
        const auto window = Manager::prependMelCachePure(nullptr, *mel, 121, 3, 9);
        ASSERT_EQ(window->shape(), (std::vector<std::int64_t>{1, 3, 121}));
        for (std::int64_t m = 0; m < 3; ++m) {
            for (std::int64_t t = 0; t < 121; ++t) {
                const bool chunk = t >= 9 && t - 9 < c.windowed;
                EXPECT_EQ(valueAt(*window, m, t), chunk ? valueAt(*mel, m, t - 9) : 0.0f) << m << "," << t;
            }
        }
        const auto cache = Manager::extractMelCachePure(*mel, 3, 9);
        // The cache is min(9, frames) long, so a short chunk gives a short cache.
        ASSERT_EQ(cache->shape()[2], std::min<std::int64_t>(9, c.frames));
        for (std::int64_t j = 0; j < cache->shape()[2]; ++j) EXPECT_EQ(valueAt(*cache, 2, j), valueAt(*mel, 2, c.firstKept + j));
    }
    // A short cache leaves zeros between itself and the chunk.
    const auto shortCache = Manager::extractMelCachePure(*rampArray(2, 5, 1), 2, 9);
    const auto next = rampArray(2, 112, 50000);
    const auto window = Manager::prependMelCachePure(shortCache.get(), *next, 121, 2, 9);
    // The 5 cache frames sit at the front, frames 5–8 stay zero, and the chunk still starts at
    // frame 9.
    for (std::int64_t t = 0; t < 5; ++t) EXPECT_EQ(valueAt(*window, 1, t), valueAt(*shortCache, 1, t));
    for (std::int64_t t = 5; t < 9; ++t) EXPECT_EQ(valueAt(*window, 1, t), 0.0f);
    EXPECT_EQ(valueAt(*window, 1, 9), valueAt(*next, 1, 0));

    auto decoderOut = rampArray(640, 3, 0);
    // Takes frame 0 of a [1, 640, 3] output as [1, 640, 1]; element 7 is band 7, frame 0.
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    ASSERT_EQ(slice->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    EXPECT_EQ(slice->data<float>()[7], valueAt(*decoderOut, 7, 0));
}

TEST(NemotronMultilingualMel, StepCopiesFollowStridesAndRefuseOtherWidths) {
    const auto encoded = rampArray(4, 3, 0);  // [1, 4, 3]
    MLMultiArray step({1, 4, 1}, MLMultiArrayDataType::float32);
    // Copies column 2 of the [1, 4, 3] encoder output into the [1, 4, 1] step.
    Manager::fillEncoderStep(step, *encoded, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(step.data<float>()[i], valueAt(*encoded, i, 2));
    MLMultiArray wrong({1, 5, 1}, MLMultiArrayDataType::float32);
    // A step whose width differs (5 against 4), or a frame index equal to the frame count (3 of
    // 3), throws ASRError.
    EXPECT_THROW(Manager::fillEncoderStep(wrong, *encoded, 0), ASRError);
    EXPECT_THROW(Manager::fillEncoderStep(step, *encoded, 3), ASRError);
    const auto projected = rampArray(2, 640, 0);  // [1, T = 2, 640]
    MLMultiArray row({1, 1, 640}, MLMultiArrayDataType::float32);
    // Copies row 1 of a [1, 2, 640] projection into [1, 1, 640]. Element 639 checks the end of the
    // row.
    Manager::fillEncoderProjStep(row, *projected, 1);
    EXPECT_EQ(row.data<float>()[639], valueAt(*projected, 1, 639));
}

TEST(NemotronMultilingualSettings, EnvironmentValuesParseStrictly) {
    // The whole string must parse, with no padding. 1, negatives, NaN, text and the empty string
    // give 0. Hex floats are read, so 0x1p-4 gives 0.0625.
    const std::vector<std::pair<std::optional<std::string>, float>> thresholds{
        {std::nullopt, 0}, {"0.01", 0.01f}, {"1", 0}, {"-0.1", 0}, {" 0.01", 0}, {"0.01 ", 0},
        {"abc", 0},        {"nan", 0},      {"", 0},  {"0x1p-4", 0.0625f}};
    for (const auto& [value, expected] : thresholds) EXPECT_EQ(Manager::parseVadRmsThreshold(value), expected) << value.value_or("-");
    // A leading "+" is accepted. Zero, negatives, fractions, padding, a lone sign, empty text and
    // a value past the 64-bit range fall back to 2.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> hangovers{
        {std::nullopt, 2}, {"+3", 3}, {"0", 2}, {"-2", 2}, {"3.5", 2}, {" 3", 2}, {"+", 2}, {"", 2},
        {"99999999999999999999", 2}, {"7", 7}};
    for (const auto& [value, expected] : hangovers) EXPECT_EQ(Manager::parseVadHangoverChunks(value), expected) << value.value_or("-");
}

TEST(NemotronMultilingualSettings, RescueSwitchesAndLexicalContent) {
    // The result stays true when the variable is unset or is exactly "0", "false" or "no" in any
    // case. Any other text, empty or padded included, gives false.
    const std::vector<std::pair<std::optional<std::string>, bool>> switches{
        {std::nullopt, true}, {"0", true}, {"FALSE", true}, {"No", true}, {"1", false}, {"yes", false}, {"", false}, {" no", false}};
    for (const auto& [value, enabled] : switches) EXPECT_EQ(Manager::parseBlankRescueEnabled(value), enabled) << value.value_or("-");
    // Any fully parsed float is taken, even −1 or 2. Text, padding and empty fall back to 0.0025.
    const std::vector<std::pair<std::optional<std::string>, float>> levels{
        {std::nullopt, 0.0025f}, {"0.01", 0.01f}, {"-1", -1.0f}, {"2", 2.0f}, {"x", 0.0025f}, {" 0.1", 0.0025f}, {"", 0.0025f}};
    for (const auto& [value, level] : levels) EXPECT_EQ(Manager::parseRescueRmsThreshold(value), level) << value.value_or("-");
    // Letters of any script, digits, CJK and even a lone combining mark count. Markers, brackets,
    // punctuation and space do not.
    for (const std::string text : {"a", "\u2581\u043f", "7", "\u4f60", "\u0301"}) EXPECT_TRUE(Manager::containsLexicalContent(text)) << text;
    for (const std::string text : {"", "\u2581", "<>", "!?.", " "}) EXPECT_FALSE(Manager::containsLexicalContent(text)) << text;
}

TEST(NemotronMultilingualText, TerminalPunctuationIsTidied) {
    // The text is trimmed, its first letter capitalised (é → É), and a full stop added unless it
    // already ends in "!" or "…". Whitespace-only text is left as is. "ja" and "zh-Hans" take the
    // ideographic full stop U+3002 while "JA" takes ".", so the check is case-sensitive.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
        {"hello world", std::nullopt, "Hello world."}, {"hello world", "ja", "Hello world\u3002"},
        {"done!", std::nullopt, "Done!"},              {"  \n ", std::nullopt, "  \n "},
        {"hi", "JA", "Hi."},                           {"\n élan \t", "fr", "Élan."},
        {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"}, {"wait\u2026", std::nullopt, "Wait\u2026"}};
    for (const auto& [text, language, expected] : cases) EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), expected);
}

TEST(NemotronMultilingualSettings, LanguageFamiliesGoByPrefix) {
    // The start of the code decides, in any case and after "-" or "_", even in "english".
    // Everything else, "auto" and empty included, maps to "multilingual".
    for (const std::string code : {"EN", "en-GB", "de-AT", "english", "pt_BR"}) EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    for (const std::string code : {"auto", "ru", "zh", ""}) EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

}  // namespace
}  // namespace dorive
