// The pipeline object over the scripted bundles: construction and model life cycle, the sample-array entry
// points (single task, silence chunks, batches), and model download from a local hub.
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"
#include "Dozoduz/Core/Dozoduz.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "DozoduzTestSupport.hpp"
#include "PipelineFixture.hpp"
#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace dozoduz {
namespace {

namespace fs = std::filesystem;
using dozoduztest::expectWhisperError;
using dozoduztest::taggedAudio;
using ::testing::HasSubstr;

// A pipeline over the scripted bundles, loaded from their folder (the tokenizer lies beside them).
template <typename T = Dozoduz>
std::shared_ptr<T> loadedPipeline(const testsupport::TemporaryFolder& tokenizerCache, std::optional<bool> load = std::nullopt,
                                  std::optional<bool> prewarm = std::nullopt) {
    return Dozoduz::create<T>(DozoduzConfig({.modelFolder = dozoduztest::pipelineModels().folder.path().string(),
                                             .tokenizerFolder = tokenizerCache.path(),
                                             .computeOptions = ModelComputeOptions(MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly,
                                                                                   MLComputeUnits::cpuOnly),
                                             .verbose = false,
                                             .prewarm = prewarm,
                                             .load = load}));
}

struct StateLog {
    std::mutex mutex;
    std::vector<std::pair<std::optional<ModelState>, ModelState>> changes;
    void attach(Dozoduz& pipeline) {
        pipeline.setModelStateCallback([this](std::optional<ModelState> old, ModelState now) {
            std::lock_guard lock(mutex);
            changes.emplace_back(old, now);
        });
    }
};

// The pipeline is built with `load` left unset and a model folder given, so construction loads the
// models and then looks for the tokenizer in that folder before it tries any download.
TEST(PipelineLifeCycle, ConstructionLoadsFromTheFolderAndFindsTheTokenizerBesideTheModels) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache);  // load absent with a folder given: loaded
    EXPECT_EQ(pipeline->modelState(), ModelState::loaded);
    // The variant is worked out from the loaded decoder's logit count and the encoder width, not
    // from the folder's name.
    EXPECT_EQ(pipeline->modelVariant(), ModelVariant::tiny);  // 51865 logits, width 384
    ASSERT_TRUE(pipeline->tokenizer());
    // The decoder holds the same tokenizer pointer as the pipeline, which is why clearing the
    // pipeline's tokenizer below also clears the decoder's.
    EXPECT_EQ(pipeline->textDecoder()->tokenizer(), pipeline->tokenizer());
    EXPECT_TRUE(pipeline->textDecoder()->isModelMultilingual());
    // Both timings are positive because loading happened inside `create`, before any explicit
    // call.
    EXPECT_GT(pipeline->currentTimings().modelLoading, 0);
    EXPECT_GT(pipeline->currentTimings().tokenizerLoadTime, 0);
    // The cache was only offered as the tokenizer folder; it stays empty because the tokenizer was
    // found beside the models.
    EXPECT_TRUE(fs::is_empty(cache.path()));  // nothing downloaded

    pipeline->setTokenizer(nullptr);
    EXPECT_EQ(pipeline->textDecoder()->tokenizer(), nullptr);

    // With `load` false and a folder given, the folder is still recorded, but nothing is loaded.
    auto unloaded = loadedPipeline(cache, false);
    EXPECT_EQ(unloaded->modelState(), ModelState::unloaded);
    EXPECT_EQ(unloaded->modelFolder(), dozoduztest::pipelineModels().folder.path());

    // No folder and no download: setup leaves the folder unset and a load names it.
    auto empty = Dozoduz::create(DozoduzConfig({.downloadBase = cache.path(), .verbose = false, .download = false}));
    // No tokenizer folder was given, so it falls back to the download base.
    EXPECT_EQ(empty->tokenizerFolder(), cache.path());
    StateLog states;
    states.attach(*empty);
    // The missing folder is found only once `loadModels` runs, not at construction, because
    // `download` is false and no folder exists to check.
    expectWhisperError([&] { empty->loadModels(); }, WhisperError::Kind::modelsUnavailable, "Model folder is not set.");
    // The state moves to loading before the folder check and is not rolled back when the check
    // throws, so after a failed load the state reads loading, not unloaded.
    EXPECT_EQ(empty->modelState(), ModelState::loading);
}

TEST(PipelineLifeCycle, PrewarmThenLoadThenUnloadReportEveryState) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache, false);
    StateLog states;
    states.attach(*pipeline);
    // A prewarm moves through prewarming to prewarmed and holds no model afterwards, as the next
    // checks show.
    pipeline->prewarmModels();
    // The cast exposes `model()`; the ASSERT stops the test before a null dereference if the
    // encoder has another type.
    auto* encoder = dynamic_cast<WhisperMLModel*>(pipeline->audioEncoder().get());
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->model(), nullptr);  // a prewarm keeps nothing
    EXPECT_EQ(pipeline->tokenizer(), nullptr);
    // `loadModels` also loads the tokenizer, which the prewarm left null.
    pipeline->loadModels();
    EXPECT_NE(encoder->model(), nullptr);
    pipeline->unloadModels();
    EXPECT_EQ(encoder->model(), nullptr);
    using S = ModelState;
    // Six transitions in call order, each old state equal to the previous new one; the first old
    // state is unloaded because the pipeline was built with `load` false.
    EXPECT_EQ(states.changes, (std::vector<std::pair<std::optional<S>, S>>{{S::unloaded, S::prewarming},
                                                                          {S::prewarming, S::prewarmed},
                                                                          {S::prewarmed, S::loading},
                                                                          {S::loading, S::loaded},
                                                                          {S::loaded, S::unloading},
                                                                          {S::unloading, S::unloaded}}));
    const auto timings = pipeline->currentTimings();
    EXPECT_GT(timings.encoderSpecializationTime, 0);
    EXPECT_GT(timings.decoderSpecializationTime, 0);
    EXPECT_GT(timings.prewarmLoadTime, 0);
    // Model loading is at least the prewarm time, so the prewarm is counted inside the load total
    // rather than beside it.
    EXPECT_GE(timings.modelLoading, timings.prewarmLoadTime);
    EXPECT_NE(pipeline->tokenizer(), nullptr);  // unloading keeps the tokenizer

    // `clearState` resets the timings to a fresh record: `inputAudioSeconds` returns to its fresh
    // value of 0.001, not zero, and the load times return to 0.
    pipeline->clearState();
    EXPECT_EQ(pipeline->currentTimings().inputAudioSeconds, 0.001);
    EXPECT_EQ(pipeline->currentTimings().modelLoading, 0);
}

TEST(PipelineLifeCycle, AMissingModelIsNamedBeforeAnythingLoads) {
    testsupport::TemporaryFolder cache;
    testsupport::TemporaryFolder partial;
    // The mel model only as a package, the decoder compiled, no encoder at all.
    const auto source = dozoduztest::pipelineModels().folder.path();
    // The mel model is laid out only as a package holding the compiled model's file, the decoder
    // is copied compiled, and no encoder exists.
    fs::create_directories(partial / "MelSpectrogram.mlpackage/Data/com.apple.CoreML");
    fs::copy_file(source / "MelSpectrogram.mlmodelc/model.onnx",
                  partial / "MelSpectrogram.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    fs::copy(source / "TextDecoder.mlmodelc", partial / "TextDecoder.mlmodelc", fs::copy_options::recursive);
    auto pipeline = Dozoduz::create(DozoduzConfig({.modelFolder = partial.path().string(), .tokenizerFolder = cache.path(),
                                                   .verbose = false, .load = false}));
    // The missing encoder is reported under its compiled `.mlmodelc` name when neither form
    // exists.
    expectWhisperError([&] { pipeline->loadModels(); }, WhisperError::Kind::modelsUnavailable,
                       "Model file not found at " + (partial / "AudioEncoder.mlmodelc").string());
    auto* decoder = dynamic_cast<WhisperMLModel*>(pipeline->textDecoder().get());
    // Every model file is checked before any model loads, so one missing file leaves even the
    // present decoder unloaded.
    EXPECT_EQ(decoder->model(), nullptr);
}

TEST(PipelineTranscription, OneArrayIsOneTaskAndAnOffsetMovesOnlyTheCallbacks) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache);
    // 720000 samples are 45 s at 16 kHz, with a tag at the start and one at sample 440000 (27.5
    // s).
    const auto audio = taggedAudio(720000, {{0, dozoduztest::twoSegmentsTag}, {440000, dozoduztest::howAreTag}});

    std::vector<TranscriptionSegment> seen;
    // The 48000 passed here is a seek offset in samples, 3 s at 16000 Hz; it shifts only what the
    // callback sees.
    const auto results = pipeline->transcribeAudioArray(audio, 48000, DecodingOptions(), nullptr,
                                                        [&](const std::vector<TranscriptionSegment>& segments) {
                                                            seen.insert(seen.end(), segments.begin(), segments.end());
                                                        });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->text(), "Hello world How are");
    // One array is one task, so the result carries no seek time.
    EXPECT_FALSE(results[0]->seekTime().has_value());
    const auto segments = results[0]->segments();
    ASSERT_EQ(seen.size(), segments.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Traced: a segment at seek 0 and start 0.0 reaches the callback as seek 48000 and start
        // 3.0, while the returned segment keeps its own values.
        EXPECT_EQ(seen[i].seek, segments[i].seek + 48000);
        EXPECT_FLOAT_EQ(seen[i].start, segments[i].start + 3.0f);
        EXPECT_FLOAT_EQ(seen[i].end, segments[i].end + 3.0f);
    }
    // The third returned segment sits exactly at the tag's sample, 440000, with no offset added.
    EXPECT_EQ(segments[2].seek, 440000);
    // The pipeline's progress was finished and has been replaced by a fresh one.
    EXPECT_EQ(pipeline->progress()->totalUnitCount(), 0);
}

TEST(PipelineTranscription, SilenceChunkingStartsAboveOneWindow) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache);
    // The VAD chunks run on up to two workers, so the discovery callback is guarded by a lock.
    std::mutex mutex;
    std::vector<TranscriptionSegment> discovered;
    pipeline->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        discovered.insert(discovered.end(), segments.begin(), segments.end());
    });
    const DecodingOptions vad({.concurrentWorkerCount = 2, .chunkingStrategy = ChunkingStrategy::vad});
    bool callerCallbackUsed = false;
    const auto callerCallback = [&](const std::vector<TranscriptionSegment>&) { callerCallbackUsed = true; };

    {
        dozoduztest::CapturedLog log;
        // 480000 samples is exactly one 30 s window at 16 kHz; this does not start chunking, so
        // there is no "VAD chunks" line, and the caller's callback gets the segments.
        const auto results =
            pipeline->transcribeAudioArray(taggedAudio(480000, {{0, dozoduztest::hiTag}}), vad, nullptr, callerCallback);
        ASSERT_EQ(results.size(), 1u);
        const auto lines = log.messages();
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const std::string& line) { return line.find("VAD chunks") != std::string::npos; }));
        EXPECT_TRUE(callerCallbackUsed);
    }

    callerCallbackUsed = false;
    discovered.clear();
    // Where the chunker cuts this audio, and a tag at each chunk start.
    const auto chunks = VADAudioChunker().chunkAll(taggedAudio(480001, {}), 480000, vad);
    ASSERT_GE(chunks.size(), 2u);
    std::map<std::int64_t, std::int64_t> tags{{0, dozoduztest::hiTag}, {chunks[1].seekOffsetIndex, dozoduztest::againTag}};
    dozoduztest::CapturedLog log;
    const auto results = pipeline->transcribeAudioArray(taggedAudio(480001, tags), vad, nullptr, callerCallback);
    // The chunk count is logged exactly once per call.
    EXPECT_EQ(log.count("Found " + std::to_string(chunks.size()) + " VAD chunks"), 1u);
    ASSERT_EQ(results.size(), chunks.size());
    // Once chunked, segments go only to the pipeline's discovery callback and never to the
    // caller's callback.
    EXPECT_FALSE(callerCallbackUsed);
    EXPECT_EQ(results[0]->text(), "Hi");
    EXPECT_EQ(results[1]->text(), "Again");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Each chunk's seek time is its start sample over 16000, so a chunk starting at 240000 has
        // a seek time of 15.0 s.
        const float start = static_cast<float>(chunks[i].seekOffsetIndex) / 16000.0f;
        EXPECT_EQ(results[i]->seekTime(), start);
        // Segment times are on the whole array's time line, so none of them starts before its
        // chunk does.
        for (const auto& segment : results[i]->segments()) EXPECT_GE(segment.start, start);
    }
    std::lock_guard lock(mutex);
    EXPECT_FALSE(discovered.empty());
    EXPECT_TRUE(std::any_of(discovered.begin(), discovered.end(),
                            [&](const TranscriptionSegment& s) { return s.seek == chunks[1].seekOffsetIndex; }));
}

TEST(PipelineTranscription, BatchesKeepInputOrderAndNumberProgressByArray) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache);
    const std::vector<std::int64_t> tags{dozoduztest::hiTag, dozoduztest::againTag, dozoduztest::worldTag,
                                         dozoduztest::howAreTag, dozoduztest::periodTag};
    std::vector<std::vector<float>> arrays;
    // Each of the five arrays holds 40000 samples (2.5 s) with one tag at its start.
    for (const auto tag : tags) arrays.push_back(taggedAudio(40000, {{0, tag}}));
    // The shared pointer, captured by value, keeps the lock and the set alive for progress calls
    // that may arrive after the batch returns; the polling loop below waits for those calls.
    auto ids = std::make_shared<std::pair<std::mutex, std::set<std::int64_t>>>();
    const auto outcomes = pipeline->transcribeWithResultsAudioArrays(
        arrays, DecodingOptions({.concurrentWorkerCount = 2}), [ids](const TranscriptionProgress& progress) -> std::optional<bool> {
            std::lock_guard lock(ids->first);
            ids->second.insert(progress.windowId);
            return std::nullopt;
        });
    ASSERT_EQ(outcomes.size(), 5u);
    const std::vector<std::string> expected{"Hi", "Again", "world", "How are", "."};
    // The outcomes follow the input order whatever order the two workers finish in.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].get().front()->text(), expected[i]);
    // The loop polls up to 500 times, 10 ms apart (about 5 s), until five distinct window ids have
    // been seen.
    for (int wait = 0; wait < 500; ++wait) {
        {
            std::lock_guard lock(ids->first);
            if (ids->second.size() == 5) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(ids->first);
        // Each array's window id is its index in the batch, 0 to 4.
        EXPECT_EQ(ids->second, (std::set<std::int64_t>{0, 1, 2, 3, 4}));
    }

    // Five arrays with two option sets give one outcome holding the error, rather than a throw
    // from the call itself.
    const auto unbalanced = pipeline->transcribeWithOptions(arrays, {DecodingOptions(), DecodingOptions()});
    ASSERT_EQ(unbalanced.size(), 1u);
    expectWhisperError([&] { unbalanced[0].get(); }, WhisperError::Kind::transcriptionFailed,
                       "The number of audio arrays and decoding options must be balanced.");
    // Five empty option slots balance the arrays, but two seek offsets for five arrays fail in the
    // same way.
    const auto offsets = pipeline->transcribeWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(5), {{0, 1}});
    expectWhisperError([&] { offsets.at(0).get(); }, WhisperError::Kind::transcriptionFailed,
                       "The number of audio arrays and seek offset indexes must be balanced.");
    // Empty input gives an empty result and no error.
    EXPECT_TRUE(pipeline->transcribeWithOptions({}, {}).empty());
    const auto optional = pipeline->transcribeAudioArrays({arrays[1]});
    ASSERT_EQ(optional.size(), 1u);
    EXPECT_EQ(optional[0]->front()->text(), "Again");
}

// A pipeline whose tokenizer never loads, and one whose every transcription fails.
class NoTokenizer : public Dozoduz {
public:
    using Dozoduz::Dozoduz;
    // The tokenizer hook is made to do nothing, so the tokenizer stays null and transcription
    // reports it as unavailable.
    void loadTokenizerIfNeeded() override {}
};
class FailingTasks : public Dozoduz {
public:
    using Dozoduz::Dozoduz;
    // Every task throws, and `calls` is pre-incremented, so the first failure reads "task 1"; it
    // is atomic because tasks can run on several workers.
    TranscriptionResults runTranscribeTask(const std::vector<float>&, const std::optional<DecodingOptions>&, TranscriptionCallback,
                                           SegmentDiscoveryCallback, std::stop_token) override {
        throw WhisperError::transcriptionFailed("task " + std::to_string(++calls));
    }
    std::atomic<int> calls{0};
};

TEST(PipelineTranscription, FailuresOnDemandLoadingAndCancellation) {
    testsupport::TemporaryFolder cache;
    const auto audio = taggedAudio(40000, {{0, dozoduztest::hiTag}});

    auto noTokenizer = loadedPipeline<NoTokenizer>(cache);
    expectWhisperError([&] { noTokenizer->transcribeAudioArray(audio); }, WhisperError::Kind::tokenizerUnavailable,
                       "Tokenizer is unavailable");

    // Prewarmed only: the first transcription loads the models.
    auto prewarmed = loadedPipeline(cache, false, true);
    ASSERT_EQ(prewarmed->modelState(), ModelState::prewarmed);
    // The first transcription loads the models on demand and leaves the state at loaded.
    EXPECT_EQ(prewarmed->transcribeAudioArray(audio).front()->text(), "Hi");
    EXPECT_EQ(prewarmed->modelState(), ModelState::loaded);

    std::stop_source source;
    // The stop is requested before the call, so the call throws a cancellation error.
    source.request_stop();
    const auto before = prewarmed->progress();
    EXPECT_THROW(prewarmed->transcribeAudioArray(audio, std::nullopt, nullptr, nullptr, source.get_token()),
                 platform::CancellationError);
    // The progress object is replaced even when the call is cancelled.
    EXPECT_NE(prewarmed->progress(), before);

    // Every chunk failing is an error, the first one, not an empty success.
    auto failing = loadedPipeline<FailingTasks>(cache);
    dozoduztest::CapturedLog log;
    const DecodingOptions vad({.chunkingStrategy = ChunkingStrategy::vad});
    // When every VAD chunk fails, the first chunk's error is rethrown; an empty result list is not
    // returned.
    try {
        failing->transcribeAudioArray(taggedAudio(480001, {}), vad);
        ADD_FAILURE() << "no error";
    } catch (const WhisperError& error) {
        EXPECT_THAT(error.message(), HasSubstr("task "));
    }
    // Each chunk's failure is logged with its chunk index before the error is raised.
    EXPECT_TRUE(log.containsPrefix("Error transcribing chunk 0: task "));
}

TEST(PipelineLanguageDetection, EntryPoints) {
    testsupport::TemporaryFolder cache;
    auto pipeline = loadedPipeline(cache, false);
    // Unloaded: the call loads first; the 2-minute array counts only its first window.
    auto audio = taggedAudio(1920000, {{0, dozoduztest::germanTag}, {480000, dozoduztest::hiTag}});
    // The spelling `detectLangauge` is the array entry point; the correctly spelled
    // `detectLanguage` below takes a file path.
    const auto [language, probabilities] = pipeline->detectLangauge(audio);
    EXPECT_EQ(language, "de");
    EXPECT_EQ(pipeline->modelState(), ModelState::loaded);
    EXPECT_TRUE(probabilities.count("de"));
    // A path that does not exist fails as an audio-loading error that names the path.
    expectWhisperError([&] { pipeline->detectLanguage((cache / "missing.wav").string()); }, WhisperError::Kind::loadAudioFailed,
                       "Resource path does not exist " + (cache / "missing.wav").string());
    // A model marked as not multilingual refuses language detection outright.
    pipeline->textDecoder()->setIsModelMultilingual(false);
    expectWhisperError([&] { pipeline->detectLangauge(audio); }, WhisperError::Kind::decodingFailed,
                       "Language detection not supported for this model");
    pipeline->textDecoder()->setIsModelMultilingual(true);
}

// ---- Audio files

// A 32-bit float, 16 kHz mono WAV of the samples, made with sox from their raw bytes.
fs::path writeWave(const fs::path& folder, const std::string& name, const std::vector<float>& samples) {
    // The floats are written as raw host-order bytes; sox is told they are 32-bit floats at 16000
    // Hz, one channel, and writes a float WAV. The raw file is left beside the WAV.
    const auto raw = folder / (name + ".f32");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const auto wave = folder / (name + ".wav");
    dozoduztest::runTool("sox", {"-t", "f32", "-r", "16000", "-c", "1", raw.string(), "-e", "floating-point", "-b", "32",
                                 wave.string()});
    return wave;
}

// Records each transcription state in order; the callback captures `this`, so the record must
// outlive the pipeline's reports.
struct States {
    std::mutex mutex;
    std::vector<TranscriptionState> seen;
    void attach(Dozoduz& pipeline) {
        pipeline.setTranscriptionStateCallback([this](TranscriptionState state) {
            std::lock_guard lock(mutex);
            seen.push_back(state);
        });
    }
};

TEST(PipelineFiles, WholeAndStreamedFilesReportTheirStates) {
    testsupport::TemporaryFolder cache;
    testsupport::TemporaryFolder audio;
    auto pipeline = loadedPipeline(cache);
    const auto hi = writeWave(audio.path(), "hi", taggedAudio(40000, {{0, dozoduztest::hiTag}}));
    using S = TranscriptionState;
    States states;  // outlives every call that reports to it
    states.attach(*pipeline);
    {
        const auto results = pipeline->transcribeAudioPath(hi.string());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->text(), "Hi");
        // Whole-file loading reports converting, then transcribing, then finished.
        EXPECT_EQ(states.seen, (std::vector<S>{S::convertingAudio, S::transcribing, S::finished}));
        EXPECT_GT(pipeline->currentTimings().audioLoading, 0);
    }
    // Incremental loading streams the file in chunks; the following checks rely on the second
    // argument being one buffered chunk.
    const AudioInputOptions streamed{AudioInputOptions::ChannelMode::sumChannels(), AudioInputOptions::AudioLoadingMode::incremental(10, 1)};
    {
        // Long enough for several chunks: results come back in seek-time order on the file's time line.
        const auto wave = writeWave(audio.path(), "long", taggedAudio(600000, {{0, dozoduztest::hiTag}}));
        states.seen.clear();
        const auto results = pipeline->transcribeAudioPath(wave.string(), streamed);
        ASSERT_GE(results.size(), 2u);
        // Streamed results carry a seek time even for the first chunk (0.0), unlike the
        // single-array call.
        EXPECT_EQ(results[0]->seekTime(), 0.0f);
        EXPECT_EQ(results[0]->text(), "Hi");
        for (std::size_t i = 1; i < results.size(); ++i) {
            EXPECT_LT(*results[i - 1]->seekTime(), *results[i]->seekTime());
            for (const auto& segment : results[i]->segments()) {
                // Every segment's seek is its result's seek time times 16000, rounded; a seek time
                // of 30.0 s gives 480000.
                EXPECT_EQ(segment.seek, static_cast<std::int64_t>(std::lround(*results[i]->seekTime() * 16000)));
            }
        }
        // Streaming reports no converting step.
        EXPECT_EQ(states.seen, (std::vector<S>{S::transcribing, S::finished}));
    }
    {
        states.seen.clear();
        pipeline->clearState();
        // Clip times are refused for streamed files before transcription begins.
        expectWhisperError([&] { pipeline->transcribeAudioPath(hi.string(), streamed, DecodingOptions({.clipTimestamps = {1.0f}})); },
                           WhisperError::Kind::transcriptionFailed,
                           "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the "
                           "desired range as a separate call.");
        // No state is reported for the refused call.
        EXPECT_TRUE(states.seen.empty());
        // `audioLoading` is positive even though `clearState` reset it, so audio-loading time is
        // recorded before the refusal.
        EXPECT_GT(pipeline->currentTimings().audioLoading, 0);
    }
}

TEST(PipelineFiles, SeveralPathsKeepTheirOrderAndTheirOwnFailures) {
    testsupport::TemporaryFolder cache;
    testsupport::TemporaryFolder audio;
    auto pipeline = loadedPipeline(cache);
    const auto hi = writeWave(audio.path(), "hi", taggedAudio(40000, {{0, dozoduztest::hiTag}}));
    const auto again = writeWave(audio.path(), "again", taggedAudio(40000, {{0, dozoduztest::againTag}}));
    // A text file with a `.wav` name makes the middle path fail to load.
    std::ofstream(audio / "text.wav") << "not audio";
    const std::vector<std::string> paths{hi.string(), (audio / "text.wav").string(), again.string()};
    States states;
    states.attach(*pipeline);
    for (const auto& mode : {AudioInputOptions::AudioLoadingMode::fullFile(), AudioInputOptions::AudioLoadingMode::incremental(10, 2)}) {
        // The label on each failure names which loading mode was running.
        SCOPED_TRACE(mode.kind() == AudioInputOptions::AudioLoadingMode::Kind::fullFile ? "whole files" : "streamed files");
        states.seen.clear();
        const auto outcomes = pipeline->transcribeWithResultsAudioPaths(
            paths, AudioInputOptions{AudioInputOptions::ChannelMode::sumChannels(), mode}, DecodingOptions({.concurrentWorkerCount = 2}));
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(outcomes[0].get().front()->text(), "Hi");
        // The failed file gets its own failed outcome, and its neighbours still succeed.
        EXPECT_FALSE(outcomes[1].isSuccess());
        EXPECT_EQ(outcomes[2].get().front()->text(), "Again");
        const bool whole = mode.kind() == AudioInputOptions::AudioLoadingMode::Kind::fullFile;
        using S = TranscriptionState;
        const auto expected = whole ? std::vector<S>{S::convertingAudio, S::transcribing, S::finished}
                                    : std::vector<S>{S::transcribing, S::finished};
        // One state sequence is reported for the whole batch of three paths, not one per file.
        EXPECT_EQ(states.seen, expected);
    }
    // This form gives optionals: the unreadable path becomes an empty optional, not a thrown
    // error.
    const auto optional = pipeline->transcribeAudioPaths(paths);
    EXPECT_TRUE(optional[0].has_value());
    EXPECT_FALSE(optional[1].has_value());
}

TEST(PipelineFiles, AFailingStreamedChunkReleasesItAndEndsWithTheError) {
    testsupport::TemporaryFolder cache;
    testsupport::TemporaryFolder audio;
    auto failing = loadedPipeline<FailingTasks>(cache);
    States states;
    states.attach(*failing);
    const auto wave = writeWave(audio.path(), "long", taggedAudio(600000, {}));
    // One buffered chunk: had the failed chunk not been released, the loader could never finish.
    const AudioInputOptions streamed{AudioInputOptions::ChannelMode::sumChannels(), AudioInputOptions::AudioLoadingMode::incremental(10, 1)};
    // Because failed chunks are released, the call ends with the first task's error instead of
    // waiting on a full buffer.
    expectWhisperError([&] { failing->transcribeAudioPath(wave.string(), streamed); }, WhisperError::Kind::transcriptionFailed, "task 1");
    // Finished is reported even when the transcription fails.
    EXPECT_EQ(states.seen, (std::vector<TranscriptionState>{TranscriptionState::transcribing, TranscriptionState::finished}));
}

// ---- Download from a local model hub

class ModelHub : public ::testing::Test {
protected:
    // The real bundles are served as the tiny model; the other three folders hold only a stub
    // encoder file (its text is the folder name) and an empty JSON config. No `config.json` exists
    // at the repository root until a test writes one.
    void SetUp() override {
        const auto source = dozoduztest::pipelineModels().folder.path();
        fs::copy(source, repo / "openai_whisper-tiny", fs::copy_options::recursive);
        for (const char* folder : {"openai_whisper-tiny.en", "openai_whisper-large-v3", "distil-whisper_distil-large-v3"}) {
            fs::create_directories(repo / folder / "AudioEncoder.mlmodelc");
            std::ofstream(repo / folder / "AudioEncoder.mlmodelc/coremldata.bin") << folder;
            std::ofstream(repo / folder / "config.json") << "{}";
        }
        server.serveHubRepository("vaderudizu/dozoduz-coreml", repo.path());
    }
    // Writes the repository-root device-support file that the fetches below read.
    void writeDeviceSupport(const std::string& text) { std::ofstream(repo / "config.json") << text; }

    testsupport::TemporaryFolder repo;
    testsupport::TemporaryFolder cache;
    testsupport::HttpTestServer server;
};

TEST_F(ModelHub, DownloadSearchesOnceTwiceOrFails) {
    const std::string repoText = "Repo(id: \"vaderudizu/dozoduz-coreml\", type: models)";
    struct Case {
        std::string variant;
        std::optional<std::string> folder;
        std::size_t searches;
        std::string error;
    };
    // Tiny is found by one search. For large-v3 the first search finds more than one folder and a
    // second, narrower search settles it. "small" matches nothing after two searches, and the
    // empty variant matches several folders even on the second search.
    const std::vector<Case> cases{
        {"tiny", "openai_whisper-tiny", 1, ""},
        {"large-v3", "openai_whisper-large-v3", 2, ""},
        {"small", std::nullopt, 2, "No models found matching \"*openai*small/*\" in " + repoText},
        {"", std::nullopt, 2, "Multiple models found matching \"*openai*/*\" in " + repoText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        dozoduztest::CapturedLog log;
        const auto download = [&] {
            // The local server stands in as the hub endpoint, so downloads land under
            // `cache/models/<repo>/<folder>`.
            return Dozoduz::download(c.variant, cache.path(), false, "vaderudizu/dozoduz-coreml", std::nullopt, server.baseURL());
        };
        if (c.folder) {
            const auto folder = download();
            EXPECT_EQ(folder, cache / "models/vaderudizu/dozoduz-coreml" / *c.folder);
            EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc/coremldata.bin"));
        } else {
            expectWhisperError([&] { download(); }, WhisperError::Kind::modelsUnavailable, c.error);
        }
        std::size_t searches = 0;
        // `rfind(..., 0) == 0` counts only the lines that begin with the search prefix.
        for (const auto& line : log.messages()) searches += line.rfind("Searching for models matching", 0) == 0;
        EXPECT_EQ(searches, c.searches);
        // The "Multiple models found" line is logged exactly when a second search took place.
        EXPECT_EQ(log.containsPrefix("Multiple models found matching"), c.searches == 2);
    }
    // The distil folder was never downloaded, so the large-v3 case picked the folder from the
    // first family only.
    EXPECT_FALSE(fs::exists(cache / "models/vaderudizu/dozoduz-coreml/distil-whisper_distil-large-v3"));
}

TEST_F(ModelHub, DeviceSupportFromTheRepositoryOrTheBuiltInTable) {
    // A fresh cache per fetch: the local hub serves every version of the file under one commit.
    std::vector<std::unique_ptr<testsupport::TemporaryFolder>> caches;
    // Each fetch gets a new cache that stays alive in `caches` until the test ends.
    const auto fetch = [&] {
        caches.push_back(std::make_unique<testsupport::TemporaryFolder>());
        return Dozoduz::fetchModelSupportConfig("vaderudizu/dozoduz-coreml", caches.back()->path(), std::nullopt, "config.json",
                                                server.baseURL());
    };
    {
        dozoduztest::CapturedLog log;
        // The repository root has no `config.json` yet, so the built-in table is used and this is
        // logged once.
        EXPECT_EQ(fetch(), Constants::fallbackModelSupportConfig());
        EXPECT_EQ(log.count("No config files found matching \"config.json\" in vaderudizu/dozoduz-coreml, using fallback"), 1u);
    }
    {
        // The JSON is cut short with no closing brace; the parse error is logged, and the built-in
        // table is used.
        writeDeviceSupport("{\"repoName\": \"dozoduz-coreml\"");
        dozoduztest::CapturedLog log;
        EXPECT_EQ(fetch(), Constants::fallbackModelSupportConfig());
        EXPECT_TRUE(log.containsPrefix("Fetch model support config failed with error: "));
    }
    // This row names the running device, so the fetched default model is tiny.
    writeDeviceSupport(R"({"repoName": "dozoduz-coreml", "repoVersion": "9", "deviceSupports": [
        {"identifiers": [")" + Dozoduz::deviceName() + R"("], "models": {"default": "openai_whisper-tiny",
         "supported": ["openai_whisper-tiny"]}}]})");
    const auto config = fetch();
    EXPECT_EQ(config.repoVersion(), "9");
    EXPECT_EQ(config.deviceSupports().front().models.defaultModel, "openai_whisper-tiny");
    // The fetched row comes first, followed by the built-in rows merged in after it.
    EXPECT_GT(config.deviceSupports().size(), 1u);  // merged with the built-in rows
    // The recommendation reads its default from the same device-support file.
    EXPECT_EQ(Dozoduz::recommendedRemoteModels("vaderudizu/dozoduz-coreml", cache.path(), std::nullopt, "config.json",
                                               server.baseURL())
                  .defaultModel,
              "openai_whisper-tiny");
}

TEST_F(ModelHub, DamagedDeviceSupportFilesGiveATableNeverACrash) {
    const std::string original = R"({"repoName": "dozoduz-coreml", "repoVersion": "9", "deviceSupports": [
        {"chips": "M1", "identifiers": ["Mac14", "iPad13"], "models": {"default": "openai_whisper-tiny",
         "supported": ["openai_whisper-tiny", "openai_whisper-base"]}}]})";
    // Each mutated text is written to the hub and fetched into a new cache, so no earlier fetch is
    // reused.
    const auto outcome = testsupport::runMutations({"device-support file from the hub", 7, 40}, original, [&](const std::string& text) {
        writeDeviceSupport(text);
        testsupport::TemporaryFolder fresh;
        const auto config = Dozoduz::fetchModelSupportConfig("vaderudizu/dozoduz-coreml", fresh.path(), std::nullopt,
                                                             "config.json", server.baseURL());
        // An empty table is turned into a throw, so the mutation runner counts it against that
        // text.
        if (config.deviceSupports().empty()) throw std::runtime_error("no rows");
    });
    EXPECT_GT(outcome.accepted, 0);
}

TEST_F(ModelHub, APipelineWithoutAModelTakesTheRecommendationDownloadsAndTranscribes) {
    writeDeviceSupport(R"({"repoName": "dozoduz-coreml", "repoVersion": "9", "deviceSupports": [
        {"identifiers": [")" + Dozoduz::deviceName() + R"("], "models": {"default": "openai_whisper-tiny",
         "supported": ["openai_whisper-tiny"]}}]})");
    // With no model named, construction takes this device's recommended default, downloads it into
    // the cache and loads it.
    auto pipeline = Dozoduz::create(DozoduzConfig({.downloadBase = cache.path(), .modelEndpoint = server.baseURL(),
                                                   .verbose = false, .load = true}));
    EXPECT_EQ(pipeline->modelFolder(), cache / "models/vaderudizu/dozoduz-coreml/openai_whisper-tiny");
    EXPECT_EQ(pipeline->modelState(), ModelState::loaded);
    EXPECT_EQ(pipeline->transcribeAudioArray(taggedAudio(40000, {{0, dozoduztest::hiTag}})).front()->text(), "Hi");

    try {
        // A model missing from the hub surfaces as `modelsUnavailable`, with the lookup error
        // appended after "Error: ".
        Dozoduz::create(DozoduzConfig({.model = "small", .downloadBase = cache.path(), .modelEndpoint = server.baseURL(),
                                       .verbose = false}));
        ADD_FAILURE() << "no error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
        EXPECT_THAT(error.message(), HasSubstr("Model not found. Please check the model or repo name and try again.\nError: "));
    }
}

}  // namespace
}  // namespace dozoduz
