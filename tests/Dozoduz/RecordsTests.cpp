// The pipeline's records and their JSON forms: decoding options, timings, results, variants and constants.

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Core/ModelUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include "DozoduzTestSupport.hpp"
#include "Platform/Text/Unicode.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace dozoduz {
namespace {

// Copies the float's four bytes into an integer, so the checks below compare exact bit patterns
// rather than float values.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

TEST(DecodingOptions, DefaultsAndTheThreeValuesResolvedWhenTheRecordIsBuilt) {
    const DecodingOptions defaults;
    EXPECT_FALSE(defaults.verbose);
    EXPECT_EQ(defaults.task, DecodingTask::transcribe);
    EXPECT_EQ(defaults.sampleLength, 224);
    EXPECT_EQ(defaults.topK, 5);
    EXPECT_EQ(defaults.temperatureFallbackCount, 5);
    EXPECT_FALSE(defaults.detectLanguage);
    EXPECT_TRUE(defaults.suppressTokens.empty());
    EXPECT_EQ(defaults.concurrentWorkerCount, 16);
    EXPECT_EQ(defaults.chunkingStrategy, std::nullopt);
    EXPECT_EQ(defaults.windowClipTime, 1.0f);
    // Bit patterns are compared so that these defaults must match exactly, with no rounding
    // tolerance.
    EXPECT_EQ(bitsOf(defaults.temperatureIncrementOnFallback), 0x3E4CCCCDu);
    EXPECT_EQ(bitsOf(*defaults.compressionRatioThreshold), 0x4019999Au);
    EXPECT_EQ(bitsOf(*defaults.noSpeechThreshold), 0x3F19999Au);
    EXPECT_EQ(defaults.logProbThreshold, -1.0f);
    EXPECT_EQ(defaults.firstTokenLogProbThreshold, -1.5f);

    // Turning off the prefill prompt, with `detectLanguage` left unset, resolves `detectLanguage`
    // to true when the record is built; an explicit false is kept.
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    // A worker count of zero is kept as given, not replaced by the default of 16.
    EXPECT_EQ(DecodingOptions({.concurrentWorkerCount = 0}).concurrentWorkerCount, 0);
    DecodingOptions changed;
    changed.usePrefillPrompt = false;  // writing one field changes nothing else
    EXPECT_FALSE(changed.detectLanguage);
}

TEST(DecodingOptions, WritesKeysInFieldOrderAndLeavesAbsentOptionalsOut) {
    // Keys in field order, floats in their own shortest form (as the platform's encoder writes them).
    EXPECT_EQ(Json(DecodingOptions()).dump(),
              R"({"verbose":false,"task":{"transcribe":{}},"temperature":0,"temperatureIncrementOnFallback":0.2,)"
              R"("temperatureFallbackCount":5,"sampleLength":224,"topK":5,"usePrefillPrompt":true,"detectLanguage":false,)"
              R"("skipSpecialTokens":false,"withoutTimestamps":false,"wordTimestamps":false,"clipTimestamps":[],)"
              R"("windowClipTime":1,"suppressBlank":false,"suppressTokens":[],"compressionRatioThreshold":2.4,)"
              R"("logProbThreshold":-1,"firstTokenLogProbThreshold":-1.5,"noSpeechThreshold":0.6,"concurrentWorkerCount":16})");

    // Every optional is filled except the compression threshold, which is set to empty to show
    // that an empty optional is left out when written.
    DecodingOptions full({.task = DecodingTask::translate, .language = "de", .maxInitialTimestamp = 1.5f, .maxWindowSeek = 4800,
                          .clipTimestamps = {0.5f, 2.25f}, .promptTokens = std::vector<std::int64_t>{1, 2},
                          .prefixTokens = std::vector<std::int64_t>{}, .suppressTokens = std::vector<std::int64_t>{7},
                          .compressionRatioThreshold = std::nullopt, .chunkingStrategy = ChunkingStrategy::vad});
    const Json written = full;
    // The task is written as an object with a single key naming the case.
    EXPECT_EQ(written["task"], Json::parse(R"({"translate":{}})"));
    // The chunking strategy is written as a lower-case string.
    EXPECT_EQ(written["chunkingStrategy"], "vad");
    EXPECT_FALSE(written.contains("compressionRatioThreshold"));
    // Reading back what was written gives an equal record.
    EXPECT_EQ(decodingOptionsFromJson(Json::parse(written.dump())), full);
}

TEST(DecodingOptions, ReadingAppliesNoDefaultsAndRejectsWhatDoesNotFit) {
    Json base = DecodingOptions();
    // The record is altered four ways: a key is removed, two values are nulled, an unknown key is
    // added (reading ignores it), and `detectLanguage` is set to true while the prefill prompt
    // stays on.
    base.erase("compressionRatioThreshold");
    base["noSpeechThreshold"] = nullptr;
    base["language"] = nullptr;
    base["unknownKey"] = 1;
    base["detectLanguage"] = true;
    const DecodingOptions read = decodingOptionsFromJson(base);
    EXPECT_EQ(read.compressionRatioThreshold, std::nullopt);  // absent stays absent: no 2.4
    EXPECT_EQ(read.noSpeechThreshold, std::nullopt);          // null reads as absent
    EXPECT_EQ(read.language, std::nullopt);
    EXPECT_TRUE(read.detectLanguage);                          // as stored, not derived

    // Each case alters valid JSON in one way, and reading it must throw a coding error of that
    // kind; the message is checked only when one is given.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        CodingError::Kind kind;
        const char* message;
    };
    const std::vector<Case> cases{
        {"missing detectLanguage", [](Json& j) { j.erase("detectLanguage"); }, CodingError::Kind::keyNotFound, nullptr},
        {"task with two keys", [](Json& j) { j["task"] = Json::parse(R"({"transcribe":{},"translate":{}})"); },
         CodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {"task with no key", [](Json& j) { j["task"] = Json::object(); }, CodingError::Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {"strategy in another case", [](Json& j) { j["chunkingStrategy"] = "VAD"; }, CodingError::Kind::dataCorrupted, nullptr},
        {"text for a number", [](Json& j) { j["topK"] = "5"; }, CodingError::Kind::typeMismatch, nullptr},
        {"float out of range", [](Json& j) { j["temperature"] = 1e300; }, CodingError::Kind::dataCorrupted, nullptr},
    };
    for (const Case& c : cases) {
        Json json = DecodingOptions();
        c.change(json);
        try {
            decodingOptionsFromJson(json);
            // Reaching this line means the reader accepted the altered JSON.
            ADD_FAILURE() << c.name << " was read";
        } catch (const CodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            if (c.message) {
                EXPECT_STREQ(error.what(), c.message) << c.name;
            }
        }
    }
    Json translate = DecodingOptions();
    // Only the task object's single key matters; whatever lies inside it is ignored.
    translate["task"] = Json::parse(R"({"translate":{"ignored":[1,2]}})");
    EXPECT_EQ(decodingOptionsFromJson(translate).task, DecodingTask::translate);
}

TEST(DecodingOptions, SeekClipsPairTheSamplePositionsOfTheClipTimes) {
    struct Case {
        std::vector<float> times;
        std::int64_t frames;
        std::vector<SeekClip> clips;
    };
    // Clip times in seconds become sample positions (times 16000) and are paired as start and end.
    // A missing last end takes the frame count, so {0, 1, 2} becomes (0, 16000) and (32000,
    // 48000). Pairs are neither sorted nor clamped: {2, 1} stays (32000, 16000), and 5 s over
    // 16000 frames stays (80000, 16000).
    const std::vector<Case> cases{
        {{}, 48000, {{0, 48000}}},
        {{1.5f}, 48000, {{24000, 48000}}},
        {{0, 1, 2}, 48000, {{0, 16000}, {32000, 48000}}},
        {{2, 1}, 48000, {{32000, 16000}}},
        {{5.0f}, 16000, {{80000, 16000}}},
        {{0.00003125f, -0.00003125f}, 100, {{1, -1}}},  // halves round away from zero
        {{-1.0f}, 10, {{-16000, 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodingOptions({.clipTimestamps = c.times}).prepareSeekClips(c.frames), c.clips);
    // NaN, infinity and a time too large for a sample position all throw rather than wrap around.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f}) {
        EXPECT_THROW(DecodingOptions({.clipTimestamps = {bad}}).prepareSeekClips(10), WhisperError) << bad;
    }
}

TEST(TranscriptionTimings, FreshValuesDerivedFiguresAndTheThirtyThreeKeys) {
    const TranscriptionTimings fresh;
    const Json json = fresh;
    // The JSON has 33 keys: the first is `pipelineStart`, set to the largest double, and so is
    // `firstTokenTime`; `inputAudioSeconds` is 0.001, leaving 30 zeros. The last key is
    // `fullPipeline`.
    ASSERT_EQ(json.size(), 33u);
    EXPECT_EQ(json.begin().key(), "pipelineStart");
    EXPECT_EQ(json.items().begin().value().get<double>(), std::numeric_limits<double>::max());
    EXPECT_EQ(json["firstTokenTime"].get<double>(), std::numeric_limits<double>::max());
    EXPECT_EQ(json["inputAudioSeconds"].get<double>(), 0.001);
    std::size_t zeros = 0;
    for (const auto& item : json.items()) zeros += item.value().get<double>() == 0;
    EXPECT_EQ(zeros, 30u);
    EXPECT_EQ(std::prev(json.end()).key(), "fullPipeline");
    // The fresh record gives 0 / 0.001 = 0 for the real-time factor, 0 / 0 = NaN tokens per
    // second, and 0.001 / 0 = infinity for the speed factor.
    EXPECT_EQ(fresh.realTimeFactor(), 0);
    EXPECT_TRUE(std::isnan(fresh.tokensPerSecond()));
    EXPECT_TRUE(std::isinf(fresh.speedFactor()));

    // The builder's `decodingTimestampAlignment` fills the `decodingWordTimestamps` field.
    TranscriptionTimings busy = makeTranscriptionTimings({.decodingTimestampAlignment = 1.5, .totalDecodingLoops = 100, .fullPipeline = 2});
    EXPECT_EQ(busy.decodingWordTimestamps, 1.5);
    EXPECT_EQ(busy.pipelineStart, std::numeric_limits<double>::max());
    busy.inputAudioSeconds = 10;
    // 100 decoding loops over a 2 s pipeline give 50 tokens per second; 2 / 10 gives 0.2, and 10 /
    // 2 gives 5.
    EXPECT_EQ(busy.tokensPerSecond(), 50);
    EXPECT_DOUBLE_EQ(busy.realTimeFactor(), 0.2);
    EXPECT_EQ(busy.speedFactor(), 5);

    const Json round = busy;
    EXPECT_EQ(round.get<TranscriptionTimings>(), busy);
    Json missing = round;
    missing.erase("decodingWordTimestamps");
    // Reading the timings requires every key.
    EXPECT_THROW(missing.get<TranscriptionTimings>(), CodingError);
    EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
    EXPECT_EQ(description(TranscriptionState::finished), "Finished");
}

TranscriptionSegment recordSegment(std::int64_t id, float start, float end, std::optional<std::vector<WordTiming>> words) {
    // Every segment made here has seek 480000, text " text <id>", three tokens and three per-token
    // probability maps; only the id, times and words differ between them.
    return TranscriptionSegment{id, 480000, start, end, " text " + std::to_string(id), {50364, 1000 + id, 50400},
                                {{{50364, -0.25f}}, {{1000 + id, -0.5f}, {7, -3.0f}}, {{50400, -0.125f}}},
                                0.2f, -0.4f, 1.6f, 0.01f, std::move(words)};
}

TEST(TranscriptionResults, SegmentsWordsAndTheTwoFormsOfAnAbsentSeekTime) {
    const TranscriptionSegment bare = recordSegment(0, 1.5f, 3.25f, std::nullopt);
    const Json bareJson = bare;
    // Absent words are left out of the JSON rather than written as null.
    EXPECT_FALSE(bareJson.contains("words"));
    // The token ids in each probability map are written as string keys.
    EXPECT_EQ(bareJson["tokenLogProbs"][1], Json::parse(R"({"7":-3,"1000":-0.5})"));
    EXPECT_EQ(Json::parse(bareJson.dump()).get<TranscriptionSegment>(), bare);

    const TranscriptionSegment worded = recordSegment(1, 3.25f, 4, std::vector<WordTiming>{{" a", {1001}, 3.25f, 3.5f, 0.9f}});
    TranscriptionSegment other = worded;
    other.words->front().probability = 0.8f;
    EXPECT_NE(worded, other);
    // Segments with equal contents hash equally.
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(worded), std::hash<TranscriptionSegment>{}(recordSegment(1, 3.25f, 4, worded.words)));
    TranscriptionSegment notANumber = bare;
    notANumber.start = std::nanf("");
    EXPECT_NE(notANumber, notANumber);  // NaN never equals anything

    TranscriptionResult result("text", {bare, worded}, "en");
    // `allWords` gathers words only from segments that have them, so there is one word here.
    EXPECT_EQ(result.allWords().size(), 1u);
    const Json resultJson = result;
    // The result's JSON always has a `seekTime` key, written as null when absent, and
    // `transcriptionResultFromJson` requires that key. The struct reader treats a missing key as
    // absent, and the struct writer leaves the key out.
    EXPECT_TRUE(resultJson.contains("seekTime"));
    EXPECT_TRUE(resultJson["seekTime"].is_null());
    Json withoutSeek = resultJson;
    withoutSeek.erase("seekTime");
    EXPECT_THROW(transcriptionResultFromJson(withoutSeek), CodingError);
    EXPECT_EQ(withoutSeek.get<TranscriptionResultStruct>().seekTime, std::nullopt);
    const auto back = transcriptionResultFromJson(Json::parse(resultJson.dump()));
    EXPECT_EQ(back->segments(), result.segments());
    EXPECT_EQ(back->seekTime(), std::nullopt);

    const TranscriptionResultStruct plain{"text", {worded}, "en", {}, std::nullopt};
    EXPECT_FALSE(Json(plain).contains("seekTime"));
    TranscriptionResultStruct placed = plain;
    placed.seekTime = 30.0f;
    EXPECT_EQ(Json(placed)["seekTime"], 30);
    EXPECT_EQ(Json::parse(Json(placed).dump()).get<TranscriptionResultStruct>(), placed);
}

TEST(TranscriptionResults, SegmentLinesAndTheTimingTable) {
    dozoduztest::CapturedLog log;
    TranscriptionResult empty;
    // An empty result logs no lines.
    empty.logSegments();
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(empty.allWords().empty());

    TranscriptionResult result("t", {recordSegment(5, 0, 1.5f, std::nullopt), recordSegment(6, 1.5f, 3.25f, std::nullopt),
                                     recordSegment(9, 1.5f, 3.25f, std::nullopt)},
                               "en");
    // `modifySegments` changes the segments in place; the extra token on the last one changes the
    // token total shown later.
    result.modifySegments([](auto& segments) { segments.back().tokens.push_back(1); });
    result.logSegments();
    ASSERT_EQ(log.messages().size(), 3u);
    // A line shows the segment's position (2), not its id (9), and the times to two decimals; the
    // text's leading space gives the double space.
    EXPECT_EQ(log.messages()[2], "[Segment 2] [1.50 --> 3.25]  text 9");

    TranscriptionTimings t;
    t.audioLoading = 0.5, t.audioProcessing = 0.25, t.totalAudioProcessingRuns = 2, t.logmels = 0.1, t.totalLogmelRuns = 2;
    t.encoding = 1.0, t.totalEncodingRuns = 2, t.decodingInit = 0.01, t.decodingPredictions = 2.0, t.totalDecodingLoops = 100;
    t.decodingNonPrediction = 0.5, t.decodingFiltering = 0.1, t.decodingSampling = 0.2, t.decodingKvCaching = 0.3;
    t.totalKVUpdateRuns = 100, t.decodingWordTimestamps = 0.4, t.totalTimestampAlignmentRuns = 2, t.decodingWindowing = 0.9;
    t.totalDecodingWindows = 2, t.totalDecodingFallbacks = 2, t.decodingLoop = 3.0, t.fullPipeline = 4.0;
    t.inputAudioSeconds = 20.0, t.modelLoading = 1.5, t.encoderLoadTime = 0.75, t.decoderLoadTime = 0.5;
    t.tokenizerLoadTime = 0.25, t.pipelineStart = 100.0, t.firstTokenTime = 100.5;
    result.setTimings(t);
    log.clear();
    result.logTimings();
    // Each percentage is that row's time over `fullPipeline` (4 s), so audio loading is 0.5 / 4 =
    // 12.50%; ms per run is time over runs (2000 / 100 = 20). The total tokens are 3 + 3 + 4 = 10
    // from the segments. Tokens per second is 100 loops / 4 s = 25, the average loop is 3 / 2
    // windows = 1.5 s, and the first token comes 100.5 − 100 = 0.5 s after the start.
    const std::string expected =
        "---- Transcription Timings ----\n"
        "Audio Load:            500.00 ms /      1 runs (  500.00 ms/run) 12.50%\n"
        "Audio Processing:      250.00 ms /      2 runs (  125.00 ms/run)  6.25%\n"
        "Mels:                  100.00 ms /      2 runs (   50.00 ms/run)  2.50%\n"
        "Encoding:             1000.00 ms /      2 runs (  500.00 ms/run) 25.00%\n"
        "Matrices Init:          10.00 ms /      1 runs (   10.00 ms/run)  0.25%\n"
        "Decoding:             2000.00 ms /    100 runs (   20.00 ms/run) 50.00%\n"
        "Non-inference:         500.00 ms /    100 runs (    5.00 ms/run) 12.50%\n"
        "- Logit Filtering:     100.00 ms /    100 runs (    1.00 ms/run)  2.50%\n"
        "- Sampling:            200.00 ms /    100 runs (    2.00 ms/run)  5.00%\n"
        "- Kv Caching:          300.00 ms /    100 runs (    3.00 ms/run)  7.50%\n"
        "- Word Timestamps:     400.00 ms /      2 runs (  200.00 ms/run) 10.00%\n"
        "- Windowing:           500.00 ms /      2 runs (  250.00 ms/run) 12.50%\n"
        "Fallbacks:               0.00 ms /      2 runs (    0.00 ms/run)  0.00%\n"
        "Decoding Full Loop:   3000.00 ms /    100 runs (   30.00 ms/run) 75.00%\n"
        "-------------------------------\n"
        "Model Load Time:               1.50 seconds\n"
        "- Prewarm:                     0.00 seconds\n"
        "- Encoder:                     0.75 seconds\n"
        "- Decoder:                     0.50 seconds\n"
        "- Tokenizer:                   0.25 seconds\n"
        "Inference Duration (Global):   4.00 seconds\n"
        "- Decoding Loop (Avg/window):  1.50 seconds\n"
        "- Audio Windows:               2.00\n"
        "Time to first token:           0.50 seconds\n"
        "Total Tokens:                  10\n"
        "Tokens per Second:             25.00 tok/s\n"
        "Real Time Factor:              0.200\n"
        "Speed Factor:                  5.000\n"
        "Fallbacks:                     2.0";
    EXPECT_EQ(log.messages(), std::vector<std::string>{expected});

    // No audio windows: the per-run column of that row is 0.
    result.setTimings(TranscriptionTimings{});
    // With zero runs, the per-run figure prints as 0.00 instead of dividing by zero.
    EXPECT_NE(result.timingsReport().find("Audio Processing:        0.00 ms /      0 runs (    0.00 ms/run)"), std::string::npos);
}

TEST(ModelVariants, DetectionFolderListsAndTokenizerRepositories) {
    dozoduztest::CapturedLog log;
    struct Case {
        std::int64_t logits, encoder;
        ModelVariant variant;
    };
    // The variant follows from the logit count and the encoder width; a width that fits no variant
    // for a known count falls to base, and so does an unknown count.
    for (const Case& c : {Case{51865, 1280, ModelVariant::largev2}, Case{51866, 384, ModelVariant::largev3},
                          Case{51864, 1280, ModelVariant::baseEn}, Case{51864, 384, ModelVariant::tinyEn},
                          Case{51865, 768, ModelVariant::small}, Case{51865, 999, ModelVariant::base},
                          Case{50000, 384, ModelVariant::base}}) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.encoder), c.variant) << c.logits << " " << c.encoder;
    }
    // Only the unknown logit count logs a line.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Unrecognized vocabulary size: 50000, defaulting to base variant"});

    const std::vector<std::string> files{
        "openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.onnx", "config.json", "openai_whisper-small.en_217MB/x",
        "distil-whisper_distil-large-v3/TextDecoder.mlmodelc/model.onnx", "openai_whisper-tiny/a", "openai_whisper-tiny/b"};
    // Each folder name is listed once; top-level files such as `config.json` and `zeta` give
    // nothing, and the small.en_217MB folder does not appear in the result.
    EXPECT_EQ(ModelUtilities::formatModelFiles(files),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en", "distil-whisper_distil-large-v3"}));
    EXPECT_EQ(ModelUtilities::formatModelFiles({"x_large-v3/a", "base/b", "zeta", "openai_whisper-medium.en/c"}),
              (std::vector<std::string>{"base", "openai_whisper-medium.en", "x_large-v3"}));

    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev2), "openai/whisper-large-v2");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::smallEn), "openai/whisper-small.en");
    std::size_t multilingual = 0;
    for (ModelVariant variant : allModelVariants) multilingual += isMultilingual(variant);
    // Exactly seven of all the variants count as multilingual.
    EXPECT_EQ(multilingual, 7u);
}

TEST(Constants, LanguageTableAndPunctuation) {
    // 112 names map to 100 codes, so some names share a code, with mandarin listed last.
    EXPECT_EQ(Constants::languages().size(), 112u);
    EXPECT_EQ(Constants::languageCodes().size(), 100u);
    EXPECT_EQ(Constants::languageCode("cantonese"), "yue");
    EXPECT_EQ(Constants::languageCode("haitian creole"), "ht");
    EXPECT_EQ(Constants::languages().back(), (std::pair<std::string, std::string>{"mandarin", "zh"}));
    // The counts are of code points, not bytes.
    EXPECT_EQ(platform::text::codePoints(Constants::defaultPrependPunctuations).size(), 9u);
    EXPECT_EQ(platform::text::codePoints(Constants::defaultAppendPunctuations).size(), 17u);
    EXPECT_EQ(Constants::defaultAppendPunctuations.substr(0, 3), "\"'.");
    {
        // The environment override is read on each call; once it is unset, the built-in endpoint
        // is used.
        testsupport::ScopedEnvironment endpoint("HF_ENDPOINT", "http://127.0.0.1:9");
        EXPECT_EQ(Constants::defaultRemoteEndpoint(), "http://127.0.0.1:9");
    }
    testsupport::ScopedEnvironment noEndpoint("HF_ENDPOINT", std::nullopt);
    EXPECT_EQ(Constants::defaultRemoteEndpoint(), "https://huggingface.co");
}

}  // namespace
}  // namespace dozoduz
