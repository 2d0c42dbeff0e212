/*
 * Tests the TDT transcription engine in two layers. Free-standing token helpers run on an engine
 * that has only a vocabulary: text assembly, confidence, token timings, overlap removal between
 * windows and frame padding. Full transcriptions run over tiny generated model sets: one window,
 * the chunked long-audio path with progress, files and PCM buffers, per-version blanks and
 * language hints, and stage logging. Words are written into audio as codes with `codesWith`, and
 * the scripted joint turns each code N into the word "wN".
 */
#include "../../../TdtFixture.hpp"

#include "support/AudioFixtures.hpp"
#include "../../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/MLArrayCache.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dorive;
using testsupport::audioForCodes;

namespace {

using tdttest::blank;
// Codes that the scripted joint and vocabulary turn into the words w5, w7, w9 and w11.
const std::vector<int> wordCodes{5, 7, 9, 11};

// Codes for `frames` frames of silence with the given words at the given frames (two frames each).
std::vector<int> codesWith(int frames, const std::vector<std::pair<int, int>>& placed) {
    // Every frame defaults to code 0 (silence). Each word fills its frame and the next one, so a
    // word's frame must be at most frames - 2. Example: codesWith(40, {{10, 5}}) sets codes[10]
    // and codes[11] to 5.
    std::vector<int> codes(static_cast<std::size_t>(frames), 0);
    for (const auto& [frame, code] : placed) codes[static_cast<std::size_t>(frame)] = codes[static_cast<std::size_t>(frame) + 1] = code;
    return codes;
}

// Returns the kind of the ASRError thrown by `call`. Any other exception propagates. If nothing
// throws, it records a test failure and returns processingFailed only so the comparison still has
// a value.
ASRError::Kind errorKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const ASRError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Kind::processingFailed;
}

// An engine that only has a vocabulary: enough for the token operations.
std::shared_ptr<AsrManager> vocabularyEngine(const Vocabulary& vocabulary) {
    // All other models stay empty, so this engine can never transcribe.
    AsrModels models;
    models.vocabulary = vocabulary;
    return std::make_shared<AsrManager>(ASRConfig::defaultConfig(), models);
}

// ---- token post-processing ----

TEST(TokenPostProcessingTest, TextFromTokenIds) {
    const auto engine = vocabularyEngine({{1, "\u2581Hello"}, {2, "\u2581wor"}, {3, "ld"}, {4, ""}, {5, "\n"}, {6, "\u2581"}});
    EXPECT_EQ(engine->convertTokensToText({}), "");
    EXPECT_EQ(engine->convertTokensToText({1, 2, 3}), "Hello world");
    EXPECT_EQ(engine->convertTokensToText({1, 99, 4, 3}), "Hellold");
    EXPECT_EQ(engine->convertTokensToText({1, 5, 6}), "Hello\n");  // line breaks are not trimmed
}

TEST(TokenPostProcessingTest, ResultConfidence) {
    const auto engine = vocabularyEngine({});
    hubtest::LogCapture log;
    // Per-token confidences are averaged and clamped to [0.1, 1.0]: 0.05 rises to 0.1, 2.0 drops
    // to 1.0, and (0.5 + 0.7) / 2 gives 0.6. With the second argument true the result is 0.1. A
    // count that does not match the list, and zero tokens, both give 0.5. Only those last two
    // cases log the warning, hence a count of 2.
    EXPECT_FLOAT_EQ(engine->calculateConfidence(3, false, {0.05f, 0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(engine->calculateConfidence(2, false, {2.0f, 2.0f}), 1.0f);
    EXPECT_FLOAT_EQ(engine->calculateConfidence(2, false, {0.5f, 0.7f}), 0.6f);
    EXPECT_FLOAT_EQ(engine->calculateConfidence(2, true, {0.9f, 0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(engine->calculateConfidence(3, false, {0.9f, 0.9f}), 0.5f);
    EXPECT_FLOAT_EQ(engine->calculateConfidence(0, false, {}), 0.5f);
    EXPECT_EQ(log.count("Expected token confidences but got none - this should not happen"), 2u);
}

TEST(TokenPostProcessingTest, TokenTimingsWithTheEmissionDelay) {
    const auto engine = vocabularyEngine({{1, "\u2581a"}, {2, "b"}});
    struct Case {
        std::optional<std::string> delay;
        double startOfFrame10;
    };
    // Frames last 0.08 s (1280 samples at 16 kHz) and a token starts at (frame - delay) * 0.08.
    // Unset gives 9 * 0.08 = 0.72, so the default delay is one frame. "0" gives 0.8 and "-2" gives
    // 12 * 0.08 = 0.96. Signed, non-numeric, empty, space-led and overflowing values all land on
    // the default result.
    for (const auto& c : std::vector<Case>{{std::nullopt, 0.72}, {"0", 0.8}, {"-2", 0.96}, {"+1", 0.72}, {"abc", 0.72},
                                           {"", 0.72}, {" 3", 0.72}, {"99999999999", 0.72}}) {
        testsupport::ScopedEnvironment delay("TDT_EMISSION_DELAY_FRAMES", c.delay);
        const auto timings = engine->createTokenTimings({1, 2}, {0, 10}, {0.5f, 0.6f}, {});
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[1].startTime, c.startOfFrame10, 1e-9) << c.delay.value_or("unset");
    }
    testsupport::ScopedEnvironment unset("TDT_EMISSION_DELAY_FRAMES", std::nullopt);
    // No durations: until the next start, at least one frame; the last one frame. Frame 0 does not go negative.
    auto timings = engine->createTokenTimings({1, 2, 1}, {0, 10, 11}, {0.5f, 0.6f, 0.7f}, {});
    EXPECT_EQ(timings[0].token, " a");
    EXPECT_EQ(timings[0].tokenId, 1);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0.0);
    EXPECT_NEAR(timings[0].endTime, 0.72, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 0.80, 1e-9);
    EXPECT_NEAR(timings[2].endTime, 0.88, 1e-9);
    EXPECT_FLOAT_EQ(timings[2].confidence, 0.7f);
    // Durations: 0 falls back to the next start, 3 lasts 0.24 s. Unknown ids get a name.
    timings = engine->createTokenTimings({9999, 2}, {5, 20}, {1, 1}, {0, 3});
    EXPECT_EQ(timings[0].token, "token_9999");
    EXPECT_NEAR(timings[0].endTime, 1.52, 1e-9);
    EXPECT_NEAR(timings[1].endTime - timings[1].startTime, 0.24, 1e-9);
    // The same frame twice: input order kept, the first lasts one frame.
    timings = engine->createTokenTimings({2, 1, 2}, {7, 3, 3}, {0.1f, 0.2f, 0.3f}, {});
    EXPECT_EQ(timings[0].tokenId, 1);
    EXPECT_FLOAT_EQ(timings[1].confidence, 0.3f);
    EXPECT_NEAR(timings[0].endTime - timings[0].startTime, 0.08, 1e-9);
    EXPECT_TRUE(engine->createTokenTimings({1, 2}, {1}, {1, 1}, {}).empty());
    EXPECT_TRUE(engine->createTokenTimings({}, {}, {}, {}).empty());
}

TEST(TokenPostProcessingTest, DuplicateRemovalAcrossWindows) {
    const auto engine = vocabularyEngine({});
    hubtest::LogCapture log;
    struct Case {
        const char* name;
        std::vector<int> previous, current;
        std::optional<std::vector<int>> previousTimes, currentTimes;
        std::vector<int> kept;
        int removed;
    };
    // Each case gives previous and current token windows, optional per-token times, the tokens
    // kept from current and the count removed. In "bounded" the 9 ahead of the shared 3, 4 is
    // dropped with them (3 removed); the log line reports currStart=1. Times count lists whose
    // length differs from their tokens are treated as absent, so that case removes as if no times
    // were given.
    const std::vector<Case> cases{
        {"period only", {4, 5, 7883}, {7883, 8, 9}, std::nullopt, std::nullopt, {8, 9}, 1},
        {"suffix-prefix", {1, 2, 3, 4}, {3, 4, 5}, std::nullopt, std::nullopt, {5}, 2},
        {"bounded", {1, 2, 3, 4}, {9, 3, 4, 5}, std::nullopt, std::nullopt, {5}, 3},
        {"times too far apart", {1, 2, 3, 4}, {3, 4, 5}, std::vector<int>{0, 1, 2, 3}, std::vector<int>{40, 41, 42},
         {3, 4, 5}, 0},
        {"times close", {1, 2, 3, 4}, {3, 4, 5}, std::vector<int>{0, 1, 2, 3}, std::vector<int>{4, 5, 6}, {5}, 2},
        {"mismatched times count as unknown", {1, 2, 3, 4}, {3, 4, 5}, std::vector<int>{0}, std::vector<int>{90, 91, 92},
         {5}, 2},
        {"nothing shared", {1, 2}, {3, 4}, std::nullopt, std::nullopt, {3, 4}, 0},
        {"empty previous", {}, {3, 4}, std::nullopt, std::nullopt, {3, 4}, 0},
    };
    for (const auto& c : cases) {
        // The same two numeric arguments are used for every case; only the tokens and times vary.
        const auto [kept, removed] = engine->removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousTimes,
                                                                           c.currentTimes, 25);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
    }
    EXPECT_TRUE(log.has("Found exact suffix-prefix overlap of length 2"));
    EXPECT_TRUE(log.has("Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"));
}

TEST(FrameAlignmentTest, PadsToWholeFramesBelowTheWindow) {
    struct Case {
        std::size_t samples;
        bool allowed;
        int length;
    };
    // Frames are 1280 samples. Allowed padding takes 1281 to 2 frames (2560) and 16001 to 13
    // frames (16640); aligned lengths stay as they are. 239361 stays unpadded because the next
    // whole frame count, 188 * 1280 = 240640, passes the 240000-sample window. Disallowed padding
    // keeps 1281.
    for (const auto& c : std::vector<Case>{{239361, true, 239361}, {1281, true, 2560}, {1281, false, 1281},
                                           {2560, true, 2560}, {16001, true, 16640}, {239360, true, 239360}}) {
        const auto [padded, length] = AsrManager::frameAlignedAudio(std::vector<float>(c.samples, 0.5f), c.allowed);
        EXPECT_EQ(length, c.length) << c.samples;
        EXPECT_EQ(padded.size(), static_cast<std::size_t>(c.length));
    }
}

// ---- the engine ----

class AsrManagerTest : public ::testing::Test {
protected:
    // Each test gets its own tiny v3 set whose scripted joint emits the word codes.
    tdttest::TinySet set{AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes)};
};

TEST_F(AsrManagerTest, ShortAudioInOnePassWithTimingsAndState) {
    const auto engine = set.engine();
    // The state is sized by the engine's decoder layer count, because versions differ (tdtCtc110m
    // reports 1 below).
    TdtDecoderState state(engine->decoderLayerCount());
    const auto samples = audioForCodes(codesWith(40, {{10, 5}, {20, 7}, {30, 9}}));
    // Duration is 40 frames * 1280 / 16000 = 3.2 s. The w7 word sits at frame 20 and starts one
    // frame earlier, at 19 * 0.08 = 1.52 s.
    const auto result = engine->transcribe(samples, state);
    EXPECT_EQ(result.text, "w5 w7 w9");
    EXPECT_FLOAT_EQ(result.confidence, 0.8f);
    EXPECT_DOUBLE_EQ(result.duration, 40 * 1280 / 16000.0);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    EXPECT_EQ((*result.tokenTimings)[1].token, " w7");
    EXPECT_NEAR((*result.tokenTimings)[1].startTime, 19 * 0.08, 1e-9);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_EQ(state.lastToken, 9);  // the caller's state carries on

    // Silence: no text, the lowest confidence and an empty (present) timing list.
    TdtDecoderState fresh(2);
    // Silence gives the confidence floor of 0.1, and the timings list is present even though it is
    // empty.
    const auto silent = engine->transcribe(std::vector<float>(16000, 0.0f), fresh);
    EXPECT_EQ(silent.text, "");
    EXPECT_FLOAT_EQ(silent.confidence, 0.1f);
    ASSERT_TRUE(silent.tokenTimings);
    EXPECT_TRUE(silent.tokenTimings->empty());
}

TEST_F(AsrManagerTest, TheModelSetAsCompiledProgramsTranscribesTheSame) {
    testsupport::TinyTdtOptions programs;
    programs.asPrograms = true;
    const tdttest::TinySet programSet{AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes), programs};
    ASSERT_TRUE(std::filesystem::exists(programSet.folder / "Decoder.mlmodelc/model.mil"));
    // One window, and audio long enough for the chunked path.
    for (const int frames : {40, 400}) {
        SCOPED_TRACE(frames);
        const auto samples = audioForCodes(codesWith(frames, {{10, 5}, {20, 7}, {30, 9}, {frames - 5, 11}}));
        TdtDecoderState onnxState(2), programState(2);
        const auto expected = set.engine()->transcribe(samples, onnxState);
        const auto result = programSet.engine()->transcribe(samples, programState);
        EXPECT_EQ(result.text, "w5 w7 w9 w11");
        EXPECT_EQ(result.text, expected.text);
        EXPECT_FLOAT_EQ(result.confidence, expected.confidence);
        ASSERT_TRUE(result.tokenTimings && expected.tokenTimings);
        ASSERT_EQ(result.tokenTimings->size(), expected.tokenTimings->size());
        for (std::size_t i = 0; i < result.tokenTimings->size(); ++i) {
            EXPECT_EQ((*result.tokenTimings)[i].token, (*expected.tokenTimings)[i].token);
            EXPECT_DOUBLE_EQ((*result.tokenTimings)[i].startTime, (*expected.tokenTimings)[i].startTime);
        }
        EXPECT_EQ(programState.lastToken, onnxState.lastToken);
    }
}

TEST_F(AsrManagerTest, MinimumLengthAndMissingModels) {
    const auto engine = set.engine();
    TdtDecoderState state(2);
    // 4799 samples are refused as invalid audio and 4800 samples (0.3 s) are accepted, so 4800 is
    // the shortest input allowed.
    EXPECT_EQ(errorKind([&] { engine->transcribe(std::vector<float>(4799, 0.1f), state); }), ASRError::Kind::invalidAudioData);
    EXPECT_DOUBLE_EQ(engine->transcribe(std::vector<float>(4800, 0.0f), state).duration, 0.3);

    // A manager built with no models reports 2 decoder layers, gives no worker clone and refuses
    // to transcribe.
    const auto empty = std::make_shared<AsrManager>();
    EXPECT_FALSE(empty->isAvailable());
    EXPECT_EQ(empty->decoderLayerCount(), 2);
    EXPECT_EQ(empty->makeWorkerClone(), nullptr);
    EXPECT_EQ(errorKind([&] { empty->transcribe(std::vector<float>(16000, 0.0f), state); }), ASRError::Kind::notInitialized);

    // After cleanup even audio long enough for chunking fails as notInitialized. Reloading the
    // same models makes the engine work and clonable again.
    engine->cleanup();
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(errorKind([&] { engine->transcribe(std::vector<float>(300000, 0.0f), state); }), ASRError::Kind::notInitialized);
    engine->loadModels(set.models);
    EXPECT_EQ(engine->transcribe(audioForCodes(codesWith(20, {{4, 11}})), state).text, "w11");
    EXPECT_NE(engine->makeWorkerClone(), nullptr);
}

TEST_F(AsrManagerTest, LongAudioGoesToTheChunksAndReportsProgress) {
    const auto engine = set.engine();
    // The progress stream is taken before transcribing so it sees every value that run reports.
    auto stream = engine->transcriptionProgressStream();
    TdtDecoderState state(2);
    // 240000 samples (exactly 15 s) is still one window.
    const auto exactWindow = engine->transcribe(std::vector<float>(240000, 0.0f), state);
    EXPECT_DOUBLE_EQ(exactWindow.duration, 15.0);

    std::vector<int> codes = codesWith(188, {{20, 5}, {150, 7}});
    codes.push_back(0);
    auto samples = audioForCodes(codes);
    // 240001 samples is one sample past the window, which forces the chunked path. That path
    // leaves the caller's decoder state as it was: no last token and a zero hidden state.
    samples.resize(240001, 0.0f);
    TdtDecoderState untouched(2);
    const auto chunked = engine->transcribe(samples, untouched);
    EXPECT_EQ(chunked.text, "w5 w7");
    EXPECT_DOUBLE_EQ(chunked.duration, 240001 / 16000.0);
    EXPECT_FALSE(untouched.lastToken);
    EXPECT_EQ((*untouched.hiddenState)[0].doubleValue(), 0.0);
    std::vector<double> progress;
    while (auto value = stream->tryReceive()) progress.push_back(*value);
    ASSERT_EQ(progress.size(), 3u);  // the session's start, the first chunk's end, the finish
    EXPECT_DOUBLE_EQ(progress.front(), 0.0);
    // The first chunk covers 187 whole frames, 187 * 1280 = 239360 samples, so progress reads
    // 239360 / 240001 before jumping to 1.0.
    EXPECT_NEAR(progress[1], 239360 / 240001.0, 1e-9);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(AsrManagerTest, FilesAndBuffers) {
    testsupport::TemporaryFolder temporary;
    // TMPDIR points into a temporary folder so the streaming path's temporary files can be checked
    // for removal.
    testsupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    const auto samples = audioForCodes(codesWith(120, {{10, 5}, {60, 9}, {100, 7}}));
    const auto file = audiofixtures::writeWav(temporary / "words.wav", samples, 16000, 1);

    TdtDecoderState state(2);
    EXPECT_EQ(set.engine()->transcribe(file, state).text, "w5 w9 w7");
    // Above the streaming threshold the file goes through a temporary sample file, removed afterwards.
    ASRConfig streaming = ASRConfig::defaultConfig();
    // The file holds 120 * 1280 = 153600 samples, which is above this threshold, so it takes the
    // temporary-sample-file path.
    streaming.streamingThreshold = 100000;
    EXPECT_EQ(set.engine(streaming)->transcribe(file, state).text, "w5 w9 w7");
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("dorive-streaming-")) << entry.path();
    }

    const auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), 32000);
    buffer->setFrameLength(32000);
    // The buffer holds the first 32000 samples (25 frames), so only w5 at frame 10 is inside it.
    std::copy(samples.begin(), samples.begin() + 32000, buffer->floatChannel(0));
    EXPECT_EQ(set.engine()->transcribe(*buffer, state).text, "w5");
    EXPECT_THROW(set.engine()->transcribe(temporary / "missing.wav", state), std::exception);
}

TEST(AsrManagerVersionsTest, EachVersionDecodesWithItsBlankAndWidth) {
    // v2: a configuration whose blank is 8192 still decodes with 1024; 1024 has a piece that must never show.
    auto v2Script = tdttest::wordScript(wordCodes, 1024);
    auto v2Vocabulary = tdttest::wordVocabulary(wordCodes);
    v2Vocabulary[1024] = "\u2581BLANK";
    tdttest::TinySet v2(AsrModelVersion::v2, v2Script, v2Vocabulary);
    TdtDecoderState state(2);
    hubtest::LogCapture log;
    EXPECT_EQ(v2.engine()->transcribe(audioForCodes(codesWith(20, {{3, 5}, {9, 7}})), state, Language::german).text, "w5 w7");
    EXPECT_TRUE(log.has("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));

    // tdtCtc110m: no encoder model, the preprocessor emits 512-wide frames, one decoder layer.
    tdttest::TinySet fused(AsrModelVersion::tdtCtc110m, tdttest::wordScript(wordCodes, 1024), tdttest::wordVocabulary(wordCodes));
    const auto engine = fused.engine();
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_EQ(engine->decoderLayerCount(), 1);
    TdtDecoderState one(engine->decoderLayerCount());
    EXPECT_EQ(engine->transcribe(audioForCodes(codesWith(20, {{3, 9}})), one).text, "w9");

    // tdtJa decodes through the v3 loop with its own blank and ignores the hint.
    tdttest::TinySet ja(AsrModelVersion::tdtJa, tdttest::wordScript(wordCodes, 3072), tdttest::wordVocabulary(wordCodes));
    EXPECT_EQ(ja.engine()->transcribe(audioForCodes(codesWith(20, {{3, 11}})), state, Language::russian).text, "w11");
    EXPECT_TRUE(log.has("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                        "Japanese output is always kept."));
}

TEST(AsrManagerVersionsTest, V3PassesTheLanguageAndVocabulary) {
    testsupport::TdtJointScript script = tdttest::wordScript({5});
    // Two candidates come back for code 5: id 5 ("cat") at 1.0 and id 6 (Cyrillic) at 0.5. The
    // language hint picks among them, so english keeps "cat" and russian picks the Cyrillic word.
    script.topK = 2;
    script.on(5, {5, 0.9f, 1, {5, 6}, {1.0f, 0.5f}});
    script.on(5, 6, {blank, 1.0f, 1, {}, {}});
    tdttest::TinySet set(AsrModelVersion::v3, script, {{5, "\u2581cat"}, {6, "\u2581\u043a\u043e\u0442"}});
    TdtDecoderState state(2);
    const auto samples = audioForCodes(codesWith(12, {{3, 5}}));
    EXPECT_EQ(set.engine()->transcribe(samples, state, Language::english).text, "cat");
    TdtDecoderState other(2);
    EXPECT_EQ(set.engine()->transcribe(samples, other, Language::russian).text, "\u043a\u043e\u0442");
}

TEST(AsrManagerPipelineTest, WatchedWindowsMarkTheirStagesAndCountModelCalls) {
    tdttest::TinySet set(AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes));
    TdtDecoderState state(2);
    hubtest::LogCapture log;
    EXPECT_EQ(set.engine()->transcribe(audioForCodes(codesWith(20, {{3, 5}, {9, 7}})), state).text, "w5 w7");

    // Each stage is one closed interval, in pipeline order.
    std::vector<std::string> marks, windows;
    // Stage marks are cut at " [" so that only the stage names are compared.
    for (const auto& line : log.lines()) {
        if (line.starts_with("begin ") || line.starts_with("end ")) marks.push_back(line.substr(0, line.find(" [")));
        if (line.starts_with("Decoded window: ")) windows.push_back(line);
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"begin Preprocessor", "end Preprocessor", "begin Encoder", "end Encoder",
                                               "begin Decoding", "end Decoding"}));
    // The predictor runs for the start symbol and once per word; the joint at least once for each of the 20 frames.
    ASSERT_EQ(windows.size(), 1u);
    int decoderCalls = 0, jointCalls = 0;
    ASSERT_EQ(std::sscanf(windows[0].c_str(), "Decoded window: %d decoder calls, %d joint calls", &decoderCalls, &jointCalls), 2);
    // The predictor runs three times: once for the start symbol and once for each of the two
    // words.
    EXPECT_EQ(decoderCalls, 3);
    EXPECT_GE(jointCalls, 20);
}

TEST(AsrManagerPipelineTest, EncoderInputsAndMalformedOutputs) {
    // An encoder that reads the sample length gets it from the preprocessor's own input.
    testsupport::TinyTdtOptions lengthOptions;
    // With this option the encoder reads the audio length, which comes from the preprocessor's own
    // input.
    lengthOptions.encoderReadsAudioLength = true;
    tdttest::TinySet lengthSet(AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes), lengthOptions);
    TdtDecoderState state(2);
    const auto samples = audioForCodes(codesWith(12, {{3, 7}}));
    EXPECT_EQ(lengthSet.engine()->transcribe(samples, state).text, "w7");

    // The [1, T, H] layout decodes alike.
    testsupport::TinyTdtOptions timeMajor;
    timeMajor.encoderTimeMajor = true;
    timeMajor.projectionTimeMajor = true;
    tdttest::TinySet timeMajorSet(AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes), timeMajor);
    TdtDecoderState fresh(2);  // the first state ends on w7, which would now read as a repeat
    EXPECT_EQ(timeMajorSet.engine()->transcribe(samples, fresh).text, "w7");

    // Float16 frames are refused; the pooled sample array is back in the pool all the same.
    testsupport::TinyTdtOptions halfOptions;
    halfOptions.float16Encoder = true;
    tdttest::TinySet halfSet(AsrModelVersion::v3, tdttest::wordScript(wordCodes), tdttest::wordVocabulary(wordCodes), halfOptions);
    const auto engine = halfSet.engine();
    // The count of pooled [1, 240000] float32 arrays is taken before the failing run and must be
    // the same after it.
    const auto pooled = sharedMLArrayCache().pooledCount({1, 240000}, platform::ml::MLMultiArrayDataType::float32);
    try {
        engine->transcribe(samples, state);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: Unsupported encoder output type: Float16");
    }
    EXPECT_EQ(sharedMLArrayCache().pooledCount({1, 240000}, platform::ml::MLMultiArrayDataType::float32), pooled);

    // An encoder input that neither provider has is named.
    try {
        const auto nothing = std::make_shared<platform::ml::MLDictionaryFeatureProvider>(
            std::map<std::string, platform::ml::MLFeatureValue>{});
        // Both providers are empty, so the error message lists no available or fallback inputs.
        AsrManager::prepareEncoderInput(*lengthSet.models.encoder, nothing, nothing);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Missing required encoder input: audio_length. Available inputs: , fallback inputs: ");
    }
}

}  // namespace
