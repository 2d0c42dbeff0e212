// The multilingual Nemotron engine over tiny scripted variant folders: every decoder arrangement, the stateful
// and the explicit-cache encoder, the prefetch on and off give the same tokens, times and language; shared
// models serve two engines at once; a failed chunk is decoded once on retry; packages compile once; variants
// come from a local hub.

#include "../../SentencePieceMark.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Platform/Files/Files.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyNemotronMultilingualModels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace dorive {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using Options = testsupport::TinyMultilingualOptions;
// Samples in one chunk of the tiny variants; every audio length below is built from it, so the
// tests hold whatever its value.
constexpr auto multilingualChunk = testsupport::multilingualChunkSamples;
using asrtest::mark;

// Ids 5 to 10 are word pieces, and those that start with the mark begin a new word; 20 to 22 are
// language tags and 32 is the blank. expectResult checks each timed token's text against this map.
const std::map<int, std::string> multilingualVocabulary{{5, mark + "\u043f\u0440\u0438"}, {6, "\u0432\u0435\u0442"},
                                                        {7, mark + "\u043c\u0438\u0440"}, {8, "!"},
                                                        {9, mark + "da"},                 {10, mark + "net"},
                                                        {20, "<en>"},                     {21, "<ru>"},
                                                        {22, "<de>"},                     {32, "<blank>"}};
// Prompt "auto": a Russian tag inside the second chunk; prompt "ru" (id 2): other words.
const std::vector<std::vector<std::vector<int>>> multilingualScript{
    {{5, 0}, {21, 6}, {0, 7}, {8, 0}}, {}, {{9, 0}, {0, 10}}};

// One expected outcome: the joined text, the id and start time of each timed token, and the
// language the engine detected.
struct ExpectedTranscript {
    std::string text;
    // Tag tokens never show up here; in the auto script, tag 21 at frame 2 sets the language but
    // has no timing entry.
    std::vector<std::pair<std::int64_t, double>> timings;  // id, start
    std::optional<std::string> language;
};
// Traced with two frames a chunk and 0.08 s a frame: token 5 at chunk 0 frame 0 is 0.0 s, token 6
// at chunk 1 frame 1 is frame 3 (0.24 s), token 7 at chunk 2 frame 1 is frame 5 (0.4 s). Tag 21
// gives "ru".
const ExpectedTranscript autoResult{"\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", {{5, 0.0}, {6, 0.24}, {7, 0.4}}, "ru"};

// The language is passed in separately because some callers read it from the engine and others
// from a field of their own.
void expectResult(const Manager::Finished& finished, const ExpectedTranscript& expected, const std::optional<std::string>& language) {
    EXPECT_EQ(finished.text, expected.text);
    ASSERT_EQ(finished.timings.size(), expected.timings.size());
    for (std::size_t i = 0; i < expected.timings.size(); ++i) {
        EXPECT_EQ(finished.timings[i].tokenId, expected.timings[i].first) << i;
        EXPECT_NEAR(finished.timings[i].startTime, expected.timings[i].second, 1e-9) << i;
        // Every token is expected to last exactly one encoder frame of 0.08 s.
        EXPECT_NEAR(finished.timings[i].endTime - finished.timings[i].startTime, 0.08, 1e-9);
        // at() throws on an id missing from the map, so a stray id fails the test instead of
        // comparing against an empty string.
        EXPECT_EQ(finished.timings[i].token, multilingualVocabulary.at(static_cast<int>(expected.timings[i].first)));
    }
    // std::optional equality also covers the case where both sides are empty, as with the "ru"
    // prompt that emits no tag.
    EXPECT_EQ(language, expected.language);
}

// 2.5 chunks in one call: two chunks at once (the first with the second ahead), the rest at finish.
Manager::Finished transcribeMultilingual(Manager& engine, const std::optional<std::string>& language = std::nullopt) {
    // Resetting first lets one engine be reused across rounds and threads without text or time
    // carrying over from the last call.
    engine.reset();
    // std::nullopt selects the auto prompt (script row set 0); "ru" selects prompt 2 and its
    // different words.
    engine.setLanguage(language);
    const std::vector<float> audio(static_cast<std::size_t>(multilingualChunk * 5 / 2), 0.1f);
    // A single call decodes both complete chunks, yet process is expected to return an empty
    // string; text only shows up through partials and finish.
    EXPECT_EQ(engine.process(std::span<const float>(audio)), "");
    // finish pads the half chunk left over and decodes it as chunk 2. The script's fourth row
    // (token 8) is never reached, so "!" is missing from the result.
    return engine.finishWithTokenTimings();
}

// Each test gets its own temporary home, and variant folders are written inside it.
class MultilingualEngineTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    // Distinct names let one test write several variants side by side without them overwriting
    // each other.
    fs::path variant(const Options& options, const std::string& name = "variant") {
        const fs::path folder = home / name;
        testsupport::writeMultilingualVariant(folder, multilingualScript, multilingualVocabulary, options);
        return folder;
    }
};

// One table covers every decoder arrangement, with and without encoder projection, Float16
// outputs, a stateful encoder, packages and speculative windows. Each case must give the same
// tokens, times and language and report the expected decode path.
TEST_F(MultilingualEngineTest, EveryArrangementDecodesTheSameScript) {
    using Path = Manager::DecodePath;
    struct Case {
        std::string name;
        Options options;
        Path path;
        std::vector<std::pair<std::string, std::string>> environment;
    };
    // Builds Options from the defaults and applies one lambda to them, so each case lists only the
    // fields it changes.
    const auto with = [](auto change) {
        Options options;
        change(options);
        return options;
    };
    const std::vector<Case> cases{
        {"bare", {}, Path::bare, {}},
        {"bare, no prefetch, fresh token arrays", {}, Path::bare,
         {{"DORIVE_DISABLE_TRIPLE_STAGE", "0"}, {"DORIVE_DISABLE_TOKEN_PREALLOC", ""}}},
        {"merged", with([](Options& o) { o.bare = false, o.merged = true; }), Path::merged, {}},
        {"argmax beside the others", with([](Options& o) { o.merged = o.argmax = true; }), Path::argmax, {}},
        {"no encoder projection", with([](Options& o) { o.bare = false, o.noEncoderProjection = o.encoderProjection = true; }),
         Path::noEncoderProjection, {}},
        {"no encoder projection, Float16",
         with([](Options& o) { o.bare = false, o.noEncoderProjection = o.encoderProjection = o.float16Projection = true; }),
         Path::noEncoderProjection, {}},
        {"no encoder projection falls back to bare", with([](Options& o) { o.noEncoderProjection = true; }), Path::bare, {}},
        {"stateful encoder", with([](Options& o) { o.stateful = true; }), Path::bare, {}},
        {"stateful encoder, merged", with([](Options& o) { o.stateful = true, o.bare = false, o.merged = true; }), Path::merged, {}},
        {"packages", with([](Options& o) { o.packages = true, o.merged = true, o.bare = false; }), Path::merged, {}},
        {"speculative windows, K 4", with([](Options& o) { o.batchedK = 4, o.encoderProjection = true; }), Path::bare, {}},
        {"speculative windows, K 8, Float16 scores",
         with([](Options& o) { o.batchedK = 8, o.encoderProjection = o.float16BatchedLogits = o.float16Projection = true; }),
         Path::bare, {}},
        {"speculative windows draining through the no-projection arrangement",
         with([](Options& o) { o.batchedK = 4, o.encoderProjection = o.noEncoderProjection = true; }), Path::noEncoderProjection, {}},
        {"speculative windows draining through argmax", with([](Options& o) { o.batchedK = 8, o.encoderProjection = o.argmax = true; }),
         Path::argmax, {}},
        {"speculative windows switched off", with([](Options& o) { o.batchedK = 4, o.encoderProjection = true; }), Path::bare,
         {{"DORIVE_ENABLE_SMART_SPECULATIVE", "No"}}},
    };
    // Inside each iteration, scoped environment variables are created before the engine loads and
    // destroyed after it is gone, so later cases never see them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // unique_ptr is used so each ScopedEnvironment keeps a stable address while the vector
        // grows, and is destroyed in one place at the end of the iteration.
        std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> environment;
        for (const auto& [name, value] : c.environment) environment.push_back(std::make_unique<testsupport::ScopedEnvironment>(name, value));
        // The case's index in the vector names its folder, which keeps every case's variant files
        // separate.
        const fs::path folder = variant(c.options, "variant-" + std::to_string(&c - cases.data()));
        Manager engine;
        engine.loadModels(folder);
        // The engine picks its path from the assets on disk and from whether the encoder projects.
        // For example, a variant with only the no-projection joint and no projecting encoder falls
        // back to Path::bare.
        EXPECT_EQ(engine.decodePath(c.options.encoderProjection), c.path);
        EXPECT_EQ(engine.encoderIsStateful(), c.options.stateful);
        // A second round after reset must match the first exactly, so no decoder, cache or counter
        // state may leak between utterances.
        for (int round = 0; round < 2; ++round) {  // a reset gives a fresh stream
            const auto finished = transcribeMultilingual(engine);
            expectResult(finished, autoResult, engine.detectedLanguage());
            // Three chunks are decoded per utterance: two complete ones plus the padded half.
            EXPECT_EQ(engine.lastDecodeStats().processedChunks, 3);
            // Four tokens: 5, tag 21, 6 and 7. The tag is counted even though it gets no timing.
            EXPECT_EQ(engine.lastDecodeStats().tokenCount, 4);
        }
        // The speculative counters add up across both rounds, because reset does not clear them.
        if (c.options.batchedK > 0) {
            EXPECT_EQ(engine.jointNoEncProjBatchedK(), c.options.batchedK);
            // Only the "switched off" case sets any environment among the batched cases, so an
            // empty list here means speculation is on.
            const bool speculative = c.environment.empty();
            // Per utterance: chunk 0 hits at frame 0, then a blank window of frame 1; chunk 1 hits at 0 and at 1;
            // chunk 2 hits at 1.
            EXPECT_EQ(engine.specWindowsTotal(), speculative ? 10 : 0);
            // Per utterance that is five windows with four hits. Over two rounds it is 10 windows,
            // 8 of them hits, and 2 windows that came out all blank.
            EXPECT_EQ(engine.specWindowsHitNonBlank(), speculative ? 8 : 0);
        }
    }
}

// Ten frames a chunk make the window size K matter: after a hit, a window starts again at the next
// frame, and a blank window jumps K frames ahead.
TEST_F(MultilingualEngineTest, SpeculativeWindowsSkipBlankRunsAndCountWindows) {
    // Ten frames a chunk: chunk 0 has one token at frame 5, chunk 1 tokens at its last two frames.
    const std::vector<std::vector<std::vector<int>>> tenFrames{{{0, 0, 0, 0, 0, 5, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 6, 7}}};
    struct Case {
        std::int64_t k;
        std::int64_t windows, allBlank;
    };
    // K 4: chunk 0 windows at 0, 4 (hit), 6; chunk 1 at 0, 4, 8 (hit), 9 (hit). K 8: chunk 0 at 0 (hit at 5),
    // 6; chunk 1 at 0, 8 (hit), 9 (hit).
    for (const auto& c : {Case{4, 7, 4}, Case{8, 5, 2}}) {
        // Traced with K 4: chunk 0 gives three windows, two of them blank; chunk 1 gives four
        // windows, two of them blank. That is 7 windows, 4 blank. With K 8 it is 2 + 3 = 5
        // windows, 2 blank.
        SCOPED_TRACE(c.k);
        Options options;
        // Overriding the frame count changes chunkSamples, so the audio below is sized from the
        // engine's config rather than from multilingualChunk.
        options.framesPerChunk = 10;
        options.encoderProjection = true;
        options.batchedK = c.k;
        // K is part of the folder name, so the two cases write separate variants.
        const fs::path folder = home / ("ten-" + std::to_string(c.k));
        testsupport::writeMultilingualVariant(folder, tenFrames, multilingualVocabulary, options);
        Manager engine;
        engine.loadModels(folder);
        engine.reset();
        const std::vector<float> audio(static_cast<std::size_t>(engine.config().chunkSamples() * 2), 0.1f);
        engine.process(std::span<const float>(audio));
        const auto finished = engine.finishWithTokenTimings();
        // Token 6 has no word mark and joins token 5; token 7 starts a new word after a space.
        EXPECT_EQ(finished.text, "\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440");
        ASSERT_EQ(finished.timings.size(), 3u);
        // Frame 5 of chunk 0 is 0.4 s.
        EXPECT_NEAR(finished.timings[0].startTime, 5 * 0.08, 1e-9);
        // Chunk 1 starts at frame 10, so its frames 8 and 9 are absolute frames 18 and 19.
        EXPECT_NEAR(finished.timings[1].startTime, 18 * 0.08, 1e-9);
        EXPECT_NEAR(finished.timings[2].startTime, 19 * 0.08, 1e-9);
        EXPECT_EQ(engine.specWindowsTotal(), c.windows);
        EXPECT_EQ(engine.specWindowsAllBlank(), c.allBlank);
        // Every window is either all blank or hits a non-blank token, so the two counts add up to
        // the total.
        EXPECT_EQ(engine.specWindowsHitNonBlank(), c.windows - c.allBlank);
    }
}

// The live script emits token 9 only in chunk 0. The loud chunk 2 therefore decodes blank and
// counts as one blank span, which is rescued by a second pass.
TEST_F(MultilingualEngineTest, ALoudSpanThatCameOutBlankIsDecodedAgainAndSplicedAtItsTime) {
    // Live: a word in chunk 0, then nothing. A fresh stream starts at row 0 again, so the second pass over the
    // loud chunk 2 finds the word of chunk 0.
    const std::vector<std::vector<std::vector<int>>> live{{{9, 0}, {0, 0}, {0, 0}, {0, 0}}};
    // The default Options here mean the bare decoder with two frames a chunk.
    testsupport::writeMultilingualVariant(home / "rescue", live, multilingualVocabulary, {});
    Manager engine;
    engine.loadModels(home / "rescue");
    engine.reset();
    std::vector<std::string> partials;
    engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // Loud, quiet, loud, quiet chunks (two windows each).
    std::vector<float> audio(static_cast<std::size_t>(multilingualChunk * 4), 0.0f);
    // Chunks 0 and 2 carry a level of 0.1; chunks 1 and 3 stay at zero.
    std::fill(audio.begin(), audio.begin() + multilingualChunk, 0.1f);
    std::fill(audio.begin() + 2 * multilingualChunk, audio.begin() + 3 * multilingualChunk, 0.1f);
    engine.process(std::span<const float>(audio));
    const auto finished = engine.finishWithTokenTimings();
    // The rescued word is spliced after the live one, giving two copies of token 9.
    EXPECT_EQ(finished.text, "da da");
    ASSERT_EQ(finished.timings.size(), 2u);
    EXPECT_NEAR(finished.timings[0].startTime, 0.0, 1e-9);
    // Chunk 2 starts at frame 4, so the rescued token is placed at 0.32 s.
    EXPECT_NEAR(finished.timings[1].startTime, 4 * 0.08, 1e-9);  // the span's first frame
    EXPECT_EQ(engine.detectedBlankSpanCount(), 1);
    EXPECT_EQ(engine.blankRescueCount(), 1);
    // The rescue updates the partial text as well: the second partial already contains the spliced
    // word.
    EXPECT_EQ(partials, (std::vector<std::string>{"da", "da da"}));
    // The live stream went on where it was: four chunks, eight frames.
    EXPECT_EQ(engine.lastDecodeStats().processedChunks, 4);
    // The rescue pass leaves the live frame count alone: four chunks of two frames give 8.
    EXPECT_EQ(engine.absoluteFrameBase(), 8);
}

// The ids checked here give the mapping from language to prompt: "ru" is 2 and "en-US" is 1 (so
// the region part does not change it), and setPromptId overrides it directly.
TEST_F(MultilingualEngineTest, LanguagePromptsSteerTheEncoderAndPartialsGrow) {
    Manager engine;
    engine.loadModels(variant({}));
    std::vector<std::string> partials;
    engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // With prompt 2 the script's third row set applies: token 9 at frame 0, token 10 at frame 3.
    const auto russian = transcribeMultilingual(engine, "ru");
    // The "ru" words carry no tag token, so nothing is detected even though "ru" was asked for.
    expectResult(russian, {"da net", {{9, 0.0}, {10, 0.24}}, std::nullopt}, engine.detectedLanguage());
    EXPECT_EQ(engine.promptId(), 2);
    EXPECT_EQ(partials, (std::vector<std::string>{"da", "da net"}));
    // Changing the language between streams changes the prompt id right away, without a reset.
    engine.setLanguage("en-US");
    EXPECT_EQ(engine.promptId(), 1);
    // An id that no language maps to is still accepted and stored as it is.
    engine.setPromptId(7);
    EXPECT_EQ(engine.promptId(), 7);
    EXPECT_EQ(engine.currentPromptIdValues(), 7);

    // The forced prefix feeds the tag through the decoder: the language is known before any audio.
    engine.setLanguage("ru");
    // The forced prefix only takes effect at reset, which feeds the tag of the language set at
    // that moment.
    engine.setForcedPrefix(true);
    engine.reset();
    EXPECT_EQ(engine.detectedLanguage(), "ru");
    // The stream seeded at reset keeps its language; this later setLanguage does not clear it.
    engine.setLanguage("xx");  // no such tag: nothing is seeded
    EXPECT_EQ(engine.finishWithTokenTimings().text, "");
    // Finish with no audio decodes nothing but still reports the language seeded at reset.
    EXPECT_EQ(engine.lastDecodeStats().detectedLanguage, "ru");
}

TEST_F(MultilingualEngineTest, StreamingInterfaceBuffersAndFinishDecodesEveryBufferedChunk) {
    Manager engine;
    // Before loadModels, even an empty span is refused with ASRError instead of being buffered.
    EXPECT_THROW(engine.process(std::span<const float>()), ASRError);  // no models
    engine.loadModels(variant({}));
    engine.reset();
    const std::vector<float> half(static_cast<std::size_t>(multilingualChunk / 2), 0.1f);
    // Half a chunk only buffers; decoding waits until a full chunk of samples is there.
    engine.process(std::span<const float>(half));
    EXPECT_EQ(engine.processedChunks(), 0);
    engine.process(std::span<const float>(half));
    // The second half completes chunk 0, and it is decoded within this call.
    EXPECT_EQ(engine.processedChunks(), 1);
    // Chunk 0 of the auto script gives only token 5.
    EXPECT_EQ(engine.getPartialTranscript(), "\u043f\u0440\u0438");

    // Audio appended without processing: finish decodes both complete chunks, then the padded rest.
    const std::vector<float> more(static_cast<std::size_t>(multilingualChunk * 2 + 10), 0.1f);
    // appendAudio takes a 16 kHz mono float PCM buffer. Its frame length must be set, since that
    // length decides how many samples are appended.
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), static_cast<std::uint32_t>(more.size()));
    std::copy(more.begin(), more.end(), buffer->floatChannel(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(more.size()));
    engine.appendAudio(*buffer);
    const auto finished = engine.finishWithTokenTimings();
    // Two complete chunks plus 10 samples: finish decodes chunks 1 and 2, then pads the rest into
    // chunk 3, which gives "!" with no space.
    EXPECT_EQ(finished.text, autoResult.text + "!");
    EXPECT_EQ(engine.lastDecodeStats().processedChunks, 4);
    // finish hands the timings over and leaves the engine's own list empty.
    EXPECT_TRUE(engine.getTokenTimings().empty());
    EXPECT_EQ(engine.finish(), "");  // nothing left

    // Without a reset the times go on from the earlier audio.
    const std::vector<float> one(static_cast<std::size_t>(multilingualChunk), 0.1f);
    engine.process(std::span<const float>(one));
    // Four decoded chunks of two frames, plus this one, give 10. Without a reset the frame count
    // keeps growing.
    EXPECT_EQ(engine.absoluteFrameBase(), 10);
    engine.cleanup();
    // cleanup unloads the models, so the engine refuses audio again just as it did before loading.
    EXPECT_THROW(engine.process(std::span<const float>(one)), ASRError);
}

// The partial callback throws while chunk 0 is being decoded. Everything that chunk changed must
// be undone so that its audio is decoded exactly once later.
TEST_F(MultilingualEngineTest, AFailedChunkIsRolledBackAndDecodedOnceOnRetry) {
    for (const bool stateful : {false, true}) {
        SCOPED_TRACE(stateful);
        Options options;
        options.stateful = stateful;
        Manager engine;
        engine.loadModels(variant(options, stateful ? "stateful" : "explicit"));
        engine.reset();
        bool fail = true;
        // Turning `fail` off later lets the same callback succeed on the retry.
        engine.setPartialCallback([&](const std::string&) {
            if (fail) throw std::runtime_error("listener failed");
        });
        const std::vector<float> audio(static_cast<std::size_t>(multilingualChunk * 5 / 2), 0.1f);
        // The listener's exception comes out of process unchanged; it is not wrapped in ASRError.
        EXPECT_THROW(engine.process(std::span<const float>(audio)), std::runtime_error);
        // Chunk count, frame count and timings all stay at their values from before the failed
        // chunk.
        EXPECT_EQ(engine.processedChunks(), 0);
        EXPECT_EQ(engine.absoluteFrameBase(), 0);
        EXPECT_TRUE(engine.getTokenTimings().empty());
        fail = false;
        if (stateful) {
            // The model state moved on in place: the engine refuses until it is reset.
            EXPECT_THROW(engine.finishWithTokenTimings(), ASRError);
            engine.reset();
            engine.process(std::span<const float>(audio));
        }
        // For the explicit-cache encoder this decodes the audio that was kept back. For the
        // stateful one it finishes the stream that was decoded again after the reset.
        const auto finished = engine.finishWithTokenTimings();
        expectResult(finished, autoResult, engine.detectedLanguage());
    }
}

// Two engines share one set of preloaded models and decode at the same time on two threads with
// different prompts. Each must get its own words.
TEST_F(MultilingualEngineTest, TwoEnginesOnOnePreloadStayIndependent) {
    const auto shared = Manager::preloadShared(variant({}));
    // The default variant is the bare pair: a separate decoder and joint, with no fused
    // decoder-joint.
    EXPECT_TRUE(shared.decoder && shared.joint && !shared.decoderJoint);
    Manager first, second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    std::vector<Manager::Finished> a, b;
    // The lambda captures b by reference, and join below must come before b is read.
    std::thread other([&] {
        for (int i = 0; i < 4; ++i) b.push_back(transcribeMultilingual(second, "ru"));
    });
    for (int i = 0; i < 4; ++i) a.push_back(transcribeMultilingual(first));
    other.join();
    // Every auto result has to include the detected language "ru", so the other thread's stream
    // must not change it.
    for (const auto& finished : a) expectResult(finished, autoResult, "ru");
    // Every "ru" result must keep the prompt-2 words, with no auto-script token mixed in.
    for (const auto& finished : b) EXPECT_EQ(finished.text, "da net");
}

// Preloading picks the fused models from the files present and refuses folders it cannot decode,
// using messages the test looks for as substrings.
TEST_F(MultilingualEngineTest, PreloadChecksTheAssets) {
    struct Case {
        std::string name;
        Options options;
        std::optional<std::string> error;
    };
    const auto with = [](auto change) {
        Options options;
        change(options);
        return options;
    };
    // With argmax, merged and no-projection all present, only the argmax model is kept, and the
    // other two fused models stay empty.
    const std::vector<Case> cases{
        {"fused only", with([](Options& o) { o.bare = false, o.merged = true; }), std::nullopt},
        {"all three fused: argmax wins", with([](Options& o) { o.argmax = o.merged = o.noEncoderProjection = true; }), std::nullopt},
        {"nothing to decode with", with([](Options& o) { o.bare = false; }), "No decode path in "},
        {"batched joint without the bare pair", with([](Options& o) { o.bare = false, o.merged = true, o.batchedK = 4; }),
         "Smart-spec asset joint_noencproj_batched present"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = variant(c.options, "preload-" + std::to_string(&c - cases.data()));
        // Cases with no expected error check which fused model pointers preloading filled in.
        if (!c.error) {
            const auto shared = Manager::preloadShared(folder);
            EXPECT_EQ(shared.decoderJointArgmax != nullptr, c.options.argmax);
            EXPECT_EQ(shared.decoderJoint != nullptr, c.options.merged && !c.options.argmax);
            EXPECT_FALSE(shared.decoderJointNoEncProj && shared.decoderJointArgmax);
            continue;
        }
        // Any other exception type ends the test with an error, since only ASRError is caught.
        try {
            Manager::preloadShared(folder);
            ADD_FAILURE() << "preloaded";
        } catch (const ASRError& error) {
            EXPECT_NE(error.localizedDescription().find(*c.error), std::string::npos) << error.localizedDescription();
        }
    }
    // Metadata that leaves the window no room for the chunk, or ids beyond 32 bits, is refused at load.
    const fs::path folder = variant({}, "bad-metadata");
    // Each string replaces metadata.json completely. A window of 4 mel frames has no room left for
    // a chunk, and 5000000000 does not fit in 32 bits.
    for (const std::string metadata : {R"({"total_mel_frames": 4})", R"({"blank_idx": 5000000000})"}) {
        std::ofstream(folder / "metadata.json", std::ios::trunc) << metadata;
        EXPECT_THROW(Manager::preloadShared(folder), ASRError) << metadata;
        Manager engine;
        EXPECT_THROW(engine.loadModels(folder), ASRError) << metadata;
    }
    // With no metadata at all, loading fails as well.
    fs::remove(folder / "metadata.json");
    Manager engine;
    EXPECT_THROW(engine.loadModels(folder), ASRError);
}

// Asked for the speculative stage by the environment, a variant without the batched joint says why it decodes
// frame by frame; the warning reaches standard error.
TEST_F(MultilingualEngineTest, AMissingBatchedJointIsAWarningWhenTheStageIsAskedFor) {
    // The default Options have no batched joint, so asking for the stage can only produce the
    // warning.
    const fs::path folder = variant(Options{}, "no-batched-joint");
    // "yes" switches the stage on here, while "No" switches it off in the arrangement table.
    const testsupport::ScopedEnvironment asked("DORIVE_ENABLE_SMART_SPECULATIVE", "yes");
    testsupport::StandardErrorCapture standardError;
    Manager engine;
    engine.loadModels(folder);
    // The whole line is matched, with the log prefix, the missing file name and the trailing
    // newline.
    EXPECT_NE(standardError.text().find("[WARN] [Dorive.NemotronMultilingualStreaming] Smart-spec: assets missing "
                                        "(joint_noencproj_batched.mlpackage); falling back to legacy inner loop\n"),
              std::string::npos)
        << standardError.text();
}

// TMPDIR is moved to a tmpfs, so the compiler writes its temporary bundles there. Each compiled
// .mlmodelc is then placed next to its .mlpackage in the variant folder, and a later load uses
// them without the packages.
TEST_F(MultilingualEngineTest, PackagesCompileOnceIntoTheFolderAcrossFileSystems) {
    const fs::path shm("/dev/shm");
    // The test is skipped where /dev/shm is not a directory.
    if (!fs::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
    // A unique directory keeps parallel runs apart; it is removed at the end of the test.
    const fs::path temporary = platform::files::makeUniqueDirectory("quendel-multilingual-", shm);
    testsupport::ScopedEnvironment tmp("TMPDIR", temporary.string());
    Options options;
    options.packages = true;
    const fs::path folder = variant(options);
    {
        Manager engine;
        engine.loadModels(folder);
        const auto finished = transcribeMultilingual(engine);
        expectResult(finished, autoResult, engine.detectedLanguage());

        // A folder that cannot take the compiled bundle (here its name is longer than a file name may be) still
        // loads: a warning, then the compiler's temporary bundle.
        hubtest::LogCapture log;
        // 300 characters is longer than a file name may be, so the bundle cannot be stored under
        // that name.
        const std::string unplaceable(300, 'e');
        // The returned path falls back to the compiler's temporary bundle under TMPDIR, and it
        // still holds the compiled data.
        const fs::path fallback = engine.locateModelBundle(folder, unplaceable + ".mlmodelc", "encoder.mlpackage");
        EXPECT_TRUE(fallback.string().starts_with(temporary.string())) << fallback;
        EXPECT_TRUE(fs::exists(fallback / "coremldata.bin"));
        // Asking for this name compiles encoder.mlpackage once, and the log records that compile
        // exactly once.
        EXPECT_EQ(log.count("Compiling encoder.mlpackage to .mlmodelc (first run only)..."), 1u);
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) warnings += line.starts_with("Could not cache compiled model next to .mlpackage (") && line.ends_with("); using temp path.");
        EXPECT_EQ(warnings, 1u);
    }
    // After the first engine is gone, all three compiled bundles must be in the folder.
    for (const std::string name : {"encoder", "decoder", "joint"}) {
        EXPECT_TRUE(fs::exists(folder / (name + ".mlmodelc" ) / "coremldata.bin")) << name;
        fs::remove_all(folder / (name + ".mlpackage"));  // a later load must not need them
    }
    // This second load can only succeed from the cached .mlmodelc bundles.
    Manager engine;
    engine.loadModels(folder);
    const auto finished = transcribeMultilingual(engine);
    expectResult(finished, autoResult, engine.detectedLanguage());
    fs::remove_all(temporary);
}

// The variable overrides the compute units only when its value names a known choice. Matching
// ignores case ("CPU_AND_GPU"), but spaces are not trimmed (" cpu"), and unknown, empty or missing
// values keep the base setting.
TEST(NemotronMultilingualOverrides, ComputeUnitsComeFromTheEnvironment) {
    const AppLogger logger("NemotronMultilingualStreaming");
    platform::ml::MLModelConfiguration base;
    base.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    // "GPU" alone is not accepted; only "cpu", "CPU_AND_GPU" and "all" change the units here.
    const std::vector<std::pair<std::optional<std::string>, platform::ml::MLComputeUnits>> cases{
        {std::nullopt, base.computeUnits}, {"cpu", platform::ml::MLComputeUnits::cpuOnly},
        {"CPU_AND_GPU", platform::ml::MLComputeUnits::cpuAndGPU}, {"all", platform::ml::MLComputeUnits::all},
        {"GPU", base.computeUnits}, {"", base.computeUnits}, {" cpu", base.computeUnits}};
    for (const auto& [value, units] : cases) {
        std::optional<testsupport::ScopedEnvironment> variable;
        if (value) variable.emplace("DORIVE_DECODER_CU", *value);
        const auto chosen = Manager::computeUnitOverride("DORIVE_DECODER_CU", base, logger);
        EXPECT_EQ(chosen.computeUnits, units) << value.value_or("-");
        // A value that keeps the base units does not count as an override.
        const bool overridden = value && units != base.computeUnits;
        // An override turns off low-precision GPU accumulation; in every other case the base's
        // true value is kept.
        EXPECT_EQ(chosen.allowLowPrecisionAccumulationOnGPU, !overridden) << value.value_or("-");
    }
}

// Prediction options back only the fixed-shape outputs of decoder_joint. In the tiny merged
// variant that is just "logits"; its other outputs get no backing.
TEST_F(MultilingualEngineTest, OptionsBackEveryFixedOutputButTheLoopBacks) {
    Options options;
    options.merged = true;
    const fs::path folder = variant(options);
    // Loaded straight from the compiled bundle that writeMultilingualVariant puts in the folder.
    const auto decoderJoint = platform::ml::MLModel::load(folder / "decoder_joint.mlmodelc");
    const auto made = Manager::makePredictionOptions(decoderJoint.get());
    ASSERT_TRUE(made);
    std::vector<std::string> names;
    for (const auto& [name, array] : made->outputBackings) names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"logits"});
    // With no model there are no options, and the result tests false.
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
}

// ---- the hub ----

class MultilingualHubTest : public MultilingualEngineTest {
protected:
    // The fields are built in declaration order: data home and HOME point into the test's folder,
    // and the server starts before its URL is put in REGISTRY_URL.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::HttpTestServer server;
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
    // The served tree holds the multilingual variant for the 2240 ms chunk, laid out below the
    // repository root.
    fs::path served = home / "served" / "multilingual" / "2240ms";

    // The served variant is the bare one, with a decoder.mlpackage moved in from a packages
    // variant, so the download has a package it must skip.
    void SetUp() override {
        testsupport::writeMultilingualVariant(served, multilingualScript, multilingualVocabulary, {});
        Options packages;
        packages.packages = true;
        testsupport::writeMultilingualVariant(home / "packages", multilingualScript, multilingualVocabulary, packages);
        fs::rename(home / "packages" / "decoder.mlpackage", served / "decoder.mlpackage");
        // The repository name is the one the engine asks the local server for.
        server.serveHubRepository("Vornhall/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", home / "served");
    }
    // Offline mode is turned off again after each test, so a failing test cannot leave it on for
    // the next one.
    void TearDown() override { HFClient::setOfflineMode(false); }
    std::size_t fileRequests() const { return hubtest::fileRequests(server); }
};

// The first download fetches the files, and a later call for another language uses the same folder
// without any new request. Missing and corrupt files are fetched again when online.
TEST_F(MultilingualHubTest, DownloadsOnceSkipsPackagesAndRepairsTheVocabulary) {
    const fs::path base = home / "models";
    // The folder under base is built from the model family, the variant and the chunk length in
    // milliseconds.
    const fs::path folder = Manager::downloadVariant("auto", 2240, base);
    EXPECT_EQ(folder, base / "nemotron-multilingual" / "multilingual" / "2240ms");
    EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc" / "coremldata.bin"));
    // The .mlpackage is not downloaded; only the compiled bundles are.
    EXPECT_FALSE(fs::exists(folder / "decoder.mlpackage"));
    const auto fetched = fileRequests();
    EXPECT_GT(fetched, 0u);
    // "ru" resolves to the same multilingual folder, and the request count proves nothing was
    // fetched.
    EXPECT_EQ(Manager::downloadVariant("ru", 2240, base), folder);
    EXPECT_EQ(fileRequests(), fetched);  // cached

    // An interrupted download (metadata only so far) is completed.
    fs::remove(folder / "tokenizer.json");
    Manager::downloadVariant("auto", 2240, base);
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));

    // A stray "<blank>" entry: the vocabulary is fetched again; offline the cached copy stays in use.
    const std::string good = platform::files::readText(folder / "tokenizer.json");
    // Id 5 holds "<blank>" as well as the real blank at 32, and that extra entry is what counts as
    // corrupt.
    const std::string corrupt = R"({"5": "<blank>", "32": "<blank>", "6": "x"})";
    std::ofstream(folder / "tokenizer.json", std::ios::trunc) << corrupt;
    EXPECT_TRUE(Manager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json"));
    HFClient::setOfflineMode(true);
    // Offline, the corrupt file is kept instead of being deleted with no way to replace it.
    Manager::downloadVariant("auto", 2240, base);
    EXPECT_EQ(platform::files::readText(folder / "tokenizer.json"), corrupt);
    HFClient::setOfflineMode(false);
    // Online, the vocabulary is fetched again and the corrupt copy is not left behind as
    // tokenizer.json.corrupt.
    Manager::downloadVariant("auto", 2240, base);
    EXPECT_EQ(platform::files::readText(folder / "tokenizer.json"), good);
    EXPECT_FALSE(fs::exists(folder / "tokenizer.json.corrupt"));

    // Downloading and preloading in one call gives shared models that decode the auto script like
    // a local variant.
    const auto shared = Manager::downloadAndPreloadShared("auto", 2240, base);
    Manager engine;
    engine.loadFromShared(shared);
    const auto finished = transcribeMultilingual(engine);
    expectResult(finished, autoResult, engine.detectedLanguage());

    // Offline, asking for "de" ends in a DownloadError of kind networkDisabled instead of a
    // result.
    HFClient::setOfflineMode(true);
    try {
        Manager::downloadVariant("de", 2240, base);
        ADD_FAILURE() << "downloaded offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
}

// vocab_size 32 makes id 32 the one place "<blank>" belongs. Only a numeric key other than 32
// holding "<blank>" counts as corrupt.
TEST(NemotronMultilingualVocabulary, OnlyAStrayBlankMakesTheVocabularyCorrupt) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder / "metadata.json") << R"({"vocab_size": 32})";
    // "+7" still counts as a numeric id. "x" is not numeric and is ignored. A file with a
    // non-string value, or text that does not parse, is reported as not corrupt, even with
    // "<blank>" at 7.
    const std::vector<std::pair<std::string, bool>> cases{{R"({"32": "<blank>", "1": "a"})", false},
                                                          {R"({"+7": "<blank>", "32": "<blank>"})", true},
                                                          {R"({"x": "<blank>"})", false},
                                                          {R"({"7": "<blank>", "8": 5})", false},
                                                          {"[", false}};
    // Each case overwrites the tokenizer with trunc, so no earlier case's entries remain.
    for (const auto& [text, corrupt] : cases) {
        std::ofstream(folder / "tokenizer.json", std::ios::trunc) << text;
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json"), corrupt) << text;
    }
}

// loadModels runs the warm-up once and logs it. The stream afterwards must decode as if it were
// fresh, and engines attached to a preload do not warm up again.
TEST_F(MultilingualEngineTest, WarmUpRunsOnLoadAndLeavesTheStreamAsTheResetMadeIt) {
    const auto with = [](auto change) {
        Options options;
        change(options);
        return options;
    };
    // A stateful encoder refuses the warm-up's explicit caches; the fused arg-max, the bare pair and the batched
    // joint all load together.
    for (const auto& options : {with([](Options& o) { o.stateful = true; }),
                                with([](Options& o) { o.argmax = true, o.batchedK = 4, o.encoderProjection = true; })}) {
        // In this loop only `stateful` tells the two option sets apart, so it serves as the trace
        // label and picks the folder name.
        SCOPED_TRACE(options.stateful);
        const fs::path folder = variant(options, options.stateful ? "warm-stateful" : "warm-all");
        Manager engine;
        {
            hubtest::LogCapture log;
            engine.loadModels(folder);
            EXPECT_EQ(log.count("Model warm-up complete"), 1u);
        }
        // Had the warm-up kept its encoder outputs, the first chunk would read the script's second row.
        const auto first = transcribeMultilingual(engine);
        expectResult(first, autoResult, engine.detectedLanguage());
        hubtest::LogCapture log;
        // An engine attached from preloadShared skips the warm-up, and its first utterance must
        // still match.
        Manager attached;
        attached.loadFromShared(Manager::preloadShared(folder));
        EXPECT_EQ(log.count("Model warm-up complete"), 0u);
        const auto attachedFirst = transcribeMultilingual(attached);
        expectResult(attachedFirst, autoResult, attached.detectedLanguage());
    }
}

// Run in a child process with the loudness gate set, since its settings are read once per process: five chunks
// loud, quiet, quiet, quiet, loud; writes the text, the token start times and the counters.
TEST(NemotronMultilingualGateChild, DecodesAroundQuietChunks) {
    // Without a result path from the parent, the test skips itself, so the normal run never
    // decodes with the gate unset.
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs in a child process";
    testsupport::TemporaryFolder home;
    // Three rows give tokens 5, 7 and 9 at frame 0 of the first three chunks the encoder actually
    // sees.
    testsupport::writeMultilingualVariant(home / "gate", {{{5, 0}, {7, 0}, {9, 0}}}, multilingualVocabulary, {});
    Manager engine;
    engine.loadModels(home / "gate");
    engine.reset();
    std::vector<float> audio;
    // RMS 0.1 is above the parent's 0.05 threshold and 0.001 is below it, so chunks 0 and 4 are
    // loud.
    for (const float level : {0.1f, 0.001f, 0.001f, 0.001f, 0.1f}) audio.insert(audio.end(), multilingualChunk, level);
    engine.process(std::span<const float>(audio));
    const auto finished = engine.finishWithTokenTimings();
    // The counters are written as JSON so that the parent can compare them after the child has
    // exited.
    nlohmann::json findings{{"text", finished.text},
                            {"skipped", engine.vadSkipCount()},
                            {"chunks", engine.chunkCount()},
                            {"decoded", engine.lastDecodeStats().processedChunks}};
    for (const auto& timing : finished.timings) findings["starts"].push_back(timing.startTime);
    std::ofstream(*result) << findings.dump();
}

// Traced with hangover 2: chunk 1 is decoded (row 1, token 7 at frame 2, 0.16 s), chunks 2 and 3
// are skipped, and chunk 4 reads row 2 at 0.64 s. With hangover 1, chunks 1 to 3 are skipped and
// chunk 4 reads row 1.
TEST(NemotronMultilingualGate, QuietChunksAreSkippedAfterTheHangoverAndStillCountInTime) {
    struct Case {
        std::string hangover;
        std::string text;
        std::int64_t skipped;
        std::vector<double> starts;
    };
    // The first quiet chunk is decoded while the hangover lasts (the encoder then reads the script's second
    // row); the skipped ones move the clock on, so the last word starts at chunk 4 (frame 8).
    const std::vector<Case> cases{
        {"2", "\u043f\u0440\u0438 \u043c\u0438\u0440 da", 2, {0.0, 0.16, 0.64}},
        {"1", "\u043f\u0440\u0438 \u043c\u0438\u0440", 3, {0.0, 0.64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hangover);
        // Blank rescue is turned off so the quiet chunks are never decoded a second time, which
        // would change the counts.
        const auto child = testsupport::runTestInChild("NemotronMultilingualGateChild.DecodesAroundQuietChunks",
                                                       {{"DORIVE_VAD_RMS_THRESHOLD", "0.05"},
                                                        {"DORIVE_VAD_HANGOVER_CHUNKS", c.hangover},
                                                        {"DORIVE_DISABLE_BLANK_RESCUE", "1"}});
        ASSERT_EQ(child.exitStatus, 0) << child.output;
        const auto findings = nlohmann::json::parse(child.result);
        EXPECT_EQ(findings["text"], c.text);
        EXPECT_EQ(findings["skipped"], c.skipped);
        EXPECT_EQ(findings["chunks"], 5);
        // Skipped chunks still count in chunkCount and in the clock, but are not counted as
        // decoded.
        EXPECT_EQ(findings["decoded"], 5 - c.skipped);
        ASSERT_EQ(findings["starts"].size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i) EXPECT_NEAR(findings["starts"][i].get<double>(), c.starts[i], 1e-9);
    }
}

}  // namespace
}  // namespace dorive
