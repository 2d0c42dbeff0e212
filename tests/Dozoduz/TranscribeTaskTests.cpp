// The transcribe task over the scripted bundles: windows walked from the seeker's answers, clips, limits,
// silent windows, progress and callbacks; the temperature fallback with language detection; the final text.
#include "Dozoduz/Core/TranscribeTask.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "DozoduzTestSupport.hpp"
#include "PipelineFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace dozoduz {
namespace {

using namespace dozoduztest::tokens;
using dozoduztest::makeTask;
using dozoduztest::taggedAudio;
using ::testing::ElementsAre;

// Segment lists arrive on the run's thread; progress reports on pool threads, possibly after the run.
struct Recorded {
    // Guards both containers. The segment callback and the progress callback can run on different
    // threads, and can run at different times.
    std::mutex mutex;
    // One entry per segment-discovery call, in arrival order. Each entry is the segment list for
    // one window.
    std::vector<std::vector<TranscriptionSegment>> windows;
    // A set, so repeated progress reports for the same window count once.
    std::set<std::int64_t> windowIds;

    // Polls up to 500 times with 10 ms sleeps, about 5 s in all, until at least `expected`
    // distinct ids have arrived. It then returns a copy taken under the lock. On timeout it
    // returns whatever has arrived, so the test's comparison fails instead of hanging.
    std::set<std::int64_t> idsOnceSettled(std::size_t expected) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                // The lock sits in an inner block, so it is released before the sleep and taken
                // again at the final copy.
                if (windowIds.size() >= expected) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex);
        return windowIds;
    }
};

// Installs the segment callback before `run`, so every window's segments are captured. Both
// lambdas hold the shared_ptr. Reports that arrive after `run` returns therefore still find a live
// `Recorded`.
std::shared_ptr<TranscriptionResult> runRecorded(TranscribeTask& task, const std::vector<float>& audio,
                                                 const std::optional<DecodingOptions>& options,
                                                 const std::shared_ptr<Recorded>& recorded) {
    task.setSegmentDiscoveryCallback([recorded](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(recorded->mutex);
        recorded->windows.push_back(segments);
    });
    // The progress callback records only the window id and returns std::nullopt for every report.
    return task.run(audio, options, [recorded](const TranscriptionProgress& progress) -> std::optional<bool> {
        std::lock_guard lock(recorded->mutex);
        recorded->windowIds.insert(progress.windowId);
        return std::nullopt;
    });
}

// Reduces each window to the seek of its first segment, or -1 for an empty list. Tests can then
// compare where each window started.
std::vector<std::int64_t> seeksOf(const std::vector<std::vector<TranscriptionSegment>>& windows) {
    std::vector<std::int64_t> seeks;
    for (const auto& window : windows) seeks.push_back(window.empty() ? -1 : window.front().seek);
    return seeks;
}

// The audio is 720000 samples, or 45 s at 16 kHz. The first window ends its segments at 27.5 s, so
// the second window starts at 27.5 × 16000 = 440000. It is decoded although only 280000 real
// samples remain.
TEST(TranscribeTask, WindowsFollowTheSeekerAndThePaddedLastWindowIsDecoded) {
    // 45 s: the first window's last timestamp is 27.5 s, so the second starts at 440,000 with 280,000 samples.
    auto task = makeTask();
    auto recorded = std::make_shared<Recorded>();
    // Tags are sample offsets that pick the scripted model output. The second tag sits exactly
    // where the seeker is expected to start the second window.
    const auto audio = taggedAudio(720000, {{0, dozoduztest::twoSegmentsTag}, {440000, dozoduztest::howAreTag}});
    const auto result = runRecorded(*task, audio, std::nullopt, recorded);

    ASSERT_EQ(recorded->windows.size(), 2u);
    EXPECT_EQ(seeksOf(recorded->windows), (std::vector<std::int64_t>{0, 440000}));
    const auto segments = result->segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].id, 0);
    EXPECT_EQ(segments[1].id, 1);
    EXPECT_EQ(segments[2].id, 2);
    // Segment times are in seconds from the audio's start: 440000 / 16000 = 27.5 s.
    EXPECT_FLOAT_EQ(segments[1].start, 2.0f);
    EXPECT_FLOAT_EQ(segments[1].end, 27.5f);
    EXPECT_FLOAT_EQ(segments[2].start, 27.5f);
    // 27.5 + 280000 / 16000 = 45.0 s, the end of the audio.
    EXPECT_FLOAT_EQ(segments[2].end, 27.5f + 280000.0f / 16000.0f);  // no timestamps: the whole real window
    EXPECT_EQ(result->text(), "Hello world How are");
    EXPECT_EQ(result->language(), "en");
    // Progress arrives on pool threads and may trail the run, so the ids are awaited rather than
    // read at once. There is one id per decoded window.
    EXPECT_EQ(recorded->idsOnceSettled(2), (std::set<std::int64_t>{0, 1}));

    const auto timings = result->timings();
    // Every per-window counter equals the window count, 2, with no fallback in either window.
    EXPECT_EQ(timings.totalDecodingWindows, 2);
    EXPECT_EQ(timings.totalEncodingRuns, 2);
    EXPECT_EQ(timings.totalLogmelRuns, 2);
    EXPECT_EQ(timings.totalAudioProcessingRuns, 2);
    EXPECT_EQ(timings.totalDecodingFallbacks, 0);
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 45.0);
    EXPECT_GT(timings.fullPipeline, 0);
    // Progress is counted in samples: 720000 total, all completed.
    EXPECT_EQ(task->progress()->totalUnitCount(), 720000);
    EXPECT_EQ(task->progress()->completedUnitCount(), 720000);
}

// Each case gives the audio length, tagged offsets, options, the seek of every decoded window, and
// the expected progress total.
TEST(TranscribeTask, WhereTheLoopStartsAndStops) {
    struct Case {
        const char* name;
        std::int64_t samples;
        std::map<std::int64_t, std::int64_t> tags;
        DecodingOptions::Init options;
        std::vector<std::int64_t> windowSeeks;
        std::int64_t progressTotal;
    };
    // The cases trace window starts and progress totals. 16000 samples (1 s) gives no window at
    // all. In the 488000-sample case, 8000 samples (0.5 s) are left after the first window, and
    // they are not decoded. A 2–5 s clip spans 32000 to 80000, so the total is 48000. The lone
    // clip {10} runs 160000 to 200000, a total of 40000. maxWindowSeek = 160000 caps the first
    // advance at 10 s, short of 27.5 s. A zero timestamp or a non-positive maxWindowSeek still
    // advances 320 samples per window.
    const std::vector<Case> cases{
        {"one second or less decodes nothing", 16000, {{0, dozoduztest::hiTag}}, {}, {}, 16000},
        {"30.5 s: the last half second is shorter than the clip margin", 488000, {{0, dozoduztest::hiTag}}, {}, {0}, 488000},
        {"a clip from 2 s to 5 s", 160000, {{32000, dozoduztest::hiTag}}, {.clipTimestamps = {2.0f, 5.0f}}, {32000}, 48000},
        {"an odd clip list runs to the end", 200000, {{160000, dozoduztest::hiTag}}, {.clipTimestamps = {10.0f}}, {160000}, 40000},
        {"maxWindowSeek limits the seeker's 27.5 s", 200000,
         {{0, dozoduztest::twoSegmentsTag}, {160000, dozoduztest::hiTag}}, {.maxWindowSeek = 160000}, {0, 160000}, 200000},
        {"a window ending at <|0.00|> still moves on", 40000, {{0, dozoduztest::zeroTimestampTag}}, {}, {0, 320}, 40000},
        {"a non-positive maxWindowSeek still moves on", 17000, {{0, dozoduztest::hiTag}}, {.maxWindowSeek = 0}, {0, 320, 640, 960}, 17000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = makeTask();
        auto recorded = std::make_shared<Recorded>();
        const auto result = runRecorded(*task, taggedAudio(c.samples, c.tags), DecodingOptions(c.options), recorded);
        // In the 17000-sample case, windows start at 0, 320, 640 and 960. At 960, 16040 samples
        // remain, more than one second. At 1280 only 15720 would remain, so the loop stops there.
        EXPECT_EQ(seeksOf(recorded->windows), c.windowSeeks);
        EXPECT_EQ(task->progress()->totalUnitCount(), c.progressTotal);
        EXPECT_EQ(task->progress()->completedUnitCount(), c.progressTotal);
        // With no window decoded, the result is empty and its language still defaults to "en".
        if (c.windowSeeks.empty()) {
            EXPECT_EQ(result->text(), "");
            EXPECT_TRUE(result->segments().empty());
            EXPECT_EQ(result->language(), "en");
        }
    }
}

TEST(TranscribeTask, ClipsStartingOutsideTheAudioAreRefused) {
    // Both lists start outside a 1 s recording: 20 s lies past its end, and -1 s lies before its
    // start.
    for (const std::vector<float>& clips : {std::vector<float>{20.0f}, std::vector<float>{-1.0f, 0.5f}}) {
        auto task = makeTask();
        try {
            task->run(taggedAudio(16000, {}), DecodingOptions({.clipTimestamps = clips}));
            // Reached only if `run` returned normally instead of throwing.
            ADD_FAILURE() << "no error for a clip at " << clips.front();
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        }
    }
}

TEST(TranscribeTask, ASilentWindowIsSkippedAndTheNextDecodesFromCleanInputs) {
    // A negative no-speech threshold makes every window a candidate for silence; only a confident average
    // keeps one. The low-confidence window is skipped whole; the next must not see its masks or cache.
    auto task = makeTask();
    auto recorded = std::make_shared<Recorded>();
    // 544000 samples is 34 s. The second tag at 480000 (30 s) means the skipped first window
    // advances a full 30 s window.
    const auto audio = taggedAudio(544000, {{0, dozoduztest::lowConfidenceTag}, {480000, dozoduztest::howAreTag}});
    // Disabling the first-token threshold keeps the temperature fallback from acting on the
    // low-confidence window before the silence check.
    const DecodingOptions options({.firstTokenLogProbThreshold = std::nullopt, .noSpeechThreshold = -0.5f});
    const auto result = runRecorded(*task, audio, options, recorded);

    ASSERT_EQ(recorded->windows.size(), 1u);
    EXPECT_EQ(recorded->windows[0].front().seek, 480000);
    // The marker is what the scripted models put into the skipped window's state. It must not
    // reach the next window's tokens.
    const auto marker = testsupport::ScriptedWhisperModels().markerToken();
    EXPECT_EQ(recorded->windows[0].front().tokens,
              (std::vector<std::int64_t>{sot, en, transcribe, t0, id(" How"), id(" are"), eot}));
    EXPECT_THAT(recorded->windows[0].front().tokens, ::testing::Not(::testing::Contains(marker)));
    EXPECT_EQ(result->text(), "How are");
    // The skipped window counts nothing: the next window reports the same number.
    EXPECT_EQ(recorded->idsOnceSettled(1), (std::set<std::int64_t>{0}));
    // The skipped window was still encoded, so encoding runs 2 while decoded windows 1.
    EXPECT_EQ(result->timings().totalDecodingWindows, 1);
    EXPECT_EQ(result->timings().totalEncodingRuns, 2);
}

TEST(TranscribeTask, CancellationBeforeDecodingEndsTheRun) {
    auto task = makeTask();
    std::stop_source source;
    // The stop is requested before `run` starts, so no window is decoded and `run` throws
    // `platform::CancellationError`.
    source.request_stop();
    EXPECT_THROW(task->run(taggedAudio(40000, {{0, dozoduztest::hiTag}}), std::nullopt, nullptr, source.get_token()),
                 platform::CancellationError);
}

TEST(TemperatureFallback, ScheduleAndItsDescription) {
    struct Case {
        DecodingOptions::Init options;
        std::vector<float> schedule;
        std::string text;
    };
    // Default options give six temperatures, from 0.0 to 1.0. The expected floats are the exact
    // computed values, and the description prints each of them in its own short form. In the
    // second case, start 0.5 plus two steps of 0.25 gives 0.5, 0.75, 1.0. A count of 0 leaves only
    // the starting temperature.
    const std::vector<Case> cases{
        {{}, {0.0f, 0.19995117f, 0.39990234f, 0.59960938f, 0.79980469f, 1.0f}, "[0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]"},
        {{.temperature = 0.5f, .temperatureIncrementOnFallback = 0.25f, .temperatureFallbackCount = 2}, {0.5f, 0.75f, 1.0f},
         "[0.5, 0.75, 1.0]"},
        {{.temperatureFallbackCount = 0}, {0.0f}, "[0.0]"},
    };
    for (const auto& c : cases) {
        const auto schedule = TranscribeTask::temperatureSchedule(DecodingOptions(c.options));
        EXPECT_EQ(schedule, c.schedule);
        EXPECT_EQ(TranscribeTask::describeTemperatures(schedule), c.text);
    }
    try {
        // A negative fallback count is refused with `decodingFailed` instead of giving an empty
        // schedule.
        TranscribeTask::temperatureSchedule(DecodingOptions({.temperatureFallbackCount = -1}));
        ADD_FAILURE() << "a negative count was accepted";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::decodingFailed);
    }
}

TEST(TemperatureFallback, RetriesUntilAcceptedOrTheScheduleIsUsedUp) {
    struct Case {
        const char* name;
        std::int64_t tag;
        DecodingOptions::Init options;
        std::vector<std::string> fallbackLines;
        float acceptedTemperature;
        double totalFallbacks;
    };
    // In each case the timings expect one fallback fewer than the logged "Fallback #" lines, or
    // zero when none is logged. A single retry accepted at 0.2 therefore counts 0, and six failed
    // attempts count 5.
    const std::vector<Case> cases{
        {"an unlikely first token is retried once at 0.2", dozoduztest::unlikelyFirstTag, {},
         {"Fallback #1 (firstTokenLogProbThreshold)"}, 0.2f, 0},
        {"a repetitive text fails all six and the last is kept", dozoduztest::repetitiveTag, {},
         {"Fallback #1 (compressionRatioThreshold)", "Fallback #2 (compressionRatioThreshold)",
          "Fallback #3 (compressionRatioThreshold)", "Fallback #4 (compressionRatioThreshold)",
          "Fallback #5 (compressionRatioThreshold)", "Fallback #6 (compressionRatioThreshold)"},
         1.0f, 5},
        {"silence is accepted at once", dozoduztest::hiTag, {.logProbThreshold = std::nullopt, .noSpeechThreshold = -0.5f}, {}, 0.0f,
         0},
        {"one attempt only", dozoduztest::unlikelyFirstTag, {.temperatureFallbackCount = 0},
         {"Fallback #1 (firstTokenLogProbThreshold)"}, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dozoduztest::CapturedLog log;
        auto task = makeTask();
        const auto result = task->run(taggedAudio(40000, {{0, c.tag}}), DecodingOptions(c.options));
        std::vector<std::string> fallbackLines;
        for (const auto& line : log.messages()) {
            // rfind with position 0 matches only at the start, so this is a prefix test.
            if (line.rfind("Fallback #", 0) == 0) fallbackLines.push_back(line);
        }
        EXPECT_EQ(fallbackLines, c.fallbackLines);
        // Cases that keep the default count, the six-entry schedule above, must log that schedule
        // once. The one-attempt case must not log it.
        EXPECT_EQ(log.count("Decoding with temperatures [0.0, 0.2, 0.4, 0.5996, 0.8, 1.0]"),
                  c.options.temperatureFallbackCount == 5 ? 1u : 0u);
        EXPECT_EQ(task->timings().totalDecodingFallbacks, c.totalFallbacks);
        // The silence case may leave no segments, so the accepted temperature is checked only for
        // the other tags.
        if (c.tag != dozoduztest::hiTag) {
            ASSERT_FALSE(result->segments().empty());
            EXPECT_EQ(result->segments().front().temperature, c.acceptedTemperature);
        }
        // Fallback time is positive exactly when at least one fallback line was logged.
        EXPECT_EQ(task->timings().decodingFallback > 0, !c.fallbackLines.empty());
    }
}

TEST(TemperatureFallback, LanguageDetectionRunsBeforeEachAttemptAndFeedsThePrompt) {
    dozoduztest::CapturedLog log;
    auto task = makeTask();
    const auto result = task->run(taggedAudio(40000, {{0, dozoduztest::germanTag}}),
                                  DecodingOptions({.usePrefillPrompt = true, .detectLanguage = true}));
    EXPECT_EQ(result->language(), "de");
    EXPECT_EQ(result->segments().front().tokens, (std::vector<std::int64_t>{sot, de, transcribe, t0, id(" Hi"), eot}));
    EXPECT_EQ(log.count("Prefill prompt updated to: [\"<|startoftranscript|>\", \"<|de|>\", \"<|transcribe|>\", \"<|0.00|>\"]"), 1u);
}

// A decoder whose language detection always fails.
class FailingDetection : public TextDecoder {
public:
    // Throws on every call, so every attempt's language detection fails.
    DecodingResult detectLanguage(const AudioEncoderOutputType&, std::shared_ptr<DecodingInputsType>, TokenSampling&,
                                  const DecodingOptions&, float, std::stop_token) override {
        throw WhisperError::decodingFailed("no language");
    }
};

TEST(TemperatureFallback, AFailedDetectionFallsBackToAnEnglishPrompt) {
    dozoduztest::CapturedLog log;
    auto decoder = std::make_shared<FailingDetection>();
    // Loads the fixture's decoder model on CPU and gives it a multilingual tokenizer. `makeTask`
    // can then use it in place of its own decoder.
    decoder->loadModel(dozoduztest::pipelineModels().folder.path() / "TextDecoder.mlmodelc",
                       platform::ml::MLComputeUnits::cpuOnly, false);
    decoder->setTokenizer(dozoduztest::multilingualTokenizer());
    decoder->setIsModelMultilingual(true);
    auto task = makeTask(decoder);
    const auto result = task->run(taggedAudio(40000, {{0, dozoduztest::germanTag}}),
                                  DecodingOptions({.usePrefillPrompt = true, .detectLanguage = true}));
    // A failed detection does not fail the run. The language becomes "en", and the prompt is
    // rebuilt with <|en|>.
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(log.count("Prefill prompt updated to: [\"<|startoftranscript|>\", \"<|en|>\", \"<|transcribe|>\", \"<|0.00|>\"]"), 1u);
}

TEST(TranscribeTask, TheTextIsDecodedOnceOverAllWindowsAndTrimmed) {
    auto task = makeTask();
    // Special and timestamp tokens are dropped from the joined text. The leading space is trimmed,
    // and "." attaches without a space.
    const auto result = task->finalizeTranscriptionResult(
        {sot, en, t0, id(" Hello"), id(" world"), id("."), ts(2.0), t0, id(" Again"), eot}, {}, std::string("de"), {});
    EXPECT_EQ(result->text(), "Hello world. Again");
    // The language comes from the argument "de", not from the <|en|> token in the list.
    EXPECT_EQ(result->language(), "de");
    // No seek time was passed, so none is set.
    EXPECT_FALSE(result->seekTime().has_value());
}

}  // namespace
}  // namespace dozoduz
