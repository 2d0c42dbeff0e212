/*
 * Checks how NeuTtsPrompt turns text, a speaker reference and an emotion into prompt identifiers,
 * and how it reads codes back out of generated identifiers. It also checks how SpeakerReference
 * decodes and encodes its JSON. Each test builds a tokenizer from the fixture's tokenizer.json,
 * with options that move or drop special tokens, and compares prompts against the tokenizer's own
 * encoding. Failures are caught as PromptError so that their kind, message and fields can be
 * examined.
 */
#include "Dorive/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Dorive/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "NeuTtsFixtures.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

using namespace dorive;
using NeuTtsPrompt::PromptError;
using NeuTtsPrompt::SpeakerReference;

namespace {

class NeuTtsPromptTest : public ::testing::Test {
protected:
    // Each call rewrites the same tokenizer.json from the given options and then builds a
    // tokenizer from it.
    std::shared_ptr<NeuTtsBpeTokenizer> tokenizer(const neuttstest::TokenizerOptions& options = {}) {
        const auto file = folder / "tokenizer.json";
        std::ofstream(file, std::ios::trunc) << neuttstest::tokenizerJson(options).dump();
        return std::make_shared<NeuTtsBpeTokenizer>(file);
    }

    template <class Call>
    static PromptError failureOf(Call call) {
        try {
            call();
        } catch (const PromptError& error) {
            return error;
        }
        ADD_FAILURE() << "no PromptError";
        return PromptError::unknownEmotion("");
    }

    testsupport::TemporaryFolder folder;
    // Codes 1, 2 and 3 become the speech tokens 321, 322 and 323 at the end of every prompt built
    // from this reference.
    const SpeakerReference reference{{1, 2, 3}, "Hi there."};
};

TEST_F(NeuTtsPromptTest, PromptFramesTheTextAndTheReferenceCodes) {
    const auto bpe = tokenizer();
    // A neutral prompt is laid out as follows: start, the encoding of transcript + space + text,
    // end, speech start, then 320 + code for each reference code.
    const auto neutral = NeuTtsPrompt::buildIds(*bpe, "hello", reference, "neutral");
    auto expected = std::vector<int>{neuttstest::startId};
    const auto joined = bpe->encode("Hi there. hello");
    expected.insert(expected.end(), joined.begin(), joined.end());
    expected.insert(expected.end(), {neuttstest::endId, neuttstest::speechStartId, 321, 322, 323});
    EXPECT_EQ(neutral, expected);
    // Neutral text joins the transcript with a space ("Ġhell o"); an emotion tag stands between them instead.
    EXPECT_EQ(std::vector<int>(neutral.end() - 8, neutral.end() - 5), (std::vector<int>{' ', 258, 'o'}));
    // happy is fourth in the tag list (angry, disgusted, fearful, happy), so its identifier is 304
    // + 3 = 307, and it takes the place of the joining space.
    const auto happy = NeuTtsPrompt::buildIds(*bpe, "hello", reference, "happy");
    auto transcript = bpe->encode("Hi there.");
    std::vector<int> happyExpected{neuttstest::startId};
    happyExpected.insert(happyExpected.end(), transcript.begin(), transcript.end());
    happyExpected.insert(happyExpected.end(), {307, 258, 'o', neuttstest::endId, neuttstest::speechStartId, 321, 322, 323});
    EXPECT_EQ(happy, happyExpected);

    neuttstest::TokenizerOptions inVocab;
    inVocab.specialsInVocab = true;
    // Special tokens listed in model.vocab instead of added_tokens must give the same identifiers.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer(inVocab), "hello", reference, "happy"), happy);
    // An empty text still gives the markers, the transcript and the codes.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*bpe, "", reference, "sad").back(), 323);
}

TEST_F(NeuTtsPromptTest, QuotesAreStraightenedAndCompatibilityFormsFolded) {
    // Curly quotes become straight ones, the fi ligature becomes two letters, and the fullwidth A
    // becomes a plain A.
    EXPECT_EQ(NeuTtsPrompt::normalize("\u2018hi\u2019 \u201Cyo\u201D \uFB01ne \uFF21"), "'hi' \"yo\" fine A");
    const auto bpe = tokenizer();
    const SpeakerReference curly{{4}, "it\u2019s"};
    // The same folding is applied to both the text and the transcript before encoding.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*bpe, "\uFF48ello", curly, "neutral"),
              NeuTtsPrompt::buildIds(*bpe, "hello", SpeakerReference{{4}, "it's"}, "neutral"));
}

TEST_F(NeuTtsPromptTest, UnknownEmotionsAndSpeakersListTheChoices) {
    const auto bpe = tokenizer();
    // Emotion names are matched case-sensitively, so Neutral is refused. The message lists the
    // emotions alphabetically, while speakers keep their list order.
    const auto emotion = failureOf([&] { NeuTtsPrompt::buildIds(*bpe, "x", reference, "Neutral"); });
    EXPECT_EQ(emotion.kind(), PromptError::Kind::unknownEmotion);
    EXPECT_STREQ(emotion.what(),
                 "Unknown emotion 'Neutral'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_STREQ(PromptError::unknownSpeaker("Jo").what(), "Unknown speaker 'Jo'. Available: jo, dave, amy, ryan");
}

TEST_F(NeuTtsPromptTest, TheFirstMissingSpecialTokenIsReported) {
    const std::vector<std::tuple<std::set<std::string>, std::string, std::string>> cases = {
        {{"<|HAPPY|>", "<|speech_0|>"}, "happy", "<|HAPPY|>"},
        {{"<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "happy", "<|speech_0|>"},
        {{"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>"}, "neutral", "<|TEXT_PROMPT_START|>"},
        {{"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "neutral", "<|TEXT_PROMPT_END|>"},
        {{"<|SPEECH_GENERATION_START|>"}, "angry", "<|SPEECH_GENERATION_START|>"},
    };
    // Each case drops two tokens and expects the one that is checked first. The check order is the
    // emotion tag, then speech_0, TEXT_PROMPT_START, TEXT_PROMPT_END and SPEECH_GENERATION_START.
    // Neutral needs no tag, so its cases reach the markers.
    for (const auto& [omit, emotion, reported] : cases) {
        neuttstest::TokenizerOptions options;
        options.omit = omit;
        const auto bpe = tokenizer(options);
        const auto error = failureOf([&] { NeuTtsPrompt::buildIds(*bpe, "x", reference, emotion); });
        EXPECT_EQ(error.kind(), PromptError::Kind::missingSpecialToken);
        EXPECT_EQ(error.localizedDescription(), "Special token " + reported + " missing from tokenizer vocabulary");
    }
}

TEST_F(NeuTtsPromptTest, PromptsUpToTheWindowAreAccepted) {
    const auto bpe = tokenizer();
    // Empty transcript and text encode to the joining space alone: four identifiers besides the codes.
    SpeakerReference longest{std::vector<int>(764, 7), ""};
    // 764 codes plus start, space, end and speech start make 768 identifiers, exactly the prefill
    // window.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*bpe, "", longest, "neutral").size(), 768u);
    longest.codes.push_back(7);
    // One more code makes 769, which is refused with both the length and the limit reported.
    const auto error = failureOf([&] { NeuTtsPrompt::buildIds(*bpe, "", longest, "neutral"); });
    EXPECT_EQ(error.kind(), PromptError::Kind::promptTooLong);
    EXPECT_EQ(error.length(), 769);
    EXPECT_EQ(error.limit(), 768);
    EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptTest, ReferenceCodesOutsideTheCodebookAreRefused) {
    const auto bpe = tokenizer();
    // The codebook is 0 to 65535. The highest code maps to 320 + 65535 even though the fixture
    // vocabulary ends at 335.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*bpe, "", SpeakerReference{{0, 65535}, ""}, "neutral").back(), 320 + 65535);
    // One step past each end of the codebook is refused.
    for (const int code : {-1, 65536}) {
        const auto error = failureOf([&] { NeuTtsPrompt::buildIds(*bpe, "", SpeakerReference{{5, code}, ""}, "neutral"); });
        EXPECT_EQ(error.kind(), PromptError::Kind::invalidReferenceCode) << code;
    }
}

TEST_F(NeuTtsPromptTest, CodesAreReadFromSpeechTokensOnly) {
    const auto bpe = tokenizer();
    const std::vector<int> ids = {319, 320, 335, 320 + 65535, 320 + 65536, neuttstest::stopId, 'a', 321};
    // 319 is below speech_0, 320 + 65536 is past the codebook, and the stop token and a letter are
    // not speech. Only 320, 335, 320 + 65535 and 321 yield codes, and they come out in order.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(*bpe, ids), (std::vector<int>{0, 15, 65535, 1}));
    neuttstest::TokenizerOptions options;
    options.omit = {"<|speech_0|>"};
    // Without speech_0 no code can be read, and the error names the missing token.
    const auto error = failureOf([&] { NeuTtsPrompt::extractCodes(*tokenizer(options), ids); });
    EXPECT_EQ(error.text(), "<|speech_0|>");
}

TEST(NeuTtsSpeakerReferenceTests, DecodesCodesAndTextAndRefusesEverythingElse) {
    // Unknown keys such as extra are ignored, and the encoded form decodes back to an equal
    // reference.
    const auto read = SpeakerReference::decode(R"({"text": "Hello.", "codes": [0, 17, 65535], "extra": 1})", "jo.json");
    EXPECT_EQ(read, (SpeakerReference{{0, 17, 65535}, "Hello."}));
    EXPECT_EQ(SpeakerReference::decode(read.encoded(), "again"), read);
    // Refused inputs: a non-object, a missing field, codes that are not an array of integers, text
    // that is not a string, codes outside 0 to 65535, a number too large for any code, and
    // truncated JSON.
    const std::vector<std::string> invalid = {
        R"([])",
        R"({"codes": [1]})",
        R"({"text": "x"})",
        R"({"codes": "1", "text": "x"})",
        R"({"codes": [1.5], "text": "x"})",
        R"({"codes": [true], "text": "x"})",
        R"({"codes": [1], "text": 2})",
        R"({"codes": [-1], "text": "x"})",
        R"({"codes": [65536], "text": "x"})",
        R"({"codes": [18446744073709551615], "text": "x"})",
        R"({"codes": [1], "text": "x")",
    };
    for (const auto& text : invalid) {
        EXPECT_THROW(SpeakerReference::decode(text, "jo.json"), SpeakerReference::DecodingError) << text;
    }
}

TEST(NeuTtsSpeakerReferenceTests, DamagedReferencesAreRefusedOrRead) {
    std::vector<int> codes(40);
    // Codes 65500 to 65539 straddle the 65535 limit, so a mutated digit can move a code to either
    // side. The curly quotes add multi-byte characters to the text.
    std::iota(codes.begin(), codes.end(), 65500);
    const std::string original = SpeakerReference{codes, "A reference \u2019transcript\u2019."}.encoded();
    testsupport::MutationRun run;
    run.name = "speaker reference";
    run.seed = 121;
    // A decode that throws counts as a rejection. One that succeeds must hold only codes inside
    // the codebook.
    const auto outcome = testsupport::runMutations(run, original, [](const std::string& text) {
        const auto reference = SpeakerReference::decode(text, "mutated.json");
        for (const int code : reference.codes) {
            EXPECT_TRUE(code >= 0 && code <= 65535) << "a code outside the codebook was accepted: " << code;
        }
    });
    // At least one mutation must be refused.
    EXPECT_GT(outcome.rejected, 0);
}

}  // namespace
