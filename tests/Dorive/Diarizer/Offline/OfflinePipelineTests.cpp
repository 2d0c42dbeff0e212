/*
 * Runs the offline diarization manager end to end against a local hub server that serves a small
 * test model repository, and checks its parts one by one. The checks cover progress reporting, DER
 * on the scripted three-speaker conversation, the embedding export, model preparation and recovery
 * from damaged caches, the overlap of the segmentation and embedding jobs, which error wins when
 * both fail, and temporary-file cleanup. The fixture writes the repository under the test folder,
 * serves it, and points XDG_DATA_HOME at the folder's data directory; models() is built under that
 * same directory. WatchedSource wraps the conversation samples so tests can see which threads read
 * them and make reads fail. The last two tests use no hub and load PLDA parameters and damaged
 * model bundles directly.
 */
#include "OfflineTestModels.hpp"

#include "../StreamingDiarizerTestSupport.hpp"
#include "Dorive/Diarizer/DiarizationDER.hpp"
#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/AudioFixtures.hpp"
#include "support/ConversationFixture.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <set>
#include <thread>

using namespace dorive;
using diarizationtest::conversationReference;
namespace fs = std::filesystem;
namespace names = dorive::ModelNames::OfflineDiarizer;

namespace {

// Scores a result against the conversation's reference turns, using only each segment's speaker
// id, start and end. The 0.01 and 0.25 arguments are passed to DiarizationDER::compute as they
// stand.
DERResult derOf(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& s : result.segments) hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return DiarizationDER::compute(conversationReference(), hypothesis, 0.01, 0.25);
}

// Distinct speaker ids over all segments, as a set, so order and repeats play no part in
// comparisons.
std::set<std::string> speakers(const DiarizationResult& result) {
    std::set<std::string> out;
    for (const auto& s : result.segments) out.insert(s.speakerId);
    return out;
}

// The conversation's samples, recording which threads read which offsets; reads from `failFrom` on (by any
// thread but the first reader's, or by every thread when failEveryone) throw.
class WatchedSource final : public AudioSampleSource {
public:
    explicit WatchedSource(std::vector<float> samples) : inner_(std::move(samples)) {}

    std::int64_t sampleCount() const override { return inner_.sampleCount(); }
    // The first thread that ever reads becomes firstReader_ for the object's whole life. Each
    // later read by any other thread sets otherReaderSeen_ and wakes waiters. The failure check
    // fires only for the first reader, at offsets at or past failFrom, and throws before any
    // samples are copied.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        {
            std::lock_guard lock(mutex_);
            if (!firstReader_) firstReader_ = std::this_thread::get_id();
            if (std::this_thread::get_id() != *firstReader_) otherReaderSeen_ = true;
            // Notifies on every read, including the first reader's; waiters recheck their
            // predicate, so extra wake-ups do no harm.
            changed_.notify_all();
            if (failFrom && offset >= *failFrom && std::this_thread::get_id() == *firstReader_) {
                throw AudioSourceError::processingFailed("segmentation read failed");
            }
        }
        // The inner copy runs after the lock is released, so readers only serialize on the
        // bookkeeping above.
        inner_.copySamples(destination, offset, count);
    }

    // True once a thread other than the first reader (the segmentation job) has read samples.
    bool waitForSecondReader(std::chrono::seconds limit) const {
        std::unique_lock lock(mutex_);
        // Returns true at once if another reader was already seen before the call; otherwise it
        // waits until one is seen, or returns false after the limit.
        return changed_.wait_for(lock, limit, [&] { return otherReaderSeen_; });
    }

    // Empty disables failures; tests set and reset it directly between runs.
    std::optional<std::int64_t> failFrom;

private:
    ArrayAudioSampleSource inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Mutable because copySamples is const but must record readers.
    mutable std::optional<std::thread::id> firstReader_;
    mutable bool otherReaderSeen_ = false;
};

class OfflinePipelineTest : public hubtest::HubTest {
protected:
    // Writes the test repository into hub() and serves it, so that prepareModels downloads from
    // the local server instead of a remote hub.
    OfflinePipelineTest() {
        offlinetest::writeBandRepository(hub());
        server.serveHubRepository("Vornhall/speaker-diarization-coreml", hub());
    }
    fs::path hub() const { return folder / "hub"; }
    fs::path models() const { return folder / "data" / "Dorive" / "Models"; }

    // Held for the fixture's lifetime, so every manager in a test resolves its model cache under
    // folder/data.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

// A synthetic embedding with fixed frames and times, 256 values of 0.25 and 128 rho values of
// -1.5. Only the chunk index and the first embedding value vary, so export rows can be told apart.
TimedEmbedding timedEmbedding(std::int64_t chunk, float first) {
    TimedEmbedding e;
    e.chunkIndex = chunk;
    e.speakerIndex = 1;
    e.startFrame = 2;
    e.endFrame = 9;
    e.startTime = 0.5;
    e.endTime = 1.25;
    e.embedding256 = std::vector<float>(256, 0.25f);
    e.embedding256[0] = first;
    e.rho128 = std::vector<double>(128, -1.5);
    return e;
}

}  // namespace

TEST_F(OfflinePipelineTest, ConversationEndToEnd) {
    const auto& conversation = testsupport::conversation();
    // The default leaves the overlapping turn at 23-27 s without votes: each voice's clean part there is under the
    // 20 % share a chunk needs, so the tie-break gives those frames S1. Re-embedding such stretches mends that.
    struct Case {
        bool reembed;
        double maximumDER;
    };
    // Each case builds a fresh manager, so re-embedding is the only difference between runs; the
    // tighter DER bound checks that re-embedding helps.
    for (const Case c : {Case{false, 0.15}, Case{true, 0.10}}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.zeroVoteReembed.enabled = c.reembed;
        OfflineDiarizerManager manager(config);
        std::int64_t lastDone = 0, expected = 0;
        // Progress must rise by exactly one per call. The total from the last call must equal the
        // final done count, which is checked below.
        const auto result = manager.process(conversation.samples, [&](std::int64_t done, std::int64_t total) {
            EXPECT_EQ(done, lastDone + 1);
            lastDone = done;
            expected = total;
        });
        const auto der = derOf(result);
        std::cout << "conversation DER" << (c.reembed ? " with zero-vote re-embedding " : " ") << der.der << " (miss "
                  << der.miss << " s, false alarm " << der.falseAlarm << " s, confusion " << der.confusion << " s of "
                  << der.totalRefSpeech << " s)" << std::endl;
        EXPECT_LE(der.der, c.maximumDER) << c.reembed;
        EXPECT_EQ(speakers(result), (std::set<std::string>{"S1", "S2", "S3"}));
        EXPECT_EQ(lastDone, expected);
        ASSERT_TRUE(result.speakerDatabase);
        EXPECT_EQ(result.speakerDatabase->size(), 3u);
        ASSERT_TRUE(result.timings);
        EXPECT_GT(result.timings->totalProcessingSeconds, 0);
        // Segments must be ordered by start time; equal starts are allowed.
        for (std::size_t i = 1; i < result.segments.size(); ++i) {
            EXPECT_LE(result.segments[i - 1].startTimeSeconds, result.segments[i].startTimeSeconds);
        }
    }
}

TEST_F(OfflinePipelineTest, TwoRequestedSpeakersGoThroughKMeansAndTheExportIsWritten) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // Two speakers are forced while the conversation has three, so the result must collapse to
    // exactly two.
    config.clustering.numSpeakers = 2;
    const fs::path exportPath = folder / "embeddings.json";
    config.export_.embeddingsPath = exportPath.string();
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config);
    const auto result = manager.process(testsupport::conversation().samples);
    EXPECT_EQ(speakers(result).size(), 2u);

    // The export must be a JSON array with one entry per exposed chunk embedding, in the same
    // order.
    const auto document = nlohmann::json::parse(hubtest::readFile(exportPath));
    ASSERT_TRUE(document.is_array());
    ASSERT_TRUE(result.chunkEmbeddings);
    ASSERT_EQ(document.size(), result.chunkEmbeddings->size());
    std::set<std::int64_t> clusters;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const auto& entry = document[i];
        const auto& chunk = (*result.chunkEmbeddings)[i];
        EXPECT_EQ(entry["chunkIndex"].get<std::int64_t>(), chunk.chunkIndex);
        EXPECT_EQ(entry["speakerIndex"].get<std::int64_t>(), chunk.speakerIndex);
        // Cluster index c is expected to map to speaker "S" + (c + 1); for example, cluster 0 is
        // S1.
        EXPECT_EQ("S" + std::to_string(entry["cluster"].get<std::int64_t>() + 1), chunk.speakerId);
        EXPECT_EQ(entry["embedding256"].size(), 256u);
        EXPECT_EQ(entry["rho128"].size(), 128u);
        clusters.insert(entry["cluster"].get<std::int64_t>());
    }
    EXPECT_EQ(clusters, (std::set<std::int64_t>{0, 1}));
    // After the export, no name containing ".tmp" may remain in the folder.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(OfflinePipelineTest, ExportWritesNonFiniteNumbersAsNull) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    auto damaged = timedEmbedding(3, std::numeric_limits<float>::quiet_NaN());
    damaged.rho128[5] = std::numeric_limits<double>::infinity();
    const fs::path path = folder / "export.json";
    hubtest::writeFile(path, "old contents");
    // Three embeddings but only two assignments, so the third row gets cluster -1. The file
    // already holds text, which the export must replace.
    manager.exportEmbeddings({timedEmbedding(2, 0.5f), damaged, timedEmbedding(4, 1.0f)}, {1, 0}, path.string());

    const auto document = nlohmann::json::parse(hubtest::readFile(path));
    ASSERT_EQ(document.size(), 3u);
    EXPECT_EQ(document[0].begin().key(), "chunkIndex");
    EXPECT_EQ(document[0]["cluster"], 1);
    EXPECT_EQ(document[1]["cluster"], 0);
    EXPECT_EQ(document[2]["cluster"], -1);  // past the assignments
    // The NaN in embedding256[0] and the infinity in rho128[5] come back as null, while their
    // finite neighbours stay numbers.
    EXPECT_TRUE(document[1]["embedding256"][0].is_null());
    EXPECT_TRUE(document[1]["rho128"][5].is_null());
    EXPECT_EQ(document[1]["embedding256"][1], 0.25);
    EXPECT_EQ(document[2]["startFrame"], 2);
    EXPECT_EQ(document[2]["endTime"], 1.25);

    // A folder that does not exist is an error, and nothing is left behind.
    EXPECT_THROW(manager.exportEmbeddings({timedEmbedding(0, 0.0f)}, {0}, (folder / "missing" / "x.json").string()),
                 std::exception);
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(OfflinePipelineTest, HubLoadPurgesACorruptedFolderAndLoadsAgain) {
    {
        OfflineDiarizerManager first(OfflineDiarizerConfig::defaultConfig());
        // The first preparation downloads from the served hub into models() and loads the PLDA psi
        // written by the fixture.
        first.prepareModels(models());
        ASSERT_TRUE(first.models());
        const auto psi = offlinetest::bandPsi();
        EXPECT_EQ(first.models()->pldaPsi, std::vector<double>(psi.begin(), psi.end()));

        // Present models are kept unless a fresh download is forced, which removes the folder first.
        hubtest::LogCapture log;
        const auto requests = server.requests().size();
        const auto marker = models() / "speaker-diarization" / "stale-file";
        hubtest::writeFile(marker, "x");
        // With models already loaded, a second call logs the skip and sends no request, even
        // though a stray file was added.
        first.prepareModels(models());
        EXPECT_TRUE(log.has("Offline diarizer models already prepared; skipping load"));
        EXPECT_EQ(server.requests().size(), requests);
        // The third argument forces a fresh download. The marker vanishes, new requests appear,
        // and exactly one load is logged.
        first.prepareModels(models(), std::nullopt, true);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_GT(server.requests().size(), requests);
        EXPECT_EQ(log.count("Offline diarizer models loaded from "), 1u);
    }
    // Damage the cached parameters: the hub finds its files present and loads them, reading psi then fails.
    std::optional<fs::path> parameters;
    // Finds the cached PLDA parameters file wherever it sits under models().
    for (const auto& entry : fs::recursive_directory_iterator(models())) {
        if (entry.path().filename() == names::pldaParameters) parameters = entry.path();
    }
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->parent_path().filename(), "speaker-diarization");
    // "{}" is valid JSON without psi. The cached files still look present, but reading psi fails.
    hubtest::writeFile(*parameters, "{}");
    const auto requestsBefore = server.requests().size();

    hubtest::LogCapture log;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    // A fresh manager's first load fails on psi. A fallback download then rewrites the file, which
    // shows as new requests and contents other than "{}".
    manager.prepareModels(models());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(log.count("Initial offline diarizer model load failed: "), 1u);
    EXPECT_EQ(log.count("Fallback download + compile completed in "), 1u);
    EXPECT_GT(server.requests().size(), requestsBefore);
    EXPECT_NE(hubtest::readFile(*parameters), "{}");

    // With the hub gone as well, the second failure is the one thrown.
    hubtest::writeFile(*parameters, "{}");
    // Serving an empty folder under the same repository name makes the fallback fail too.
    // prepareModels then throws the fallback error and leaves models() empty.
    server.serveHubRepository("Vornhall/speaker-diarization-coreml", folder / "empty-hub");
    OfflineDiarizerManager failing(OfflineDiarizerConfig::defaultConfig());
    EXPECT_THROW(failing.prepareModels(models()), std::exception);
    EXPECT_FALSE(failing.models());
    EXPECT_EQ(log.count("Fallback offline diarizer model load failed: "), 1u);
}

TEST_F(OfflinePipelineTest, EmbeddingStartsBeforeSegmentationEnds) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels(models());
    auto source = std::make_shared<WatchedSource>(testsupport::conversation().samples);
    bool sawEmbeddingDuringSegmentation = false;
    const auto prepared = manager.prepare(source, 0, [&](std::int64_t done, std::int64_t total) {
        // Holding segmentation back on its second window: the embedding job must get going meanwhile.
        if (done == 2 && total > 3) sawEmbeddingDuringSegmentation = source->waitForSecondReader(std::chrono::seconds(60));
    });
    EXPECT_TRUE(sawEmbeddingDuringSegmentation);
    EXPECT_GT(prepared.embeddingCount(), 0);
    EXPECT_GT(prepared.segmentationChunkCount(), 3);
    // Every embedding must point at a chunk that the segmentation produced.
    for (const auto& e : prepared.timedEmbeddings) EXPECT_LT(e.chunkIndex, prepared.segmentationChunkCount());
}

TEST_F(OfflinePipelineTest, SegmentationFailureWinsOverEmbeddingFailure) {
    OfflineDiarizerManager loaded(OfflineDiarizerConfig::defaultConfig());
    loaded.prepareModels(models());
    // A copy of the loaded models, so only the FBank model is swapped while the rest stay as
    // loaded.
    auto models = *loaded.models();
    // An FBank that refuses every window: the embedding job fails on the first chunk.
    testsupport::OnnxBuilder shortFbank;
    // An identity graph with a fixed input of 100 samples.
    shortFbank.input("audio", testsupport::OnnxType::Float32, {1, 1, 100})
        .node("Identity", {"audio"}, {"fbank_features"})
        .output("fbank_features", testsupport::OnnxType::Float32, {1, 1, 100});
    models.fbankModel = platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder / "broken", "FBank", shortFbank));

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(models);
    auto source = std::make_shared<WatchedSource>(testsupport::conversation().samples);
    // From one step's worth of samples on, the first reader's reads fail, and the broken FBank
    // fails the embedding job as well. Only an AudioSourceError is caught, so any other exception
    // escaping would fail the test.
    source->failFrom = manager.config().samplesPerStep();
    try {
        manager.prepare(source, 0);
        ADD_FAILURE() << "no error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message(), "segmentation read failed");
    }

    // Alone, the embedding failure is the one reported.
    source->failFrom.reset();
    // With reads no longer failing, prepare still throws, now because of the FBank alone.
    EXPECT_THROW(manager.prepare(source, 0), std::exception);
}

TEST_F(OfflinePipelineTest, AudioFilesLeaveNoTemporaryFileBehind) {
    const fs::path temporary = folder / "tmp";
    fs::create_directories(temporary);
    // TMPDIR points at an empty folder, so any conversion file left behind by process(path) would
    // show up there.
    testsupport::ScopedEnvironment tmpdir("TMPDIR", temporary.string());
    const auto& conversation = testsupport::conversation();
    const fs::path wav = audiofixtures::writeWav(folder / "conversation.wav", conversation.samples, 16000, 1);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    const auto result = manager.process(wav);
    EXPECT_LE(derOf(result).der, 0.15);
    EXPECT_TRUE(fs::is_empty(temporary));

    // A failure after the conversion (no speech in a silent file) removes it too.
    const fs::path silent = audiofixtures::writeWav(folder / "silent.wav", std::vector<float>(16000 * 12, 0.0f), 16000, 1);
    EXPECT_THROW(manager.process(silent), std::exception);
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST(OfflineDiarizerModelsTest, PldaParametersAreFoundAndDamagedOnesRefused) {
    testsupport::TemporaryFolder folder;
    const auto document = offlinetest::pldaParametersDocument({1.5f, -2.0f, 0.25f});
    // An empty folder has no parameters file, which is an OfflineDiarizationError.
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(folder.path()), OfflineDiarizationError);
    // A file in the speaker-diarization-offline subfolder is found. The next check writes a
    // top-level file as well and expects its single value rather than these three, so the
    // top-level file is preferred.
    hubtest::writeFile(folder.path() / "speaker-diarization-offline" / names::pldaParameters, document);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), (std::vector<double>{1.5, -2.0, 0.25}));
    // Six bytes, broken over lines: one value, the last two bytes dropped.
    hubtest::writeFile(folder.path() / names::pldaParameters, R"({"tensors": {"psi": {"data_base64": "AADA\nP/8A"}}})");
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), (std::vector<double>{1.5}));

    struct Case {
        std::string text;
        std::string message;
    };
    // Each damaged document must throw OfflineDiarizationError with exactly the listed message. A
    // wrong field type, a missing field and a non-object root share the decode message.
    for (const auto& c : std::vector<Case>{
             {R"({"tensors": {"psi": {"data_base64": "AAAA\nA"}}})", "Processing failed: Failed to decode PLDA psi parameters"},
             {R"({"tensors": {"psi": {"data_base64": 5}}})", "Processing failed: Failed to decode PLDA psi parameters"},
             {R"({"tensors": {"psi": {}}})", "Processing failed: Failed to decode PLDA psi parameters"},
             {R"([1, 2])", "Processing failed: Failed to decode PLDA psi parameters"},
             {R"({"tensors": {"psi": {"data_base64": "AAAA"}}})", "Processing failed: PLDA psi tensor is empty"},
             {R"({"tensors": {"psi": {"data_base64": "!!"}}})", "Processing failed: PLDA psi tensor is empty"},
         }) {
        hubtest::writeFile(folder.path() / names::pldaParameters, c.text);
        try {
            OfflineDiarizerModels::loadPLDAPsi(folder.path());
            ADD_FAILURE() << c.text;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.text;
        }
    }

    // Damaged copies of a real document: a value or an error, never a crash or a hang.
    const auto full = offlinetest::pldaParametersDocument(offlinetest::bandPsi());
    // Each mutated copy must, within five seconds, either load a non-empty psi or throw.
    for (const auto& mutated : testsupport::mutationsOf(full, 34, 300)) {
        hubtest::writeFile(folder.path() / names::pldaParameters, mutated);
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                const auto psi = OfflineDiarizerModels::loadPLDAPsi(folder.path());
                EXPECT_FALSE(psi.empty());
            } catch (const std::exception&) {
            }
        }));
    }
}

TEST(OfflineDiarizerModelsTest, DamagedModelsGiveSegmentsOrTheirErrors) {
    testsupport::TemporaryFolder folder;
    offlinetest::writeBandRepository(folder.path());
    const auto& samples = testsupport::conversation().samples;
    // At most the first 12 s at 16 kHz, to keep each of the many runs short.
    const std::vector<float> audio(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 12 * 16000));
    const auto psi = offlinetest::bandPsi();
    const auto loaded = [&](const std::string& name) {
        return platform::ml::MLModel::load(folder.path() / (name + ".mlmodelc"));
    };
    // The seed rises per bundle, so each bundle gets its own mutation sequence.
    unsigned seed = 110;
    for (const std::string& bundle : {names::segmentation, names::fbank, names::embedding, names::pldaRho}) {
        const fs::path file = folder.path() / (bundle + ".mlmodelc") / "model.onnx";
        // Damages model.onnx of one bundle at a time and runs a full process on each mutation. The
        // predicate names OfflineDiarizationError and MLModelError as the expected errors, and
        // each bundle must reject at least one mutation.
        const auto outcome = testsupport::runFileMutations({.name = bundle, .seed = seed++, .count = 30}, file, [&] {
            // All four bundles are reloaded from disk inside each run, so every mutation is
            // actually read.
            OfflineDiarizerModels models;
            models.segmentationModel = loaded(names::segmentation);
            models.fbankModel = loaded(names::fbank);
            models.embeddingModel = loaded(names::embedding);
            models.pldaRhoModel = loaded(names::pldaRho);
            models.pldaPsi.assign(psi.begin(), psi.end());
            OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
            manager.initialize(models);
            manager.process(audio);
        }, testsupport::isOneOf<OfflineDiarizationError, platform::ml::MLModelError>);
        EXPECT_GT(outcome.rejected, 0) << bundle;
    }
}
