// Microphone and system streams side by side over one downloaded and loaded TDT set from a local hub, a
// streaming-family engine per source beside them, and winding everything down.

#include "SlidingWindowFixture.hpp"

#include "../../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Dorive/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "support/TinyStreamingModels.hpp"

namespace dorive {
namespace {

namespace fs = std::filesystem;

using hubtest::fileRequests;

// Sets up the model hub from hubtest::HubTest (`folder`, `server`) and points XDG_DATA_HOME and
// HOME into the test folder. Downloads therefore land under folder/data, as the existence check on
// folder/data/Dorive/Models in the second test shows.
class SlidingWindowSessionTest : public hubtest::HubTest {
protected:
    SlidingWindowSessionTest() : dataHome_("XDG_DATA_HOME", (folder / "data").string()), home_("HOME", folder.path().string()) {}

    void serveTdt() {
        // A v3 int8 TDT set, sized to v3's encoder width and decoder layers. The scripted joint
        // and vocabulary make scriptedAudio(75) read as "w11 w12 w13".
        const auto files = AsrModelFiles::of(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
        testsupport::TinyTdtOptions options;
        options.encoderHiddenSize = encoderHiddenSize(AsrModelVersion::v3);
        options.decoderLayers = decoderLayers(AsrModelVersion::v3);
        testsupport::writeTdtRepository(hub / "tdt", {files.preprocessor, files.encoder, files.decoder, files.joint, files.vocabulary},
                                        slidingtest::scriptedJoint(), slidingtest::scriptedVocabulary(), options);
        server.serveHubRepository("Vornhall/parakeet-tdt-0.6b-v3-coreml", hub / "tdt");
    }

    // The 320 ms end-of-utterance set: chunk 0 says "hello".
    void serveEou() {
        // Eight chunks, of which only chunk 0 carries codes.
        std::vector<std::vector<int>> chunks(8);
        chunks[0] = {11, 0, 12, 0};
        testsupport::TdtJointScript script;
        script.blankId = RnntDecoder::blankId;
        // Unlisted input answers blank. Each of 11 and 12 is emitted at 0.9, and its two-key entry
        // answers blank after that same code, so each word comes out once.
        script.fallback = {RnntDecoder::blankId, 1.0f, 1, {}, {}};
        for (const int code : {11, 12}) {
            script.on(code, {code, 0.9f, 1, {}, {}});
            script.on(code, code, {RnntDecoder::blankId, 1.0f, 1, {}, {}});
        }
        // Piece 11 (the marker plus "he") and piece 12 ("llo") join into "hello".
        testsupport::writeEouRepository(hub / "eou" / "320ms", {}, chunks, script,
                                        {{11, tdttest::mark + "he"}, {12, "llo"}});
        server.serveHubRepository("Vornhall/parakeet-realtime-eou-120m-coreml", hub / "eou");
    }

    // The folder that holds the generated repositories the server serves.
    testsupport::TemporaryFolder hub;

private:
    testsupport::ScopedEnvironment dataHome_;
    testsupport::ScopedEnvironment home_;
};

// Two sources share one model set; each gets its own stream and engine, then everything is wound
// down.
TEST_F(SlidingWindowSessionTest, TwoSourcesOverOneModelSetWithAnEnginePerSourceThenWoundDown) {
    serveTdt();
    serveEou();
    hubtest::LogCapture log;
    SlidingWindowAsrSession session;

    // The first stream downloads the set, so file requests are counted. Clearing them lets later
    // zero counts show that nothing was downloaded again.
    auto microphone = session.createStream(AudioSource::microphone, slidingtest::gridConfig);
    EXPECT_GT(fileRequests(server), 0u);
    EXPECT_EQ(microphone->source(), AudioSource::microphone);
    server.clearRequests();

    // A window too long for the encoder: refused, nothing registered, the models stay.
    EXPECT_THROW(session.createStream(AudioSource::system, SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.85)),
                 SlidingWindowAsrError);
    // The refused window leaves only the microphone stream registered and the models loaded.
    EXPECT_EQ(session.activeStreams().size(), 1u);
    EXPECT_TRUE(session.hasLoadedModels());

    // A second source reuses the loaded set: no file requests and still one load message.
    const auto system = session.createStream(AudioSource::system, slidingtest::gridConfig);
    EXPECT_NE(system, microphone);
    EXPECT_EQ(fileRequests(server), 0u);
    EXPECT_EQ(log.count("Loading ASR models for session..."), 1u);
    EXPECT_TRUE(log.has("Creating new stream for source: system"));
    // A source that already has a stream gets that same stream back, even with a different config.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()), microphone);
    EXPECT_TRUE(log.has("Stream already exists for source: microphone. Returning existing stream."));
    EXPECT_EQ(session.getStream(AudioSource::system), system);
    EXPECT_EQ(session.activeStreams(), (SlidingWindowAsrSession::Streams{{AudioSource::microphone, microphone},
                                                                         {AudioSource::system, system}}));

    // Both transcribe at once: the microphone at 16 kHz mono, the system audio at 48 kHz stereo.
    const auto audio = slidingtest::scriptedAudio(75);
    std::vector<float> stereo;
    // Each sample is written 6 times: 3 for 16 kHz to 48 kHz and 2 for stereo. The system stream
    // therefore carries the same signal as the microphone.
    for (const float sample : audio) stereo.insert(stereo.end(), 6, sample);
    std::thread systemFeed([&] {
        // Each push is 9600 values, 4800 stereo frames or 0.1 s at 48 kHz. The last push takes
        // whatever remains.
        for (std::size_t at = 0; at < stereo.size(); at += 9600) {
            const auto n = std::min<std::size_t>(9600, stereo.size() - at);
            system->streamAudio(*slidingtest::pcm(std::span<const float>(stereo).subspan(at, n), 48000, 2, true));
        }
    });
    slidingtest::pushUnevenly(*microphone, audio);
    // Join before finishing so that the system stream has received all of its audio.
    systemFeed.join();
    EXPECT_EQ(microphone->finish(), "w11 w12 w13");
    EXPECT_EQ(system->finish(), "w11 w12 w13");

    // A streaming-family engine per source, loading its own models.
    auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    EXPECT_TRUE(log.has("Creating " + displayName(StreamingModelVariant::parakeetEou320ms) + " engine for source: microphone"));
    // As with streams, a source's existing engine is returned even when a different variant is
    // asked for.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_TRUE(log.has("Engine already exists for source: microphone. Returning existing engine."));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    // 10080 samples of silence at 16 kHz (0.63 s). The script emits its words from chunk 0
    // whatever the audio holds.
    engine->appendAudio(*slidingtest::pcm(std::vector<float>(10080, 0.0f), 16000, 1, false));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->getPartialTranscript(), "hello");

    // Forgetting without winding down; a second removal logs nothing.
    session.removeStream(AudioSource::system);
    session.removeStream(AudioSource::system);
    EXPECT_EQ(log.count("Removed stream for source: system"), 1u);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    system->cancel();

    // Weak pointers show whether cleanup and the caller's release free the stream and engine.
    std::weak_ptr<SlidingWindowAsrManager> watched = microphone;
    std::weak_ptr<StreamingAsrManager> watchedEngine = engine;
    // Cleanup cancels streams, resets engines (the partial transcript becomes empty), empties both
    // maps and unloads the models.
    session.cleanup();
    EXPECT_TRUE(log.has("Cancelled stream for source: microphone"));
    EXPECT_TRUE(log.has("Reset engine for source: microphone"));
    EXPECT_TRUE(log.has("SlidingWindowAsrSession cleanup complete"));
    EXPECT_EQ(engine->getPartialTranscript(), "");
    for (const auto source : {AudioSource::microphone, AudioSource::system}) {
        EXPECT_EQ(session.getStream(source), nullptr);
        EXPECT_EQ(session.getEngine(source), nullptr);
    }
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.hasLoadedModels());
    // Once the caller lets go too, nothing keeps them alive (the stream's loop has ended).
    microphone.reset();
    engine.reset();
    // The stream's release waits for its loop to end, so it is polled; the engine is freed at
    // once.
    EXPECT_TRUE(slidingtest::eventually([&] { return watched.expired(); }));
    EXPECT_TRUE(watchedEngine.expired());

    // After cleanup the next stream loads the set again (from the local copy, no download).
    server.clearRequests();
    // The reload after cleanup is the second load message, and it is served from the files already
    // under folder/data.
    const auto again = session.createStream(AudioSource::microphone, slidingtest::gridConfig);
    EXPECT_EQ(log.count("Loading ASR models for session..."), 2u);
    EXPECT_EQ(fileRequests(server), 0u);
    again->cancel();
    session.cleanup();
}

// A manager on its own, with no session, downloads and loads its models and reports progress on
// the way.
TEST_F(SlidingWindowSessionTest, AStreamOnItsOwnDownloadsAndLoadsWithProgress) {
    serveTdt();
    hubtest::LogCapture log;
    std::mutex mutex;
    std::vector<double> fractions;
    const auto manager = SlidingWindowAsrManager::make(slidingtest::gridConfig);
    // Progress may arrive on other threads, so the fractions are collected under a mutex.
    manager->loadModelsTo(std::nullopt, [&](const DownloadProgress& progress) {
        std::lock_guard lock(mutex);
        fractions.push_back(progress.fractionCompleted);
    });
    EXPECT_TRUE(log.has("Loading ASR models..."));
    EXPECT_TRUE(log.has("SlidingWindowAsrManager loaded successfully"));
    EXPECT_TRUE(fs::exists(folder / "data" / "Dorive" / "Models" / "parakeet-tdt-0.6b-v3"));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(fractions.empty());
    }
    manager->startStreaming(AudioSource::system);
    slidingtest::pushUnevenly(*manager, slidingtest::scriptedAudio(75));
    EXPECT_EQ(manager->finish(), "w11 w12 w13");
    // After cleanup the manager has no engine, so starting again throws ASRError.
    manager->cleanup();
    EXPECT_TRUE(log.has("SlidingWindowAsrManager resources cleaned up"));
    // Without its engine the manager cannot start again.
    EXPECT_THROW(manager->startStreaming(AudioSource::system), ASRError);
}

// Two threads race the first createStream for one source; they must end with one load and one
// shared stream.
TEST_F(SlidingWindowSessionTest, OverlappingFirstCallsDownloadOnceAndShareOneStream) {
    serveTdt();
    hubtest::LogCapture log;
    SlidingWindowAsrSession session;
    std::shared_ptr<SlidingWindowAsrManager> first;
    std::shared_ptr<SlidingWindowAsrManager> second;
    std::thread other([&] { first = session.createStream(AudioSource::microphone, slidingtest::gridConfig); });
    second = session.createStream(AudioSource::microphone, slidingtest::gridConfig);
    other.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.count("Loading ASR models for session..."), 1u);
    EXPECT_EQ(session.activeStreams().size(), 1u);
    slidingtest::pushUnevenly(*first, slidingtest::scriptedAudio(75));
    EXPECT_EQ(first->finish(), "w11 w12 w13");
    session.cleanup();
}

// No repository is served here, so loading fails. Neither a stream nor an engine is registered,
// and the models stay unloaded.
TEST_F(SlidingWindowSessionTest, AFailedLoadRegistersNothing) {
    SlidingWindowAsrSession session;
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_FALSE(session.hasLoadedModels());
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
}

}  // namespace
}  // namespace dorive
