/*
 * Tests the FSMN voice activity detector, which pairs a preprocessor (waveform to features) with a
 * scorer (features to scores). The tests cover the frame-level decision rule on hand-made silence
 * scores, downloading and loading the two models from a local hub server, and chunked detection on
 * synthetic and recorded audio. They also cover the errors raised when a model lacks its expected
 * output or the audio yields too many frames. The fixture points XDG_DATA_HOME into the test
 * folder, so downloads land under repository(). serve() must run before any download or
 * FsmnVadManager::load().
 */
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Diarizer/DiarizationTestModels.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Dorive/VAD/Fsmn/FsmnVadManager.hpp"
#include "support/ConversationFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace dorive;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

// Builds per-frame silence scores: 0.9 everywhere and 0.1 on each half-open run [from, to). For
// example, speechFrames({{0, 15}}, 15) gives fifteen speech frames. Every run must lie inside
// total.
std::vector<float> speechFrames(std::initializer_list<std::pair<std::size_t, std::size_t>> runs, std::size_t total) {
    std::vector<float> silence(total, 0.9f);
    for (const auto& [from, to] : runs) std::fill(silence.begin() + from, silence.begin() + to, 0.1f);
    return silence;
}

class FsmnTest : public hubtest::HubTest {
protected:
    fs::path repository() const { return folder / "data/Dorive/Models/fsmn-vad"; }
    // Publishes both models as the hub repository the downloader fetches from. With packages true
    // they are served as uncompiled packages instead of compiled bundles.
    void serve(bool packages = false) {
        const fs::path hub = folder / "hub";
        if (packages) {
            testsupport::writePackage(hub, "FsmnVadPreprocessor", diarizationtest::fsmnPreprocessorModel());
            testsupport::writePackage(hub, "FsmnVad", diarizationtest::fsmnScorerModel());
        } else {
            testsupport::writeCompiledBundle(hub, "FsmnVadPreprocessor", diarizationtest::fsmnPreprocessorModel());
            testsupport::writeCompiledBundle(hub, "FsmnVad", diarizationtest::fsmnScorerModel());
        }
        server.serveHubRepository("Vornhall/fsmn-vad-coreml", hub);
    }
    // Redirects the data home into the test folder, so the default download location is
    // repository().
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

}  // namespace

// Expected segments are in milliseconds at 10 ms per frame, as the rows show: fifteen speech
// frames end at 150, and audio of 119 frames ends at 1190. Fourteen speech frames in a row give
// nothing, while fifteen give a segment. Unbroken speech over 13000 frames is cut into pieces of
// at most 60000 ms, each next piece starting 340 ms before the previous end (59660 = 60000 - 340).
TEST(FsmnVadDecision, VoteLookBackHangoverAndMaximum) {
    const struct {
        const char* name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> expected;
    } rows[] = {
        {"empty", {}, {}},
        {"never enough speech", speechFrames({{0, 14}, {30, 44}}, 200), {}},
        {"fifteen at the start", speechFrames({{0, 15}}, 15), {{0, 150}}},
        {"hangover completes", speechFrames({{0, 40}}, 135), {{0, 530}}},
        {"audio ends first", speechFrames({{0, 40}}, 119), {{0, 1190}}},
        {"look-back", speechFrames({{100, 200}}, 400), {{(114 - 35) * 10, (204 + 79 - 70) * 10}}},
        {"maximum length", std::vector<float>(13000, 0.0f), {{0, 60000}, {59660, 119660}, {119320, 130000}}},
        {"NaN is no speech", speechFrames({{0, 15}}, 15), {{0, 150}}},
    };
    for (const auto& row : rows) EXPECT_EQ(FsmnVadManager::decide(row.silence), row.expected) << row.name;
    // One NaN among the fifteen speech frames leaves only fourteen, which the second row shows is
    // too few for a segment, so NaN has to count as no speech.
    auto withNaN = speechFrames({{0, 15}}, 15);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(FsmnVadManager::decide(withNaN).empty());
}

TEST_F(FsmnTest, DownloadSkipForceAndPackages) {
    serve();
    std::vector<DownloadProgress> reports;
    const auto handler = [&](const DownloadProgress& progress) { reports.push_back(progress); };
    // The first download fetches the files, reports progress and returns the repository folder.
    EXPECT_EQ(FsmnVadModels::download(false, handler), repository());
    EXPECT_TRUE(FsmnVadModels::modelsExist(repository()));
    EXPECT_FALSE(reports.empty());

    // A second download without force finds the models, makes no request and reports no progress,
    // only a log line.
    hubtest::LogCapture log;
    reports.clear();
    server.clearRequests();
    EXPECT_EQ(FsmnVadModels::download(false, handler), repository());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.has("FSMN-VAD models already present at: " + repository().string()));

    // With force the folder is replaced, so a stray file in it does not survive the fresh
    // download.
    hubtest::writeFile(repository() / "stale.txt", "old");
    FsmnVadModels::download(true, handler);
    EXPECT_FALSE(fs::exists(repository() / "stale.txt"));
    EXPECT_TRUE(FsmnVadModels::modelsExist(repository()));
    const auto models = FsmnVadModels::load(repository());
    // Compute units are chosen per model: the preprocessor runs on the CPU only, while the scorer
    // may use the Neural Engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.scorer->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    // Packages only: compiled on loading.
    const fs::path packages = folder / "packages";
    testsupport::writePackage(packages, "FsmnVadPreprocessor", diarizationtest::fsmnPreprocessorModel());
    testsupport::writePackage(packages, "FsmnVad", diarizationtest::fsmnScorerModel());
    // modelsExist reports false for a folder holding packages alone, yet load() below still
    // succeeds with them.
    EXPECT_FALSE(FsmnVadModels::modelsExist(packages));
    const auto compiled = FsmnVadModels::load(packages);
    // 1600 samples of silence yield no segment.
    EXPECT_TRUE(FsmnVadManager(compiled).detect(std::vector<float>(1600, 0.0f)).empty());

    // Without the scorer package, load() throws an ASRError that names the missing model.
    fs::remove_all(packages / "FsmnVad.mlpackage");
    try {
        FsmnVadModels::load(packages);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
}

TEST_F(FsmnTest, DetectionAcrossChunkBoundariesAndOnTheConversation) {
    serve();
    const auto manager = FsmnVadManager::load();
    // A tone from 29 s to 32 s crosses the first chunk's end at 30.52 s; frames stay aligned across it.
    std::vector<float> audio(40 * 16000, 0.0f);
    // A 300 Hz tone at half amplitude, sampled at 16 kHz.
    for (std::size_t i = 29 * 16000; i < 32 * 16000; ++i) audio[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / 16000);
    // The one segment spans the tone with a small margin, 28.79 s to 32.13 s, so no frame was lost
    // or doubled at the chunk seam. Empty audio yields no segment.
    EXPECT_EQ(manager->detect(audio), (std::vector<FsmnVadSegment>{{28790, 32130}}));
    EXPECT_TRUE(manager->detect(std::vector<float>{}).empty());

    const auto& conversation = testsupport::conversation();
    const auto segments = manager->detect(conversation.samples);
    ASSERT_FALSE(segments.empty());
    // Every reference turn is inside some detected segment for most of its length.
    for (const auto& turn : conversation.reference) {
        // Sums, in seconds, the clipped overlap of each detected segment with the turn. Segment
        // bounds are in milliseconds, hence the division by 1000.
        double covered = 0;
        for (const auto& s : segments) {
            covered += std::max(0.0, std::min(turn.end, s.endMs / 1000.0) - std::max(turn.start, s.startMs / 1000.0));
        }
        EXPECT_GE(covered, 0.9 * (turn.end - turn.start)) << turn.speaker << " " << turn.start;
    }
}

TEST_F(FsmnTest, MissingOutputsAndTooManyFrames) {
    // Compiles a graph into a bundle under local and loads it, so a manager can be built from any
    // preprocessor and scorer.
    const auto bundle = [&](const std::string& name, const OnnxBuilder& graph) {
        return platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder / "local", name, graph));
    };
    const auto scorer = bundle("scorer", diarizationtest::fsmnScorerModel());
    OnnxBuilder dense;  // one frame per 80 samples: too many for the scorer's largest input
    dense.input("waveform", OnnxType::Float32, {1, "samples"})
        .constant("shape", OnnxType::Int64, {3}, {1, -1, 80})
        .node("Reshape", {"waveform", "shape"}, {"frames"})
        .constant("spread", OnnxType::Float32, {80, 400}, std::vector<double>(80 * 400, 0.0))
        .node("MatMul", {"frames", "spread"}, {"features"})
        .output("features", OnnxType::Float32, {1, "frames", 400});
    // At one frame per 80 samples, 488320 samples give 6104 frames of 400 zero features, which the
    // manager is expected to reject with processingFailed.
    std::vector<float> audio(488320, 0.0f);
    try {
        FsmnVadManager({bundle("dense", dense), scorer}).detect(audio);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    }
    // A preprocessor whose only output is named other rather than features.
    OnnxBuilder wrong;
    wrong.input("waveform", OnnxType::Float32, {1, "samples"}).node("Identity", {"waveform"}, {"other"})
        .output("other", OnnxType::Float32, {1, "samples"});
    try {
        FsmnVadManager({bundle("wrong", wrong), scorer}).detect(std::vector<float>(1600, 0.0f));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: FSMN-VAD preprocessor produced no `features`");
    }
    // A scorer that reads features but outputs other instead of scores.
    OnnxBuilder noScores;
    noScores.input("feats", OnnxType::Float32, {1, "frames", 400}).node("Identity", {"feats"}, {"other"})
        .output("other", OnnxType::Float32, {1, "frames", 400});
    try {
        FsmnVadManager({bundle("pre", diarizationtest::fsmnPreprocessorModel()), bundle("noScores", noScores)})
            .detect(std::vector<float>(1600, 0.0f));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: FSMN-VAD scorer produced no `scores`");
    }
}
