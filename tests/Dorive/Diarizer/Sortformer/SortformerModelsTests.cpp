// The streaming Sortformer model: loading, metadata, compute units and one chunk's run.
#include "../DiarizerTestSupport.hpp"
#include "../StreamingDiarizationModels.hpp"
#include "../../Shared/Download/HubTestSupport.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerModels.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dorive;
using diarizationtest::LogLines;
using diarizationtest::SortformerModelOptions;
using platform::ml::MLComputeUnits;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

namespace {

class SortformerModelsTest : public hubtest::HubTest {
protected:
    // Writes the streaming test model as a compiled bundle under folder/local with the given name
    // and loads it with the default configuration on the CPU only; callers that build several
    // models pass a different name each time so that every case gets its own bundle.
    SortformerModels local(const SortformerModelOptions& options = {}, const std::string& name = "Sortformer_v2.1") {
        const auto bundle = testsupport::writeCompiledBundle(folder / "local", name,
                                                             diarizationtest::streamingSortformerModel(options));
        return SortformerModels::load(SortformerConfig::defaultConfig(), bundle, MLComputeUnits::cpuOnly);
    }
    // Counts the captured log lines that begin with prefix, so a test can check how many times a
    // warning was written, not only that it was written at least once.
    std::size_t count(const LogLines& log, const std::string& prefix) const {
        const auto lines = log.all();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    // Points XDG_DATA_HOME at folder/data for the fixture's lifetime; the hub test expects
    // downloads without an explicit cache folder to land under data/Dorive/Models there.
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (folder / "data").string()};
};

// A model with the six inputs that gives only the named outputs (each a copy of a fitting input).
OnnxBuilder partialModel(const std::vector<std::string>& outputs) {
    OnnxBuilder model;
    model.input("chunk", OnnxType::Float32, {1, 112, 128})
        .input("chunk_lengths", OnnxType::Int32, {1})
        .input("spkcache", OnnxType::Float32, {1, 188, 512})
        .input("spkcache_lengths", OnnxType::Int32, {1})
        .input("fifo", OnnxType::Float32, {1, 40, 512})
        .input("fifo_lengths", OnnxType::Int32, {1});
    for (const auto& name : outputs) {
        // The output's type follows its name: a name containing "lengths" becomes an Int32 [1]
        // copy of chunk_lengths, and any other name becomes a Float32 [1, 40, 512] copy of fifo.
        // Only which output names exist matters to the tests, not their values.
        const bool length = name.find("lengths") != std::string::npos;
        model.node("Identity", {length ? "chunk_lengths" : "fifo"}, {name})
            .output(name, length ? OnnxType::Int32 : OnnxType::Float32,
                    length ? std::vector<testsupport::OnnxDim>{1} : std::vector<testsupport::OnnxDim>{1, 40, 512});
    }
    return model;
}

}  // namespace

TEST_F(SortformerModelsTest, EmbeddedGeometryIsReadStrictly) {
    struct Case {
        std::string key;
        std::optional<std::string> value;  // none: the key is missing
        bool readable;
    };
    const std::vector<Case> cases = {
        {"chunk_len", "+6", true},   {"chunk_len", "-6", true},   {"chunk_len", "6.0", false},
        {"chunk_len", "", false},    {"chunk_len", " 6", false},  {"chunk_len", "6 ", false},
        {"chunk_len", "+-6", false}, {"fifo_len", "99999999999999999999", false},
        {"spkcache_len", std::nullopt, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value.value_or("(missing)"));
        SortformerModelOptions options;
        if (c.value) {
            options.metadata[c.key] = *c.value;
        } else {
            // The default options already carry every geometry key, so erasing one is the only way
            // to test a missing key.
            options.metadata.erase(c.key);
        }
        const auto models = local(options, "m" + std::to_string(index++));
        const auto embedded = models.embeddedConfig();
        EXPECT_EQ(embedded.has_value(), c.readable);
        if (embedded && c.key == "chunk_len") {
            // std::stoll gives the number the parser should have read, so "+6" must yield 6 and
            // "-6" must yield -6; a sign is accepted, but whitespace, decimals, a double sign and
            // out-of-range digits are not.
            EXPECT_EQ(embedded->chunkLen, std::stoll(*c.value));
        }
    }
    // The metadata survives random damage as an absent or present geometry, never a crash.
    for (const auto& damaged : testsupport::mutationsOf("188", 7, 30)) {
        SortformerModelOptions options;
        options.metadata["spkcache_len"] = damaged;
        EXPECT_NO_THROW(local(options, "mutated" + std::to_string(index++)).embeddedConfig());
    }
}

TEST_F(SortformerModelsTest, AMismatchedGeometryIsReportedOnce) {
    // The log is created before the models load, so every warning written during this test is
    // captured.
    LogLines log;
    // The default configuration matches the bundle's embedded geometry (chunkLen 6), so there is
    // nothing to report.
    EXPECT_FALSE(local().reportConfigurationMismatch(SortformerConfig::defaultConfig()));
    EXPECT_EQ(count(log, "Sortformer config mismatch"), 0u);
    EXPECT_TRUE(local().reportConfigurationMismatch(SortformerConfig::efficientV2_1()));
    EXPECT_TRUE(log.has("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
                        "produces incorrect and much slower diarization. diarizer(chunkLen=25, leftCtx=1, "
                        "rightCtx=7, fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, "
                        "fifoLen=40, spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig "
                        "matching the model variant."));
    // Without metadata there is no embedded geometry to compare against, so nothing is reported.
    // The count stays at the single warning from the efficientV2_1 call.
    SortformerModelOptions without;
    without.metadata.clear();
    EXPECT_FALSE(local(without, "plain").reportConfigurationMismatch(SortformerConfig::efficientV2_1()));
    EXPECT_EQ(count(log, "Sortformer config mismatch"), 1u);
}

TEST_F(SortformerModelsTest, OneChunkFillsTheInputsAndReadsTheOutputs) {
    const auto models = local();
    const auto config = SortformerConfig::defaultConfig();
    std::vector<float> chunk(3 * 128, 5.0f);  // three frames, the rest of the window is zero
    std::vector<float> cache(2 * 512, 0.0f);
    std::fill(cache.begin() + 512, cache.end(), -20.0f);  // a silent second row
    // Arguments are the chunk, its length in mel frames, the cache, the cache length, the FIFO,
    // the FIFO length and the config. A length of 104 gives 104 / 8 = 13 valid embedding frames,
    // but the outputs still span the full 112-frame window (14 rows). The first row averages 8
    // input frames, three of which are 5, giving 5 × 3 / 8 = 1.875.
    auto output = models.runMainModel(chunk, 104, cache, 2, {}, 0, config);
    EXPECT_EQ(output.chunkLength, 13);
    ASSERT_EQ(output.chunkEmbeddings.size(), 14u * 512);
    EXPECT_FLOAT_EQ(output.chunkEmbeddings[0], 5.0f * 3 / 8);
    EXPECT_EQ(output.chunkEmbeddings[512], 0.0f);
    EXPECT_EQ(output.chunkEmbeddings[200], 0.0f);  // beyond the band means
    // Prediction rows are the cache rows followed by the 14 chunk rows, with four speaker values
    // per row.
    ASSERT_EQ(output.predictions.size(), (2u + 14) * 4);
    EXPECT_GT(output.predictions[0], 0.9f);   // cache row 0: level 0, above the speech threshold
    EXPECT_LT(output.predictions[4], 0.01f);  // cache row 1: silence
    EXPECT_LT(output.predictions[3], 1e-6f);  // slot 3 never speaks

    // The next run overwrites everything: a longer chunk is cut to the window, the stale cache row is gone.
    std::vector<float> longChunk(200 * 128, 1.0f);
    // Only the stated lengths count, not the vector sizes. The 41-row FIFO with length 40 gives 40
    // + 14 prediction rows, and the 200-frame chunk fills just the 112-frame window. The last
    // embedding row (13) therefore averages frames that are all 1.0.
    output = models.runMainModel(longChunk, 112, {}, 0, std::vector<float>(41 * 512, -20.0f), 40, config);
    EXPECT_EQ(output.predictions.size(), (40u + 14) * 4);
    EXPECT_FLOAT_EQ(output.chunkEmbeddings[13 * 512], 1.0f);
    // Unlike oversized data, which is cut to the window, a length argument of 2^40 frames ends the
    // run with SortformerError.
    EXPECT_THROW(models.runMainModel(chunk, 1ll << 40, {}, 0, {}, 0, config), SortformerError);
}

TEST_F(SortformerModelsTest, OutputNamesFallBackAndHalfEmbeddingsAreWidened) {
    const auto config = SortformerConfig::defaultConfig();
    const std::vector<float> chunk(112 * 128, 2.0f);
    SortformerModelOptions plain;
    plain.plainNames = true;
    SortformerModelOptions half;
    half.halfEmbeddings = true;
    SortformerModelOptions emptyLengths;
    emptyLengths.plainNames = true;
    emptyLengths.emptyLengthsOut = true;
    int index = 0;
    // Plain output names, half-precision embeddings and an empty lengths output must all produce
    // the same float result. The value 2.0 is exact in half precision, so the widened value can be
    // compared exactly.
    for (const auto* options : {&plain, &half, &emptyLengths}) {
        const auto output = local(*options, "f" + std::to_string(index++)).runMainModel(chunk, 112, {}, 0, {}, 0, config);
        EXPECT_EQ(output.chunkLength, 14);
        EXPECT_EQ(output.predictions.size(), 14u * 4);
        EXPECT_EQ(output.chunkEmbeddings[0], 2.0f);
    }

    struct Missing {
        std::vector<std::string> outputs;
        std::string message;
    };
    // The messages show the order of the checks: predictions first, then lengths, then embeddings.
    // Each message names the first group for which neither accepted name exists, and
    // speaker_logits does not stand in for the predictions.
    const std::vector<Missing> missing = {
        {{"chunk_pre_encoder_lengths", "chunk_pre_encoder_embs"}, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {{"speaker_preds", "chunk_pre_encoder_embs_out"},
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {{"speaker_preds_out", "chunk_pre_encoder_lengths_out"}, "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {{"speaker_logits"}, "Inference failed: Missing speaker_preds or speaker_preds_out"},
    };
    for (const auto& m : missing) {
        const auto bundle = testsupport::writeCompiledBundle(folder / "partial", "p" + std::to_string(index++),
                                                             partialModel(m.outputs));
        // This builds SortformerModels directly from the loaded model, bypassing
        // SortformerModels::load, so the partial outputs reach runMainModel unchanged.
        const SortformerModels models(config, platform::ml::MLModel::load(bundle), 0);
        try {
            models.runMainModel(chunk, 112, {}, 0, {}, 0, config);
            // This line is reached only when the run did not throw, which would mean the missing
            // output went unnoticed.
            ADD_FAILURE() << m.message;
        } catch (const SortformerError& error) {
            EXPECT_EQ(std::string(error.what()), m.message);
        }
    }
}

TEST_F(SortformerModelsTest, ComputeUnitsFollowVariantPrecisionAndMemory) {
    const std::uint64_t gib = 1ull << 30;
    // This is 7.9 GiB, truncated to whole bytes. The log message below prints it as "7.9 GB".
    const auto small = static_cast<std::uint64_t>(7.9 * static_cast<double>(gib));
    auto palettized = SortformerConfig::highContextV2_1();
    palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    struct Case {
        SortformerConfig config;
        std::uint64_t memory;
        MLComputeUnits expected;
    };
    // Only fp16 high-context heads on the 7.9 GiB device get CPU only. Palettized precision, a
    // smaller variant, 8 GiB of memory, or a config without a variant all get every unit.
    const std::vector<Case> cases = {
        {SortformerConfig::highContextV2_1(), small, MLComputeUnits::cpuOnly},
        {SortformerConfig::highContextV2(), small, MLComputeUnits::cpuOnly},
        {palettized, small, MLComputeUnits::all},
        {SortformerConfig::balancedV2_1(), small, MLComputeUnits::all},
        {SortformerConfig::highContextV2_1(), 8 * gib, MLComputeUnits::all},
        {SortformerConfig(), small, MLComputeUnits::all},
    };
    LogLines log;
    for (const auto& c : cases) EXPECT_EQ(SortformerModels::recommendedComputeUnits(c.config, c.memory), c.expected);
    // One warning is written for each CPU-only choice, and the table contains two such cases.
    EXPECT_EQ(count(log, "Loading large fp16 "), 2u);
    EXPECT_TRUE(log.has("Loading large fp16 highContextV2_1 head on a 7.9 GB device: a device with this much memory "
                        "gets CPU-only compute to avoid the multi-minute Neural Engine compile hang. Use the "
                        "palettized precision of SortformerConfig for an ANE-friendly ~330MB build, or pass "
                        "computeUnits explicitly to override."));

    // Units given explicitly are used as they are, without the rule's warning.
    const auto bundle = testsupport::writeCompiledBundle(folder / "local", "explicit",
                                                         diarizationtest::streamingSortformerModel());
    // Explicitly passed units reach the model's configuration unchanged, and no new warning is
    // added (the count stays at 2).
    const auto models = SortformerModels::load(SortformerConfig::highContextV2_1(), bundle, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(count(log, "Loading large fp16 "), 2u);

    {
        // Setting CI, even to an empty string, selects CPU and Neural Engine. Only removing the
        // variable brings back all units.
        testsupport::ScopedEnvironment ci("CI", "");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    testsupport::ScopedEnvironment noCi("CI", std::nullopt);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST_F(SortformerModelsTest, BundlesComeFromTheHubRepository) {
    const fs::path hub = folder / "hub";
    testsupport::writeCompiledBundle(hub / "v3/fp16", "Sortformer_v2.1", diarizationtest::streamingSortformerModel());
    SortformerModelOptions half;
    half.halfEmbeddings = true;
    testsupport::writeCompiledBundle(hub / "v3/palettized", "Sortformer_v2.1", diarizationtest::streamingSortformerModel(half));
    server.serveHubRepository("Vornhall/diar-streaming-sortformer-coreml", hub);

    // A configuration that names no bundle fails before anything is asked of the hub.
    try {
        // A default-constructed SortformerConfig has no model variant, so there is no bundle to
        // name. The error is raised before any request reaches the hub, which the empty request
        // list confirms.
        SortformerModels::loadFromHuggingFace(SortformerConfig());
        FAIL();
    } catch (const SortformerError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_TRUE(server.requests().empty());

    std::vector<DownloadProgress> reports;
    // Only the bundle for the requested precision is downloaded. With no cache folder given, it
    // goes under XDG_DATA_HOME/Dorive/Models/sortformer.
    const auto models = SortformerModels::loadFromHuggingFace(
        SortformerConfig::defaultConfig(), std::nullopt, std::nullopt,
        [&](const DownloadProgress& progress) { reports.push_back(progress); });
    EXPECT_TRUE(fs::exists(folder / "data/Dorive/Models/sortformer/v3/fp16/Sortformer_v2.1.mlmodelc/model.onnx"));
    EXPECT_FALSE(fs::exists(folder / "data/Dorive/Models/sortformer/v3/palettized"));
    EXPECT_GT(models.compilationDuration(), 0.0);
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(models.embeddedConfig()->fifoLen, 40);

    auto palettized = SortformerConfig::defaultConfig();
    palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    const auto cache = folder / "elsewhere";
    // An explicit cache folder takes the place of the Dorive/Models root, so the bundle lands
    // directly under cache/sortformer/v3.
    const auto half16 = SortformerModels::loadFromHuggingFace(palettized, cache, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(cache / "sortformer/v3/palettized/Sortformer_v2.1.mlmodelc"));
    // The palettized bundle was written with half embeddings, so this also checks widening on a
    // hub-loaded model; 0.5 is exact in half precision.
    const auto output = half16.runMainModel(std::vector<float>(112 * 128, 0.5f), 112, {}, 0, {}, 0, palettized);
    EXPECT_EQ(output.chunkEmbeddings[0], 0.5f);
}
