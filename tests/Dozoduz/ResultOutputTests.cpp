// Joining chunk results, moving segments, comparing word lists, and the JSON, SRT and VTT writers.
#include "Dozoduz/Core/ResultWriter.hpp"
#include "Dozoduz/Core/TranscriptionUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Files/Files.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace dozoduz {
namespace {

namespace TU = TranscriptionUtilities;
namespace fs = std::filesystem;

// Builds a segment whose scoring fields are fixed, so equality checks such as the JSON round trip
// cover every field. The seek is the start times 16000, truncated, so a start of 1 s gives 16000
// and a start of 30 s gives 480000.
TranscriptionSegment resultSegment(std::int64_t id, float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment s;
    s.id = id;
    s.seek = static_cast<std::int64_t>(start * 16000);
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.tokens = {50364, 400, 50414};
    s.tokenLogProbs = {{{400, -0.25f}}};
    s.temperature = 0.2f;
    s.avgLogprob = -0.5f;
    s.compressionRatio = 1.5f;
    s.noSpeechProb = 0.125f;
    s.words = std::move(words);
    return s;
}

// Each input gets values that can be traced after merging. For example, a start of 103 gives a
// first token time of 104 and a model loading of 1.03, so each merged value shows which input it
// came from or how it was combined.
TranscriptionTimings timings(double pipelineStart, double fullPipeline, double loops) {
    TranscriptionTimings t;
    t.pipelineStart = pipelineStart;
    t.firstTokenTime = pipelineStart + 1;
    t.inputAudioSeconds = 10;
    t.modelLoading = pipelineStart / 100;
    t.encoderSpecializationTime = 3;
    t.totalDecodingLoops = loops;
    t.fullPipeline = fullPipeline;
    return t;
}

TEST(ResultMerging, TextSegmentIdsLanguageAndTimings) {
    const auto a = std::make_shared<TranscriptionResult>(
        " One", std::vector<TranscriptionSegment>{resultSegment(0, 0, 1, " a"), resultSegment(1, 1, 2, " b"), resultSegment(2, 2, 3, " c")}, "de",
        timings(100, 5, 10));
    const auto b = std::make_shared<TranscriptionResult>(
        "Two", std::vector<TranscriptionSegment>{resultSegment(0, 30, 31, " d"), resultSegment(1, 31, 32, " e"), resultSegment(2, 32, 33, " f")},
        "fr", timings(103, 4, 7));

    // The null entry adds an empty text between the two separators. Both results keep their own
    // times, because merging does not shift segments.
    const auto merged = TU::mergeTranscriptionResults({a, nullptr, b});
    EXPECT_EQ(merged->text(), " One  Two");  // the absent entry leaves two spaces
    std::vector<std::int64_t> ids;
    for (const auto& s : merged->segments()) ids.push_back(s.id);
    // The first result's ids stay 0, 1, 2, and the second result's 0, 1, 2 come out as 1, 2, 3.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 1, 2, 3}));
    EXPECT_FLOAT_EQ(merged->segments()[3].start, 30.0f);  // not shifted
    // The language comes from the first result, so "fr" is dropped.
    EXPECT_EQ(merged->language(), "de");
    EXPECT_FALSE(merged->seekTime().has_value());
    const auto t = merged->timings();
    EXPECT_EQ(t.pipelineStart, 100);
    EXPECT_EQ(t.firstTokenTime, 101);
    // Audio seconds and decoding loops are sums: 10 + 10 = 20 and 10 + 7 = 17. The start, the
    // first token time and the encoder time are not summed.
    EXPECT_EQ(t.inputAudioSeconds, 20);
    EXPECT_EQ(t.modelLoading, 1.03);
    EXPECT_EQ(t.encoderSpecializationTime, 0);
    EXPECT_EQ(t.totalDecodingLoops, 17);
    // The full pipeline is the smaller of the summed durations (5 + 4 = 9) and the span from the
    // earliest start to the latest end (103 + 4 - 100 = 7).
    EXPECT_EQ(t.fullPipeline, 7);  // min(9, 107 - 100)
    EXPECT_EQ(TU::mergeTimings({timings(100, 2, 0), timings(103, 1, 0)}).fullPipeline, 3);  // min(3, 104 - 100)

    // When confirmed words are passed, the text is their words joined, not the results' texts.
    const auto confirmed = TU::mergeTranscriptionResults({a, b}, std::vector<WordTiming>{{" Hello", {}, 0, 1, 1}, {" there", {}, 1, 2, 1}});
    EXPECT_EQ(confirmed->text(), " Hello there");

    // An empty list gives an empty text. Two nulls give the single separator between two empty
    // texts. Both fall back to no segments, the language "en" and all-zero timings.
    for (const auto& [list, text] : std::vector<std::pair<std::vector<std::shared_ptr<TranscriptionResult>>, std::string>>{
             {{}, ""}, {{nullptr, nullptr}, " "}}) {
        const auto none = TU::mergeTranscriptionResults(list);
        EXPECT_EQ(none->text(), text);
        EXPECT_TRUE(none->segments().empty());
        EXPECT_EQ(none->language(), "en");
        // Each timing field is read through its member pointer, and its key names any failure.
        for (const auto& field : TranscriptionTimings::fields()) EXPECT_EQ(none->timings().*field.member, 0) << field.key;
    }
}

TEST(ResultMerging, ShiftsLinesAndWordListComparison) {
    // A shift of 30 s moves the start, the end and every word by 30 s, and it adds 30 × 16000
    // samples to the seek.
    const auto moved = TU::updateSegmentTimings(resultSegment(0, 1, 2, " x", std::vector<WordTiming>{{" x", {}, 1.0f, 1.5f, 0.9f}}), 30.0f);
    EXPECT_EQ(moved.seek, 480000 + 16000);
    EXPECT_FLOAT_EQ(moved.start, 31.0f);
    EXPECT_FLOAT_EQ(moved.end, 32.0f);
    EXPECT_FLOAT_EQ(moved.words->front().start, 31.0f);
    // The integer overload adds samples directly, with no conversion from seconds.
    EXPECT_EQ(TU::updateSegmentTimings(resultSegment(0, 0, 1, ""), std::int64_t{251}).seek, 251);
    // In single precision, 251/16000 multiplied back by 16000 comes out just under 251, which
    // truncates to 250.
    EXPECT_EQ(TU::updateSegmentTimings(resultSegment(0, 0, 1, ""), 251.0f / 16000.0f).seek, 250);  // single precision truncates
    // An offset that is not finite throws instead of giving a seek that cannot be represented.
    EXPECT_THROW(TU::updateSegmentTimings(resultSegment(0, 0, 1, ""), std::numeric_limits<float>::infinity()), WhisperError);

    // With times on, each line is "[start --> end]" with two decimals, then a space, then the
    // text. Because the text starts with its own space, two spaces appear.
    EXPECT_EQ(TU::formatSegments({resultSegment(0, 1.5f, 3.25f, " Hi")}, true), std::vector<std::string>{"[1.50 --> 3.25]  Hi"});
    EXPECT_EQ(TU::formatSegments({resultSegment(0, 1.5f, 3.25f, " Hi")}), std::vector<std::string>{" Hi"});

    const std::vector<WordTiming> first{{" Hello,", {}, 0, 1, 1}, {"World", {}, 1, 2, 1}};
    const std::vector<WordTiming> second{{"hello", {}, 5, 6, 0.5f}, {"world!", {}, 6, 7, 0.5f}, {"again", {}, 7, 8, 0.5f}};
    // " Hello," matches "hello" and "World" matches "world!", so case, leading spaces and
    // punctuation do not block a match.
    const auto prefix = TU::findLongestCommonPrefix(first, second);
    ASSERT_EQ(prefix.size(), 2u);
    EXPECT_EQ(prefix[0].start, 5);  // the second list's entries
    // The suffix holds the second list's entries after the common prefix, which here is only
    // "again".
    EXPECT_EQ(TU::findLongestDifferentSuffix(first, second), std::vector<WordTiming>{second[2]});
    // Canonically equivalent spellings match.
    EXPECT_EQ(TU::findLongestCommonPrefix({{"caf\u00e9", {}, 0, 1, 1}}, {{"cafe\u0301", {}, 0, 1, 1}}).size(), 1u);
}

// The second segment starts past one hour to test hour formatting. It has an empty word list,
// which is distinct from having no list.
std::shared_ptr<TranscriptionResult> resultWithWords() {
    return std::make_shared<TranscriptionResult>(
        "Hello world. Bye",
        std::vector<TranscriptionSegment>{
            resultSegment(0, 0.5f, 2.3f, " Hello world.",
                    std::vector<WordTiming>{{" Hello", {400}, 0.5f, 1.0f, 0.875f}, {" world.", {401, 13}, 1.0f, 2.3f, 0.5f}}),
            resultSegment(1, 3661.5f, 3662.0f, " Bye", std::vector<WordTiming>{}),
        },
        "en", TranscriptionTimings{});
}

TEST(ResultWriters, TimeFormats) {
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* text;
    };
    // Hours appear when they are nonzero even if they are not requested. 2.3f is stored just below
    // 2.3, and the milliseconds truncate to 299.
    for (const auto& c : std::vector<Case>{{3661.5f, false, ".", "01:01:01.500"},
                                          {65.25f, false, ".", "01:05.250"},
                                          {0, true, ",", "00:00:00,000"},
                                          {2.3f, true, ",", "00:00:02,299"}}) {
        EXPECT_EQ(ResultWriting::formatTime(c.seconds, c.hours, c.marker), c.text) << c.seconds;
    }
}

TEST(ResultWriters, SubtitlesAgainstTheirExpectedFiles) {
    testsupport::TemporaryFolder folder;
    const auto result = resultWithWords();

    // The writer returns a file URL to the written path, not just a success flag.
    const auto srt = WriteSRT(folder.path().string()).write(*result, "talk");
    ASSERT_TRUE(srt.isSuccess());
    EXPECT_EQ(*srt.url, "file://" + (folder / "talk.srt").string());
    // SRT gives one numbered cue per word, with a comma marker and hours always shown. The "Bye"
    // segment has an empty word list, so its cue is the segment's own times and text.
    EXPECT_EQ(platform::files::readText(folder / "talk.srt"),
              "1\n00:00:00,500 --> 00:00:01,000\n Hello\n\n"
              "2\n00:00:01,000 --> 00:00:02,299\n world.\n\n"
              "3\n01:01:01,500 --> 01:01:02,000\n Bye\n\n");

    ASSERT_TRUE(WriteVTT(folder.path().string()).write(*result, "talk").isSuccess());
    // VTT starts with a "WEBVTT" header, uses a dot marker, and shows hours only past one hour.
    EXPECT_EQ(platform::files::readText(folder / "talk.vtt"),
              "WEBVTT\n\n"
              "00:00.500 --> 00:01.000\n Hello\n\n"
              "00:01.000 --> 00:02.299\n world.\n\n"
              "01:01:01.500 --> 01:01:02.000\n Bye\n\n");

    // An empty result still writes a file: SRT writes nothing in it, and VTT writes only its
    // header.
    const TranscriptionResult empty;
    ASSERT_TRUE(WriteSRT(folder.path().string()).write(empty, "empty").isSuccess());
    EXPECT_EQ(platform::files::readText(folder / "empty.srt"), "");
    ASSERT_TRUE(WriteVTT(folder.path().string()).write(empty, "empty").isSuccess());
    EXPECT_EQ(platform::files::readText(folder / "empty.vtt"), "WEBVTT\n\n");

    // A folder that does not exist is reported as a failure carrying an error, not as a throw.
    const auto missing = WriteSRT((folder / "no such folder").string()).write(*result, "talk");
    EXPECT_FALSE(missing.isSuccess());
    EXPECT_TRUE(missing.error);
}

TEST(ResultWriters, JsonReadsBackAndANonFiniteValueWritesNothing) {
    testsupport::TemporaryFolder folder;
    const auto result = resultWithWords();
    const auto written = WriteJSON(folder.path().string()).write(*result, "talk");
    ASSERT_TRUE(written.isSuccess());
    const auto text = platform::files::readText(folder / "talk.json");
    const auto json = Json::parse(text);
    // A missing seek time is written as null, not left out.
    EXPECT_TRUE(json.at("seekTime").is_null());
    EXPECT_TRUE(json.at("segments").at(1).contains("words"));  // an empty list is still present
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The top-level keys must come out in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    // Reading the JSON back must give equal segments, text and timings.
    const auto back = transcriptionResultFromJson(json);
    EXPECT_EQ(back->segments(), result->segments());
    EXPECT_EQ(back->text(), result->text());
    EXPECT_EQ(back->timings(), result->timings());

    auto broken = resultWithWords();
    // The segments are changed through the result's callback, which gives mutable access to them.
    broken->modifySegments([](std::vector<TranscriptionSegment>& segments) {
        segments[0].compressionRatio = std::numeric_limits<float>::infinity();
    });
    // An infinite compression ratio cannot be written as JSON, so the write fails before any file
    // is created.
    const auto refused = WriteJSON(folder.path().string()).write(*broken, "broken");
    EXPECT_FALSE(refused.isSuccess());
    EXPECT_FALSE(fs::exists(folder / "broken.json"));
}

}  // namespace
}  // namespace dozoduz
