/*
 * Exercises the diarization pipeline on ONNX graphs compiled into bundles: scripted models whose
 * segmentation scores are read straight from the input audio, a mask-sum embedding, and the
 * band-energy models run on the spoken conversation fixture. A local hub server from HubTest
 * serves the bundles for download. DiarizerTest compiles every graph under the test folder and
 * points XDG_DATA_HOME into it, so the default models directory stays there too. A DiarizerManager
 * must be initialised before it diarizes or extracts embeddings, cleanup returns it to the
 * uninitialised state, and speakers it has found persist across runs.
 */
#include "../OnnxTestTypes.hpp"
#include "DiarizationTestModels.hpp"
#include "StreamingDiarizerTestSupport.hpp"
#include "Dorive/Diarizer/Core/DiarizerManager.hpp"
#include "Dorive/Diarizer/DiarizationDER.hpp"
#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/ConversationFixture.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace dorive;
using diarizationtest::conversationBands;
using diarizationtest::conversationReference;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

using dorivetest::f32;
using dorivetest::i64;
using diarizationtest::segmentationFrames;

// "segments" [1, 589, classes]: the `classes` scores of frame f are the window's samples from
// start + f x classes on, so a test scripts the scores through the audio it passes.
OnnxBuilder scriptedSegmentation(std::int64_t start = 0, std::int64_t classes = 7, OnnxType type = f32) {
    // start + 589 x classes must not pass 160,000, or the sliced values no longer fill the
    // reshape.
    OnnxBuilder model;
    model.input("audio", f32, {1, 1, 160000})
        .constant("starts", i64, {1}, {static_cast<double>(start)})
        .constant("ends", i64, {1}, {static_cast<double>(start + segmentationFrames * classes)})
        .constant("axes", i64, {1}, {2})
        .node("Slice", {"audio", "starts", "ends", "axes"}, {"picked"})
        .constant("shape", i64, {3}, {1, static_cast<double>(segmentationFrames), static_cast<double>(classes)})
        .node("Reshape", {"picked", "shape"}, {"scores"});
    if (type == f32) {
        model.node("Identity", {"scores"}, {"segments"});
    } else {
        // Element type 11 is ONNX double, giving the Float64 output read back below.
        model.node("Cast", {"scores"}, {"segments"}, {OnnxAttribute("to", std::int64_t{11})});
    }
    model.output("segments", type, {1, segmentationFrames, classes});
    return model;
}

// "embedding" [3, 256]: row r is (12 x the sum of mask row r / 100) on its first value, zeros elsewhere.
OnnxBuilder maskSumEmbedding() {
    // The waveform input is ignored.
    std::vector<double> first(256, 0.0);
    first[0] = 0.12;
    OnnxBuilder model;
    model.input("waveform", f32, {3, 160000})
        .input("mask", f32, {3, segmentationFrames})
        .constant("axis", i64, {1}, {1})
        .node("ReduceSum", {"mask", "axis"}, {"sum"}, {OnnxAttribute("keepdims", 1)})
        .constant("direction", f32, {1, 256}, first)
        .node("MatMul", {"sum", "direction"}, {"embedding"})
        .output("embedding", f32, {3, 256});
    return model;
}

// Frame scores as window samples: class `best[f]` scores 1, the others 0.
std::vector<float> scriptedScores(const std::vector<int>& best, int classes = 7) {
    // Only the leading best.size() x classes samples are set; the rest of the 10 s window stays
    // zero.
    std::vector<float> audio(160000, 0.0f);
    for (std::size_t f = 0; f < best.size(); ++f) audio[f * static_cast<std::size_t>(classes) + static_cast<std::size_t>(best[f])] = 1.0f;
    return audio;
}

class DiarizerTest : public hubtest::HubTest {
protected:
    // Compiles the graph into a bundle under folder/local and loads it.
    std::shared_ptr<platform::ml::MLModel> model(const std::string& name, const OnnxBuilder& graph) {
        return platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder / "local", name, graph));
    }
    DiarizerModels bandModels() {
        return {model("pyannote_segmentation", diarizationtest::segmentationModel(conversationBands())),
                model("wespeaker_v2", diarizationtest::embeddingModel(conversationBands())), 0.25};
    }
    // The bundles are named as the download expects, so DiarizerModels::download fetches them from
    // the local server.
    fs::path writeHubRepository() {
        const fs::path hub = folder / "hub";
        testsupport::writeCompiledBundle(hub, ModelNames::Diarizer::segmentation,
                                         diarizationtest::segmentationModel(conversationBands()));
        testsupport::writeCompiledBundle(hub, ModelNames::Diarizer::embedding,
                                         diarizationtest::embeddingModel(conversationBands()));
        server.serveHubRepository("Vornhall/speaker-diarization-coreml", hub);
        return hub;
    }
    // Keeps the default models directory inside the test folder, as the hub test checks.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result, double shift = 0) {
    std::vector<DERSpeakerSegment> out;
    // Subtracting shift undoes the offset given to performCompleteDiarization, lining the
    // hypothesis up with the zero-based reference.
    for (const auto& s : result.segments) out.push_back({s.speakerId, s.startTimeSeconds - shift, s.endTimeSeconds - shift});
    return out;
}

}  // namespace

// Class 5 is {0,2}, class 4 {0,1}, class 2 {1} and class 0 no speaker.
TEST_F(DiarizerTest, SegmentationPowersetWindowAndOutputChecks) {
    const SegmentationProcessor processor;
    std::vector<int> best(segmentationFrames, 0);
    best[0] = 5;
    best[1] = 4;
    auto audio = scriptedScores(best);
    audio[2 * 7 + 2] = audio[2 * 7 + 4] = 2.0f;  // a tie between classes 2 and 4
    const auto segments = processor.getSegments(audio, *model("seg", scriptedSegmentation()), 160000).segments;
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].size(), static_cast<std::size_t>(segmentationFrames));
    EXPECT_EQ(segments[0][0], (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(segments[0][1], (std::vector<float>{1, 1, 0}));
    // The tie resolves to the lower index, class 2, so only speaker 1 is active.
    EXPECT_EQ(segments[0][2], (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(segments[0][3], (std::vector<float>{0, 0, 0}));

    // A Float64 output is read by its type.
    EXPECT_EQ(processor.getSegments(audio, *model("seg64", scriptedSegmentation(0, 7, OnnxType::Float64)), 160000)
                  .segments[0][0],
              (std::vector<float>{1, 0, 1}));

    // The window is the first 160,000 samples, zero-padded: the probe reads its last 4,123 samples.
    const auto tail = model("tail", scriptedSegmentation(160000 - segmentationFrames * 7));
    std::vector<float> shortWindow(80000, 1.0f);
    // The 80,000 samples are padded with zeros, so the probed tail is all zero, class 0 wins and
    // nobody is active.
    EXPECT_EQ(processor.getSegments(shortWindow, *tail, 160000).segments[0][0], (std::vector<float>{0, 0, 0}));
    std::vector<float> longWindow(200000, 0.0f);
    longWindow[160000 - segmentationFrames * 7 + 3] = 1.0f;  // class 3 of frame 0, inside the window
    longWindow[160000 + 1] = 5.0f;               // past the window: never seen
    // Class 3 is {2}, so frame 0 shows speaker 2 alone.
    EXPECT_EQ(processor.getSegments(longWindow, *tail, 160000).segments[0][0], (std::vector<float>{0, 0, 1}));

    // An eighth class has no speakers: refused.
    std::vector<int> eight(segmentationFrames, 0);
    eight[7] = 7;
    try {
        processor.getSegments(scriptedScores(eight, 8), *model("eight", scriptedSegmentation(0, 8)), 160000);
        FAIL() << "an eighth class was accepted";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
    }
    // No "segments" output.
    OnnxBuilder other = scriptedSegmentation();
    OnnxBuilder renamed;
    // The only output is "other", so the lookup of "segments" fails with the message checked
    // below.
    renamed.input("audio", f32, {1, 1, 160000}).node("Identity", {"audio"}, {"other"}).output("other", f32, {1, 1, 160000});
    try {
        processor.getSegments(audio, *model("renamed", renamed), 160000);
        FAIL() << "a model without segments was accepted";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.localizedDescription(), "Processing failed: Missing segments output from segmentation model");
    }
}

TEST_F(DiarizerTest, EmbeddingThresholdRepetitionAndMaskChecks) {
    // The probe puts mask row 0 at 140..267 and waveform row 0 at 39,990..40,117 into the embedding.
    OnnxBuilder probe;
    probe.input("waveform", f32, {3, 160000})
        .input("mask", f32, {3, segmentationFrames})
        .constant("ms", i64, {2}, {0, 140})
        .constant("me", i64, {2}, {3, 268})
        .constant("ax", i64, {2}, {0, 1})
        .node("Slice", {"mask", "ms", "me", "ax"}, {"maskPart"})
        .constant("ws", i64, {2}, {0, 39990})
        .constant("we", i64, {2}, {3, 40118})
        .node("Slice", {"waveform", "ws", "we", "ax"}, {"wavePart"})
        .node("Concat", {"maskPart", "wavePart"}, {"embedding"}, {OnnxAttribute("axis", std::int64_t{1})})
        .output("embedding", f32, {3, 256});
    const EmbeddingExtractor extractor(model("probe", probe));
    // No masks give no embeddings, whatever the audio.
    EXPECT_TRUE(extractor.getEmbeddings({}, {}, 10).empty());

    // 40,000 samples are a quarter window; the checks show the audio tiled to 160,000 samples and
    // the mask's first 147 frames (589 x 40000 / 160000 = 147.25, rounded down) tiled to 589, so
    // frame 147 reads mask value 0 again.
    std::vector<float> audio(40000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i) / 40000.0f;
    std::vector<float> mask(segmentationFrames);
    for (std::size_t f = 0; f < mask.size(); ++f) mask[f] = static_cast<float>(f);
    const auto embedding = extractor.getEmbeddings(audio, {mask}, 0)[0];
    for (std::size_t k = 0; k < 128; ++k) {
        const std::size_t frame = 140 + k;
        EXPECT_EQ(embedding[k], static_cast<float>(frame < 147 ? frame : (frame - 147) % 147)) << frame;
        const std::size_t sample = 39990 + k;
        EXPECT_EQ(embedding[128 + k], audio[sample % 40000]) << sample;
    }
    std::vector<float> exact(160000, 0.5f);
    EXPECT_EQ(extractor.getEmbeddings(exact, {mask}, 0)[0][5], 145.0f);  // V = M: no repetition

    std::vector<float> sparse(segmentationFrames, 0.0f);
    std::fill(sparse.begin(), sparse.begin() + 19, 0.5f);  // 9.5
    std::vector<float> justEnough(segmentationFrames, 0.0f);
    std::fill(justEnough.begin(), justEnough.begin() + 10, 1.0f);  // 10.0
    // Against threshold 10 the 9.5 mask yields zeros and the 10.0 mask passes, so the threshold is
    // inclusive; column 128 is then the first waveform value, 0.5.
    const auto thresholded = extractor.getEmbeddings(exact, {sparse, justEnough}, 10.0f);
    EXPECT_EQ(thresholded[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(thresholded[1][128], 0.5f);

    // Masks of unequal length are refused.
    try {
        extractor.getEmbeddings(exact, {mask, std::vector<float>(100, 1.0f)}, 0);
        FAIL() << "masks of different lengths were accepted";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
    }

    // Unlike a segmentation model without "segments", an embedding model without "embedding" is no
    // error: each mask gets 256 zeros.
    OnnxBuilder silent;
    silent.input("waveform", f32, {3, 160000}).input("mask", f32, {3, segmentationFrames}).node("Identity", {"mask"}, {"other"})
        .output("other", f32, {3, segmentationFrames});
    EXPECT_EQ(EmbeddingExtractor(model("silent", silent)).getEmbeddings(exact, {mask}, 0)[0], std::vector<float>(256, 0.0f));
}

TEST_F(DiarizerTest, TimedSegmentRulesOnScriptedFrames) {
    DiarizerManager manager;
    manager.initialize({model("seg", scriptedSegmentation()), model("emb", maskSumEmbedding()), 0});

    // Speaker 0 alone in frames 100-399 (mask sum 300: an embedding of norm 36).
    std::vector<int> best(segmentationFrames, 0);
    std::fill(best.begin() + 100, best.begin() + 400, 1);
    // Each frame spans 270 / 16000 = 0.016875 s, so frames 100 to 399 run from 1.6875 s to 6.75 s
    // (frame 400's start), shifted by the 100 s offset.
    auto result = manager.performCompleteDiarization(scriptedScores(best), 16000, 100.0);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, static_cast<float>(100 + 1.6875));
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(100 + 6.75));
    EXPECT_FLOAT_EQ(result.segments[0].qualityScore, 1.0f);
    // The first new speaker is numbered "1".
    EXPECT_EQ(result.segments[0].speakerId, "1");
    // Without debugMode neither the speaker database nor the timings are filled in.
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);

    // Ten active frames: no identity; eleven in a short run: an identity (the known speaker, whose speech time
    // grows) but no segment, the run being shorter than a second.
    for (const int active : {10, 11}) {
        DiarizerManager fresh;
        fresh.initialize({model("seg", scriptedSegmentation()), model("emb", maskSumEmbedding()), 0});
        std::vector<float> known(256, 0.0f);
        known[0] = 1.0f;
        fresh.initializeKnownSpeakers({Speaker("7", "Known", known)});
        std::vector<int> few(segmentationFrames, 0);
        std::fill(few.begin() + 50, few.begin() + 50 + active, 1);
        EXPECT_TRUE(fresh.performCompleteDiarization(scriptedScores(few)).segments.empty());
        // Eleven frames add 11 x 0.016875 = 0.185625 s to the matched known speaker; ten add
        // nothing.
        EXPECT_FLOAT_EQ(fresh.speakerManager().getSpeaker("7")->duration, active == 10 ? 0.0f : 11 * 0.016875f);
    }

    // Overlap: speakers 0 and 1 together in frames 100-399 count for both segments but for neither mask.
    DiarizerManager overlap;
    overlap.initialize({model("seg", scriptedSegmentation()), model("emb", maskSumEmbedding()), 0});
    std::vector<int> shared(segmentationFrames, 0);
    std::fill(shared.begin(), shared.begin() + 100, 1);       // speaker 0 alone
    std::fill(shared.begin() + 100, shared.begin() + 400, 4);  // 0 and 1
    std::fill(shared.begin() + 400, shared.end(), 2);          // speaker 1 alone to the end
    const auto both = overlap.performCompleteDiarization(scriptedScores(shared)).segments;
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FLOAT_EQ(both[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(both[0].endTimeSeconds, 6.75f);
    EXPECT_NEAR(both[0].embedding[0], 12.0f, 1e-4f);  // 100 masked frames, not 400
    EXPECT_FLOAT_EQ(both[1].startTimeSeconds, 1.6875f);
    EXPECT_FLOAT_EQ(both[1].endTimeSeconds, static_cast<float>(589 * 0.016875));  // open at the last frame
    EXPECT_NEAR(both[1].embedding[0], 0.12f * 189, 1e-3f);
    EXPECT_FLOAT_EQ(both[0].qualityScore, 1.0f);  // 400 active frames over a 400-frame segment
}

TEST_F(DiarizerTest, ChunksProgressOffsetsAndRefusedConfigurations) {
    const auto& conversation = testsupport::conversation();
    const std::span<const float> first25(conversation.samples.data(), 25 * 16000);
    const auto models = bandModels();
    const struct {
        float overlap;
        std::vector<double> progress;
    } rows[] = {{0.0f, {0.4, 0.8, 1.0, 1.0}}, {0.4f, {0.4, 0.8, 1.0, 1.0}}, {0.5f, {0.36, 0.72, 1.0, 1.0}}};
    for (const auto& row : rows) {
        DiarizerConfig config;
        config.chunkOverlap = row.overlap;
        DiarizerManager manager(config);
        manager.initialize(models);
        std::vector<double> progress;
        const auto result = manager.performCompleteDiarization(first25, 16000, 100.0, [&](double p) { progress.push_back(p); });
        ASSERT_EQ(progress.size(), row.progress.size()) << row.overlap;
        for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_NEAR(progress[i], row.progress[i], 1e-12);
        ASSERT_FALSE(result.segments.empty());
        for (const auto& segment : result.segments) {
            // Segment times carry the 100 s offset.
            EXPECT_GE(segment.startTimeSeconds, 100.0f);
            EXPECT_LE(segment.endTimeSeconds, 100.0f + 30.0f);
        }
    }

    DiarizerManager empty;
    empty.initialize(models);
    std::vector<double> reports;
    // Empty audio yields no segments and a single progress report of 1.0.
    EXPECT_TRUE(empty.performCompleteDiarization({}, 16000, 0, [&](double p) { reports.push_back(p); }).segments.empty());
    EXPECT_EQ(reports, std::vector<double>{1.0});

    DiarizerConfig stepless;
    stepless.chunkDuration = 3.4f;
    stepless.chunkOverlap = 2.6f;  // both round to 3 s: no step
    DiarizerManager refused(stepless);
    refused.initialize(models);
    // A sample rate of 0 is refused the same way, even with the default chunking.
    for (const std::int64_t rate : {std::int64_t{16000}, std::int64_t{0}}) {
        DiarizerManager& manager = rate == 0 ? empty : refused;
        try {
            manager.performCompleteDiarization(first25, rate);
            FAIL() << "a chunking that cannot advance was accepted";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        }
    }

    DiarizerManager uninitialised;
    // Diarizing before initialize throws; after cleanup the manager reports notInitialized again.
    EXPECT_THROW(uninitialised.performCompleteDiarization(first25), DiarizerError);
    uninitialised.initialize(models);
    uninitialised.cleanup();
    try {
        uninitialised.extractSpeakerEmbedding(first25);
        FAIL();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::notInitialized);
    }
}

TEST_F(DiarizerTest, LongChunksAreCoveredWhole) {
    const auto& conversation = testsupport::conversation();
    DiarizerConfig config;
    config.chunkDuration = 30.0f;
    DiarizerManager manager(config);
    manager.initialize(bandModels());
    const auto result = manager.performCompleteDiarization(conversation.samples);
    // The segmentation window is 10 s, so a segment starting between 12 and 28 s shows the 30 s
    // chunk was diarized beyond its first window.
    const bool pastFirstWindow = std::any_of(result.segments.begin(), result.segments.end(), [](const auto& s) {
        return s.startTimeSeconds > 12.0f && s.startTimeSeconds < 28.0f;
    });
    EXPECT_TRUE(pastFirstWindow);
    const auto der = DiarizationDER::compute(conversationReference(), hypothesis(result), 0.01, 0.25);
    EXPECT_LE(der.der, 0.10);
}

TEST_F(DiarizerTest, ConversationFromTheHubEndToEnd) {
    writeHubRepository();
    // With CI cleared the downloaded models get the default of every compute unit, checked below.
    testsupport::ScopedEnvironment ci("CI", std::nullopt);
    const auto models = DiarizerModels::download();
    EXPECT_TRUE(fs::exists(DiarizerModels::defaultModelsDirectory() / "pyannote_segmentation.mlmodelc/coremldata.bin"));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), folder / "data/Dorive/Models/speaker-diarization");
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, platform::ml::MLComputeUnits::all);

    DiarizerConfig config;
    config.debugMode = true;
    DiarizerManager manager(config);
    manager.initialize(models);
    const auto& conversation = testsupport::conversation();
    const auto result = manager.performCompleteDiarization(conversation.samples);
    const auto der = DiarizationDER::compute(conversationReference(), hypothesis(result), 0.01, 0.25);
    std::cout << "conversation DER " << der.der << " (miss " << der.miss << " s, false alarm " << der.falseAlarm
              << " s, confusion " << der.confusion << " s of " << der.totalRefSpeech << " s)" << std::endl;
    EXPECT_LE(der.der, 0.10);
    ASSERT_EQ(der.mapping.size(), 3u);
    std::set<std::string> mappedTo;
    for (const auto& [hyp, ref] : der.mapping) mappedTo.insert(ref);
    EXPECT_EQ(mappedTo, (std::set<std::string>{"A", "B", "C"}));
    EXPECT_EQ(manager.speakerManager().speakerCount(), 3);

    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    ASSERT_TRUE(result.timings);
    // The samples come from memory, so audio loading is reported as 0 s.
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    EXPECT_GE(result.timings->totalProcessingSeconds, result.timings->modelCompilationSeconds);
    EXPECT_GT(result.timings->modelCompilationSeconds, 0);

    // A second run over the same recording finds the enrolled speakers again.
    const auto again = manager.performCompleteDiarization(conversation.samples, 16000, 60.0);
    // The speakers enrolled by the first run are reused: the count stays 3 and, with the 60 s
    // offset removed, the mapping is unchanged.
    EXPECT_EQ(manager.speakerManager().speakerCount(), 3);
    const auto againDer = DiarizationDER::compute(conversationReference(), hypothesis(again, 60.0), 0.01, 0.25);
    EXPECT_EQ(againDer.mapping, der.mapping);

    // The whole-recording embedding of the first speaker's opening turn is closest to that speaker.
    const std::span<const float> opening(conversation.samples.data(), 5 * 16000);
    // The opening 5 s, embedded whole, must match the hypothesis speaker the first run mapped to
    // A.
    const auto embedding = manager.extractSpeakerEmbedding(opening);
    const auto match = manager.speakerManager().findSpeaker(embedding);
    ASSERT_TRUE(match.id);
    std::string speakerOfA;
    for (const auto& [hyp, ref] : der.mapping) if (ref == "A") speakerOfA = hyp;
    EXPECT_EQ(*match.id, speakerOfA);
}

TEST_F(DiarizerTest, ModelFoldersConfigurationsAndLocalBundles) {
    writeHubRepository();
    // The default configuration depends on CI, which the build machine may set.
    testsupport::ScopedEnvironment notCi("CI", std::nullopt);
    // A folder named after the repository is used as it is; another name puts the repository beside it.
    const auto named = DiarizerModels::download(folder / "x/speaker-diarization");
    EXPECT_TRUE(fs::exists(folder / "x/speaker-diarization/wespeaker_v2.mlmodelc"));
    platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    // A folder with another name puts the repository beside it as y/speaker-diarization and is
    // never created; the passed configuration sets the compute units.
    const auto other = DiarizerModels::load(folder / "y/elsewhere", cpu);
    EXPECT_TRUE(fs::exists(folder / "y/speaker-diarization/wespeaker_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "y/elsewhere"));
    EXPECT_EQ(other.embeddingModel->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(named.segmentationModel->configuration().computeUnits, platform::ml::MLComputeUnits::all);
    {
        testsupport::ScopedEnvironment ci("CI", "true");
        // With CI set the default uses CPU and Neural Engine; without it, every unit and
        // low-precision GPU accumulation.
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    }
    {
        testsupport::ScopedEnvironment ci("CI", std::nullopt);
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
        EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));

    // Loading from explicit bundle paths never contacts the server: a missing segmentation bundle
    // throws MLModelError and no request is recorded.
    server.clearRequests();
    EXPECT_THROW(DiarizerModels::load(folder / "missing.mlmodelc", folder / "x/speaker-diarization/wespeaker_v2.mlmodelc"),
                 platform::ml::MLModelError);
    EXPECT_TRUE(server.requests().empty());
    const auto local = DiarizerModels::load(folder / "x/speaker-diarization/pyannote_segmentation.mlmodelc",
                                            folder / "x/speaker-diarization/wespeaker_v2.mlmodelc");
    // Loading from bundle paths still reports a non-negative compilation time.
    EXPECT_GE(local.compilationDuration, 0);
}

// Each bundle's model.onnx is mutated 60 times, seeds 140 and 141; the callback loads both bundles
// anew and diarizes 12 s, and the predicate names the two error types a mutated model may raise.
// Each bundle must see at least one mutation rejected.
TEST_F(DiarizerTest, DamagedModelsGiveSegmentsOrTheirErrors) {
    const fs::path segmentation = testsupport::writeCompiledBundle(folder / "damaged", "segmentation",
                                                                   diarizationtest::segmentationModel(conversationBands()));
    const fs::path embedding = testsupport::writeCompiledBundle(folder / "damaged", "embedding",
                                                                diarizationtest::embeddingModel(conversationBands()));
    const auto& samples = testsupport::conversation().samples;
    const std::span<const float> first12(samples.data(), 12 * 16000);
    unsigned seed = 140;
    for (const fs::path& bundle : {segmentation, embedding}) {
        const auto outcome = testsupport::runFileMutations({.name = bundle.filename().string(), .seed = seed++, .count = 60},
                                                           bundle / "model.onnx", [&] {
            DiarizerManager manager;
            manager.initialize(DiarizerModels::load(segmentation, embedding, std::nullopt));
            manager.performCompleteDiarization(first12, 16000);
        }, testsupport::isOneOf<DiarizerError, platform::ml::MLModelError>);
        EXPECT_GT(outcome.rejected, 0) << bundle.filename();
    }
}
