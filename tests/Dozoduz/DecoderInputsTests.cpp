// Decoder inputs: the forced prompt of a window, the checked cache writes, the filter list of a decoding, and
// language detection through the scripted decoder.
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "DozoduzTestSupport.hpp"
#include "WhisperInferenceFixture.hpp"

#include <gtest/gtest.h>

namespace dozoduz {
namespace {

using dozoduztest::LoadedWhisperModels;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using namespace dozoduztest::tokens;

// The real tokenizer with some token texts unknown and extra ids counted as language tokens.
class AlteredTokenizer : public WhisperTokenizer {
public:
    // Tests how TextDecoder prepares and fills decoder inputs: the forced prompt built from
    // decoding options and the tokenizer, the refusal of a missing tokenizer or a foreign inputs
    // type, the bounds-checked key/value cache and alignment writes, the order of logits filters
    // made for a decoding, and language detection on scripted models. AlteredTokenizer wraps a
    // real tokenizer and forwards every call, except that chosen token texts convert to no id and
    // extra ids count as language tokens. The DecoderInputs suite loads the scripted models once
    // and shares one decoder, so tests that swap its tokenizer or model put the originals back.
    AlteredTokenizer(std::shared_ptr<const WhisperTokenizer> base, std::set<std::string> unknown, std::set<std::int64_t> extraLanguages)
        : base_(std::move(base)), unknown_(std::move(unknown)), languages_(base_->allLanguageTokens()) {
        languages_.insert(extraLanguages.begin(), extraLanguages.end());
    }
    std::vector<std::int64_t> encode(const std::string& text) const override { return base_->encode(text); }
    std::string decode(const std::vector<std::int64_t>& tokens) const override { return base_->decode(tokens); }
    // A text listed as unknown converts to no id, which is how the prefill cases present a
    // language or task token that the tokenizer lacks.
    std::optional<std::int64_t> convertTokenToId(const std::string& token) const override {
        return unknown_.contains(token) ? std::nullopt : base_->convertTokenToId(token);
    }
    std::optional<std::string> convertIdToToken(std::int64_t id) const override { return base_->convertIdToToken(id); }
    const SpecialTokens& specialTokens() const override { return base_->specialTokens(); }
    // The language set starts as the base tokenizer's and gains the extra ids, so detection can be
    // shown a token with no language code.
    const std::set<std::int64_t>& allLanguageTokens() const override { return languages_; }
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& ids) const override { return base_->splitToWordTokens(ids); }

private:
    std::shared_ptr<const WhisperTokenizer> base_;
    std::set<std::string> unknown_;
    std::set<std::int64_t> languages_;
};

// Returns count consecutive ids starting at first; for example, ordinary(3) is 100, 101, 102.
std::vector<std::int64_t> ordinary(std::int64_t count, std::int64_t first = 100) {
    std::vector<std::int64_t> tokens(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) tokens[static_cast<std::size_t>(i)] = first + i;
    return tokens;
}

class DecoderInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::ScriptedWhisperModels models;
        // Encoder output tagged 6 makes the first step favour de, and tag 7 favours noTimestamps.
        // The detection test picks these by tag.
        models.at(6, 0, testsupport::ScriptedStep{de});
        models.at(7, 0, testsupport::ScriptedStep{noTimestamps});
        loaded_ = std::make_unique<LoadedWhisperModels>(models);
    }
    static void TearDownTestSuite() { loaded_.reset(); }
    static TextDecoder& decoder() { return *loaded_->textDecoder; }
    static std::unique_ptr<LoadedWhisperModels> loaded_;
};
std::unique_ptr<LoadedWhisperModels> DecoderInputs::loaded_;

TEST_F(DecoderInputs, PrefillBuildsTheForcedPrompt) {
    const auto real = dozoduztest::multilingualTokenizer();
    struct Case {
        const char* name;
        std::optional<DecodingOptions> options;
        bool multilingual = true;
        std::set<std::string> unknown{};
        std::vector<std::int64_t> expected;
    };
    // Builds a prompt of promptLength tokens: startOfPrevious, promptLength - 5 ordinary ids and
    // the four forced tokens, so 1 + 110 + 4 = 115.
    const auto prefixAfter = [](std::int64_t promptLength) {
        std::vector<std::int64_t> prompt{startOfPrevious};
        const auto previous = ordinary(promptLength - 5);
        prompt.insert(prompt.end(), previous.begin(), previous.end());
        prompt.insert(prompt.end(), {sot, en, transcribe, t0});
        return prompt;
    };
    auto with115 = prefixAfter(115);
    const auto prefix = ordinary(150, 1000);
    // After a 115-token prompt only the last 107 prefix tokens fit, for 222 tokens in all.
    with115.insert(with115.end(), prefix.end() - 107, prefix.end());
    auto previous111 = std::vector<std::int64_t>{startOfPrevious};
    const auto previous = ordinary(150);
    // Of 150 previous tokens only the last 111 are kept, so the prompt is 1 + 111 + 4 = 116
    // tokens.
    previous111.insert(previous111.end(), previous.end() - 111, previous.end());
    previous111.insert(previous111.end(), {sot, en, transcribe, t0});

    // An English-only model gets neither language nor task token, and an unknown language or task
    // token falls back to en and transcribe. Special tokens are dropped from previous text and
    // prefix, so previous text made only of specials adds no startOfPrevious.
    const std::vector<Case> cases{
        {"no options: start of transcript alone", std::nullopt, true, {}, {sot}},
        {"German, timestamps", DecodingOptions({.language = std::string("de")}), true, {}, {sot, de, transcribe, t0}},
        {"English-only model: no language or task", DecodingOptions({.language = std::string("de")}), false, {}, {sot, t0}},
        {"without timestamps", DecodingOptions({.withoutTimestamps = true}), true, {}, {sot, en, transcribe, noTimestamps}},
        {"translate", DecodingOptions({.task = DecodingTask::translate}), true, {}, {sot, en, translate, t0}},
        {"unknown language and task tokens fall back", DecodingOptions({.task = DecodingTask::translate, .language = std::string("de")}),
         true, {"<|de|>", "<|translate|>"}, {sot, en, transcribe, t0}},
        {"previous text: only its last 111 tokens", DecodingOptions({.promptTokens = previous}), true, {}, previous111},
        {"previous text of specials only adds nothing", DecodingOptions({.promptTokens = std::vector<std::int64_t>{eot, sot, t0}}),
         true, {}, {sot, en, transcribe, t0}},
        {"prefix after 115 prompt tokens: 107 of it",
         DecodingOptions({.promptTokens = ordinary(110), .prefixTokens = prefix}), true, {}, with115},
        {"prefix after a short prompt: its ordinary tokens",
         DecodingOptions({.prefixTokens = std::vector<std::int64_t>{7, eot, 8}}), true, {}, {sot, en, transcribe, t0, 7, 8}},
    };
    for (const auto& c : cases) {
        // Each case sets its own tokenizer and multilingual flag on the shared decoder, and the
        // originals are put back after the loop.
        decoder().setTokenizer(std::make_shared<AlteredTokenizer>(real, c.unknown, std::set<std::int64_t>{}));
        decoder().setIsModelMultilingual(c.multilingual);
        auto inputs = decoder().prepareDecoderInputs({sot});
        auto& concrete = dynamic_cast<DecodingInputs&>(*inputs);
        (*concrete.kvCacheUpdateMask())[0] = 0;
        (*concrete.decoderKeyPaddingMask())[0] = -10000;
        // The masks' first positions were set to the opposite values above. Prefill must write 1
        // and 0 there, leave position 1 padded at -10000, and return the same inputs object
        // changed in place.
        const auto same = decoder().prefillDecoderInputs(inputs, c.options);
        EXPECT_EQ(same.get(), inputs.get()) << c.name;
        EXPECT_EQ(inputs->initialPrompt(), c.expected) << c.name;
        EXPECT_EQ((*concrete.kvCacheUpdateMask())[0].doubleValue(), 1) << c.name;
        EXPECT_EQ((*concrete.decoderKeyPaddingMask())[0].doubleValue(), 0) << c.name;
        EXPECT_EQ((*concrete.decoderKeyPaddingMask())[1].doubleValue(), -10000) << c.name;
    }
    decoder().setTokenizer(real);
    decoder().setIsModelMultilingual(true);
}

TEST_F(DecoderInputs, PrefillNeedsATokenizerAndConcreteInputs) {
    TextDecoder bare;
    auto inputs = decoder().prepareDecoderInputs({sot});
    try {
        // A decoder with no tokenizer fails before it looks at the inputs.
        bare.prefillDecoderInputs(inputs, DecodingOptions());
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Tokenizer is unavailable");
    }
    // This inputs type implements the interface but is not DecodingInputs, so the cast in prefill
    // fails.
    struct Other : DecodingInputsType {
        std::vector<std::int64_t> prompt;
        MultiArray array;
        const std::vector<std::int64_t>& initialPrompt() const override { return prompt; }
        void setInitialPrompt(std::vector<std::int64_t> value) override { prompt = value; }
        const MultiArray& inputIds() const override { return array; }
        void setInputIds(MultiArray) override {}
        const MultiArray& cacheLength() const override { return array; }
        void setCacheLength(MultiArray) override {}
        void reset(std::int64_t) override {}
    };
    try {
        // The shared decoder has a tokenizer, so this call gets past the tokenizer check and fails
        // at the cast.
        decoder().prefillDecoderInputs(std::make_shared<Other>(), DecodingOptions());
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Unable to cast decoderInputs to DecodingInputs");
    }
}

// A float16 array whose elements, in flat order, are start, start + 1, and so on.
std::shared_ptr<MLMultiArray> halves(std::vector<std::int64_t> shape, float start = 1) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < array->count(); ++i) (*array)[i] = start + static_cast<float>(i);
    return array;
}

TEST(CacheUpdates, WriteEachPositionInPlaceAndRefuseWhatDoesNotFit) {
    auto keys = halves({1, 3, 1, 224}, 0);
    auto values = halves({1, 3, 1, 224}, 0);
    // Keys start as c x 224 + p at channel c, position p, and the update holds 100 + 2c + j.
    // Writing at 5 puts update (c, j) at position 5 + j, so key (1, 5) gets 100 + 2 + 0 = 102 and
    // value (2, 6) gets 200 + 4 + 1 = 205.
    TextDecoding::updateKVCache(*keys, *halves({1, 3, 1, 2}, 100), *values, *halves({1, 3, 1, 2}, 200), 5);
    EXPECT_EQ(keys->operator[]({0, 1, 0, 5}).doubleValue(), 102);  // channel 1, first new position
    EXPECT_EQ(keys->operator[]({0, 1, 0, 6}).doubleValue(), 103);
    EXPECT_EQ(values->operator[]({0, 2, 0, 6}).doubleValue(), 205);
    EXPECT_EQ(keys->operator[]({0, 1, 0, 7}).doubleValue(), 1 * 224 + 7);  // untouched

    struct Case {
        const char* name;
        std::shared_ptr<MLMultiArray> update;
        std::int64_t at;
    };
    // Writing two positions from 223 would reach position 224, past the last one. The other
    // updates differ from the cache in width, rank or element type, and each is refused with
    // decodingLogitsFailed.
    const std::vector<Case> refused{
        {"runs past the last position", halves({1, 3, 1, 2}), 223},
        {"negative position", halves({1, 3, 1, 1}), -1},
        {"another width", halves({1, 4, 1, 1}), 0},
        {"another rank", halves({3, 1}), 0},
        {"another element type", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3, 1, 1}, MLMultiArrayDataType::float32), 0},
    };
    for (const auto& c : refused) {
        try {
            TextDecoding::updateKVCache(*keys, *c.update, *values, *c.update, c.at);
            ADD_FAILURE() << c.name;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::decodingLogitsFailed) << c.name;
        }
    }

    auto alignment = halves({224, 4}, 0);
    // Writing at t = 0 fills row 1, so element (1, 3) is 50 + 3 = 53.
    TextDecoding::updateAlignmentWeights(*alignment, *halves({1, 4}, 50), 0);
    EXPECT_EQ(alignment->operator[]({1, 3}).doubleValue(), 53);  // row t + 1
    // At 223 the row would be 224, outside the 224 rows, and a width of 5 does not match the 4
    // columns.
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(*alignment, *halves({1, 4}), 223), WhisperError);
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(*alignment, *halves({1, 5}), 0), WhisperError);
}

TEST_F(DecoderInputs, FilterListOfADecoding) {
    const auto tokenizer = dozoduztest::multilingualTokenizer();
    // With timestamps off and no other options set, no filter is made.
    EXPECT_TRUE(decoder().createLogitsFilters(DecodingOptions({.withoutTimestamps = true}), 4, *tokenizer).empty());

    const auto filters = decoder().createLogitsFilters(
        DecodingOptions({.maxInitialTimestamp = 1.0f, .suppressBlank = true, .suppressTokens = std::vector<std::int64_t>{-1, 5, 50300}}),
        4, *tokenizer);
    // The blank filter, the token filter and the timestamp rules come in that order, and the blank
    // filter starts at sampleBegin 4.
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(dynamic_cast<SuppressBlankFilter&>(*filters[0]).sampleBegin, 4);
    EXPECT_EQ(dynamic_cast<SuppressTokensFilter&>(*filters[1]).suppressTokens, (std::vector<std::int64_t>{-1, 5}));
    const auto& rules = dynamic_cast<TimestampRulesFilter&>(*filters[2]);
    // A maximum initial timestamp of 1.0 s becomes index 50, which is fifty timestamp steps per
    // second.
    EXPECT_EQ(rules.maxInitialTimestampIndex, 50);
    EXPECT_TRUE(rules.isModelMultilingual);

    // An infinite, NaN or too large maximum gives no index at all, and the timestamp rules still
    // come last.
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        const auto list = decoder().createLogitsFilters(DecodingOptions({.maxInitialTimestamp = bad}), 4, *tokenizer);
        EXPECT_EQ(dynamic_cast<TimestampRulesFilter&>(*list.back()).maxInitialTimestampIndex, std::nullopt) << bad;
    }

    // The decoder's own filters come first.
    auto own = std::make_shared<SuppressTokensFilter>(std::vector<std::int64_t>{1});
    TextDecoder custom;
    custom.setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{own});
    EXPECT_EQ(custom.createLogitsFilters(DecodingOptions(), 4, *tokenizer).front(), own);
}

TEST_F(DecoderInputs, LanguageDetection) {
    const DecodingOptions options;
    // Each detection uses fresh inputs and a greedy sampler at temperature 0, run on the encoding
    // scripted for the tag.
    const auto detect = [&](std::int64_t tag) {
        auto inputs = decoder().prepareDecoderInputs({sot});
        auto sampler = GreedyTokenSampler(platform::ml::Float16(0.0f), eot, options);
        return decoder().detectLanguage(*loaded_->encode(tag), inputs, sampler, options, 0.0f);
    };
    const auto german = detect(6);
    EXPECT_EQ(german.language, "de");
    ASSERT_EQ(german.languageProbs.size(), 1u);
    // Only the language tokens compete: one favoured by 12 against the other 98.
    EXPECT_NEAR(german.languageProbs.at("de"), 12 - std::log(std::exp(12.0) + 98), 1e-3);
    // Detection yields only the language: no tokens, no text and no cache.
    EXPECT_TRUE(german.tokens.empty());
    EXPECT_EQ(german.text, "");
    EXPECT_FALSE(german.cache.has_value());

    // The filter is made once and kept until the model is unloaded.
    const auto filter = decoder().languageLogitsFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->logitsDim, 51865);
    detect(6);
    EXPECT_EQ(decoder().languageLogitsFilter(), filter);

    // A "language" token without a supported code: English, with the probability under the token's own code.
    const auto real = dozoduztest::multilingualTokenizer();
    // Unloading drops the cached filter, and after reloading, the next detection builds it again
    // for the new tokenizer.
    decoder().unloadModel();
    EXPECT_EQ(decoder().languageLogitsFilter(), nullptr);
    decoder().loadModel(loaded_->folder.path() / "TextDecoder.mlmodelc", platform::ml::MLComputeUnits::cpuOnly, false);
    decoder().setTokenizer(std::make_shared<AlteredTokenizer>(real, std::set<std::string>{}, std::set<std::int64_t>{noTimestamps}));
    dozoduztest::CapturedLog log;
    // noTimestamps now counts as a language token and wins for tag 7. Having no supported code, it
    // becomes en, with one log message.
    const auto odd = detect(7);
    EXPECT_EQ(odd.language, "en");
    EXPECT_TRUE(odd.languageProbs.contains("notimestamps"));
    EXPECT_EQ(log.count("Detected language notimestamps is not supported, defaulting to en"), 1u);
    // The model is reloaded and the real tokenizer restored, so the shared decoder is left as the
    // suite set it up.
    decoder().unloadModel();
    decoder().loadModel(loaded_->folder.path() / "TextDecoder.mlmodelc", platform::ml::MLComputeUnits::cpuOnly, false);
    decoder().setTokenizer(real);

    // Without a model the detection fails before touching the inputs.
    TextDecoder bare;
    bare.setTokenizer(real);
    auto inputs = decoder().prepareDecoderInputs({sot});
    auto sampler = GreedyTokenSampler(platform::ml::Float16(0.0f), eot, options);
    try {
        // With no model loaded the logits size cannot be read, so detection fails with
        // modelsUnavailable.
        bare.detectLanguage(*loaded_->encode(6), inputs, sampler, options, 0.0f);
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
        EXPECT_EQ(error.message(), "Failed to read logits size from model");
    }
}

}  // namespace
}  // namespace dozoduz
