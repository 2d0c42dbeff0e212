// The package's errors, log groups and signposts, text and list helpers, buffer appends, and the JSON
// readers' behaviour on damaged documents.

#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Log/Log.hpp"

#include "DozoduzTestSupport.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace dozoduz {
namespace {

using platform::audio::PCMBuffer;
using platform::audio::PCMFormat;

// Errors compare equal only when both kind and message match.
TEST(WhisperError, EqualityByCaseAndMessageAndEveryDescriptionReadIsLogged) {
    EXPECT_NE(WhisperError::decodingFailed("a"), WhisperError::decodingFailed("b"));
    EXPECT_NE(WhisperError::decodingFailed("a"), WhisperError::transcriptionFailed("a"));
    EXPECT_EQ(WhisperError::loadAudioFailed("x"), WhisperError(WhisperError::Kind::loadAudioFailed, "x"));

    // Each read of the description, through `errorDescription()` or through `what()`, logs the
    // message. Two reads give a count of 2.
    dozoduztest::CapturedLog log;
    const WhisperError error = WhisperError::modelsUnavailable("Models are unavailable");
    EXPECT_EQ(error.errorDescription(), "Models are unavailable");
    EXPECT_STREQ(error.what(), "Models are unavailable");
    EXPECT_EQ(log.count("Models are unavailable"), 2u);
}

TEST(Logging, StageLoggersAndSignpostIntervals) {
    // All stage loggers share one subsystem, and each stage has its own category.
    EXPECT_EQ(Logging::AudioEncoding::logger().subsystem(), "com.zezovuv.dozoduz");
    EXPECT_EQ(Logging::FeatureExtractor::logger().category(), "FeatureExtractor");
    // The signposter hands out the same logger object on every call, checked by address.
    EXPECT_EQ(&Logging::TranscribeTask::signposter().logger(), &Logging::TranscribeTask::signposter().logger());
    EXPECT_EQ(Logging::TranscribeTask::signposter().logger().category(), "TranscribeTask");

    std::vector<std::string> seen;
    // The observer keeps only this package's records. It is removed right after the interval so
    // later logging is not captured.
    const int token = platform::Logger::addObserver([&](const platform::LogRecord& record) {
        if (record.subsystem == "com.zezovuv.dozoduz") seen.push_back(record.category + ": " + record.message);
    });
    const auto& signposter = Logging::AudioEncoding::signposter();
    const auto interval = Logging::beginSignpost("EncodeAudio", signposter);
    Logging::endSignpost("EncodeAudio", interval, signposter);
    platform::Logger::removeObserver(token);
    // The begin line and the end line both carry the interval's signpost ID in brackets.
    const std::string id = std::to_string(interval.signpostID().value);
    EXPECT_EQ(seen, (std::vector<std::string>{"AudioEncoding: begin EncodeAudio [" + id + "]",
                                              "AudioEncoding: end EncodeAudio [" + id + "]"}));
}

TEST(Extensions, TextHelpers) {
    // Normalizing lowercases the text, including non-ASCII letters. Apostrophes are dropped
    // without a gap, while dashes and other punctuation become spaces. Whitespace is then
    // collapsed and trimmed.
    const std::vector<std::pair<std::string, std::string>> normalizedCases{
        {"  A -- B  ", "a b"},
        {"", ""},
        {"Don't stop-believing, OK?", "dont stop believing ok"},
        {"Ünïcode «quotes»\n", "ünïcode quotes"},
    };
    for (const auto& [text, expected] : normalizedCases) EXPECT_EQ(normalized(text), expected) << text;

    // Only a wrapping "<|" and "|>" are removed. "<|>" inside text is kept, and "<|>" on its own
    // becomes empty.
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    EXPECT_EQ(trimmingSpecialTokenCharacters("a<|>b"), "a<|>b");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|>"), "");

    TranscriptionSegment a;
    a.start = 1.5f;
    TranscriptionSegment b;
    b.start = 1.5f;
    b.text = "other";
    TranscriptionSegment notANumber;
    notANumber.start = std::nanf("");
    // Segments match by start alone, so b is found despite its different text. A NaN start never
    // equals itself, so it is never found.
    EXPECT_TRUE(contains({a}, b));
    EXPECT_FALSE(contains({notANumber}, notANumber));

    const auto r1 = std::make_shared<TranscriptionResult>("one");
    // A failure becomes std::nullopt, while an empty success stays an empty list. The two stay
    // distinguishable.
    const auto list = toOptionalArrays({Outcome<TranscriptionResults>::success({r1}),
                                        Outcome<TranscriptionResults>::failure(std::make_exception_ptr(std::runtime_error("x"))),
                                        Outcome<TranscriptionResults>::success({})});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], TranscriptionResults{r1});
    EXPECT_EQ(list[1], std::nullopt);
    EXPECT_EQ(list[2], TranscriptionResults{});
}

// Writes base + i into the whole storage, beyond the frame length too. Later checks can then tell
// which frames were copied and which were left alone.
std::shared_ptr<PCMBuffer> filled(const PCMFormat& format, std::uint32_t capacity, std::uint32_t frames, float base) {
    auto buffer = PCMBuffer::make(format, capacity);
    auto storage = buffer->floatStorage();
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = base + float(i);
    buffer->setFrameLength(frames);
    return buffer;
}

TEST(Extensions, AppendingBufferContents) {
    dozoduztest::CapturedLog log;
    const PCMFormat mono = platform::audio::monoFloatFormat(16000);
    const auto source = filled(mono, 100, 100, 1000);

    auto destination = filled(mono, 120, 100, 0);
    // Start 90 plus 20 frames needs 110, but the source holds 100, so nothing is appended.
    EXPECT_FALSE(appendContents(*destination, *source, 90, 20));
    EXPECT_EQ(log.messages().back(), "Insufficient audio in buffer");
    // A negative start is refused too, and the destination keeps its 100 frames.
    EXPECT_FALSE(appendContents(*destination, *source, -1, 1));
    EXPECT_EQ(destination->frameLength(), 100u);

    // Only 120 − 100 = 20 frames fit, so source frames 10 to 29 are copied. They hold the values
    // 1010 to 1029.
    EXPECT_TRUE(appendContents(*destination, *source, 10, 50));
    EXPECT_EQ(log.messages().back(), "Insufficient space in buffer, reducing frame count to fit");
    EXPECT_EQ(destination->frameLength(), 120u);
    EXPECT_EQ(destination->floatChannel(0)[100], 1010.0f);
    EXPECT_EQ(destination->floatChannel(0)[119], 1029.0f);
    EXPECT_TRUE(appendContents(*destination, *source, 0, 5));  // full: nothing copied, still accepted

    const auto stereo = filled(PCMFormat{platform::audio::CommonFormat::pcmFormatFloat32, 16000, 2, false}, 10, 10, 0);
    // A two-channel source cannot go into the mono destination.
    EXPECT_FALSE(appendContents(*destination, *stereo, 0, 1));
    EXPECT_EQ(log.messages().back(), "Format mismatch");

    // De-interleaved: only the first channel travels; interleaved: whole frames.
    const PCMFormat planar{platform::audio::CommonFormat::pcmFormatFloat32, 16000, 2, false};
    auto planarInto = filled(planar, 10, 0, -100);
    // In the planar destination, channel 0 gets source frame 2, which holds 2.0. Channel 1 keeps
    // its fill: its storage index 10 holds −100 + 10 = −90.
    EXPECT_TRUE(appendContents(*planarInto, *stereo, 2, 3));
    EXPECT_EQ(planarInto->floatChannel(0)[0], 2.0f);
    EXPECT_EQ(planarInto->floatChannel(1)[0], -90.0f);
    const PCMFormat interleaved{platform::audio::CommonFormat::pcmFormatFloat32, 16000, 2, true};
    const auto interleavedSource = filled(interleaved, 10, 10, 0);
    auto interleavedInto = filled(interleaved, 10, 0, -100);
    EXPECT_TRUE(appendContents(*interleavedInto, *interleavedSource, 2, 3));
    // Interleaved storage holds left and right samples alternately. Frame 2's right sample is
    // index 5, which holds 5.0.
    EXPECT_EQ(interleavedInto->floatChannel(1)[0], 5.0f);  // frame 2, right channel
}

TEST(Coding, DamagedDocumentsAreRefusedWithACodingError) {
    TranscriptionSegment segment;
    segment.tokens = {1, 2};
    segment.tokenLogProbs = {{{1, -0.5f}}, {{2, -0.25f}}};
    segment.words = std::vector<WordTiming>{{" w", {1, 2}, 0, 1, 0.5f}};
    const std::vector<std::pair<std::string, std::function<void(const Json&)>>> readers{
        {Json(DecodingOptions({.language = "en", .promptTokens = std::vector<std::int64_t>{1}})).dump(),
         [](const Json& json) { decodingOptionsFromJson(json); }},
        {Json(TranscriptionResult("text", {segment}, "en", {}, 1.5f)).dump(),
         [](const Json& json) { transcriptionResultFromJson(json); }},
        {Json(AudioInputOptions::ChannelMode::sumChannels(std::vector<std::int64_t>{0, 1})).dump(),
         [](const Json& json) { channelModeFromJson(json); }},
    };
    testsupport::ReadingDeadline deadline("damaged documents");
    for (const auto& [document, read] : readers) {
        // Each intact document must read back before any damaged copy is tried.
        ASSERT_NO_THROW(read(coding::parse(document))) << document;
        // Every damaged copy must either read or throw `CodingError`. Any other exception escapes
        // and fails the test, and the deadline times each read.
        for (const std::string& damaged : testsupport::mutationsOf(document, 115, 300)) {
            deadline.begin(damaged);
            try {
                read(coding::parse(damaged));
            } catch (const CodingError&) {
            }
            deadline.end();
        }
    }
    // A NaN seek time cannot be encoded, so `dump` throws `CodingError`.
    EXPECT_THROW(Json(TranscriptionResult("t", {}, "en", {}, std::nanf(""))).dump(), CodingError);
}

}  // namespace
}  // namespace dozoduz
