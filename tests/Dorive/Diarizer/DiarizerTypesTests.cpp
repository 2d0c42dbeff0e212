/*
 * Unit tests for the diarizer's plain types: config defaults, segment durations and ids, and error
 * text. They also cover pipeline timing totals, percentages and bottleneck choice, the JSON form
 * of timings and chunk embeddings, audio and embedding validation, and the normalise and
 * log-sum-exp helpers. The last test feeds hundreds of mutated JSON documents to both decoders,
 * and each must end within a time limit.
 */
#include "Dorive/Diarizer/Clustering/VDSPOperations.hpp"
#include "Dorive/Diarizer/Core/AudioValidation.hpp"
#include "Dorive/Diarizer/Core/DiarizerTypes.hpp"
#include "Dorive/Diarizer/DiarizerError.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numbers>

using namespace dorive;

TEST(DiarizerTypes, DefaultsAndDerivedValues) {
    const auto config = DiarizerConfig::defaultConfig();
    // The config is compared field by field in constructor order, so reordering fields changes
    // this literal.
    EXPECT_EQ(config, (DiarizerConfig{0.7f, 1.0f, 2.0f, 0.5f, -1, 10.0f, false, 10.0f, 0.0f}));
    // Two segments built from identical arguments still get different ids, so the id is not
    // derived from the arguments; duration is end minus start, 4.0 - 2.5 = 1.5.
    const TimedSpeakerSegment a("1", {}, 2.5f, 4.0f, 1.0f), b("1", {}, 2.5f, 4.0f, 1.0f);
    EXPECT_FLOAT_EQ(a.durationSeconds(), 1.5f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(DiarizerError(DiarizerError::Kind::notInitialized).localizedDescription(),
              "Diarization system not initialized. Call initialize() first.");
}

TEST(DiarizerTypes, TimingTotalsPercentagesAndBottleneck) {
    // Inference 9 is segmentation, embedding and clustering (2 + 3 + 4); processing 10 is all six
    // stages. Each percentage is the stage over 10, so clustering's 4 gives 40.
    const PipelineTimings timings(1, 0, 2, 3, 4, 0);
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 9);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 10);
    const std::map<std::string, double> expected = {{"Model Compilation", 10}, {"Audio Loading", 0},
                                                     {"Segmentation", 20},     {"Embedding Extraction", 30},
                                                     {"Speaker Clustering", 40}, {"Post Processing", 0}};
    const auto percentages = timings.stagePercentages();
    ASSERT_EQ(percentages.size(), expected.size());
    for (const auto& [name, value] : expected) EXPECT_NEAR(percentages.at(name), value, 1e-9) << name;
    EXPECT_EQ(timings.bottleneckStage(), "Speaker Clustering");
    EXPECT_EQ(PipelineTimings(0, 0, 5, 5, 1, 0).bottleneckStage(), "Segmentation");  // ties: the earlier stage
    // A zero total yields no percentages, and the bottleneck falls back to the first stage.
    EXPECT_TRUE(PipelineTimings().stagePercentages().empty());
    EXPECT_EQ(PipelineTimings().bottleneckStage(), "Model Compilation");
}

TEST(DiarizerTypes, DocumentsKeepFieldOrderStoredTotalsAndRequireEveryKey) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    // ordered_json keeps insertion order, so the first key shows the order in which fields are
    // written.
    nlohmann::ordered_json json = timings;
    EXPECT_EQ(json.begin().key(), "modelCompilationSeconds");
    // Decoding keeps the stored total rather than recomputing it from the stages.
    json["totalProcessingSeconds"] = 99;  // disagrees with the stages: kept as stored
    const auto decoded = json.get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds, 99);
    EXPECT_DOUBLE_EQ(decoded.postProcessingSeconds, 6);

    const ChunkEmbedding chunk{"3", 1, 2, 0.5, 10.5, {1.0f, 2.0f}, {0.25, 0.5}};
    nlohmann::ordered_json chunkJson = chunk;
    std::vector<std::string> keys;
    for (auto it = chunkJson.begin(); it != chunkJson.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds",
                                              "endTimeSeconds", "embedding256", "rho128"}));
    EXPECT_EQ(chunkJson.get<ChunkEmbedding>(), chunk);
    // Every key is required: a missing one throws instead of defaulting.
    chunkJson.erase("rho128");
    EXPECT_THROW(chunkJson.get<ChunkEmbedding>(), nlohmann::json::exception);
    // Reparsing into plain json checks that the type error does not depend on the ordered flavour.
    nlohmann::json wrongType = nlohmann::json::parse(nlohmann::ordered_json(chunk).dump());
    wrongType["chunkIndex"] = "one";
    EXPECT_THROW(wrongType.get<ChunkEmbedding>(), nlohmann::json::exception);
}

TEST(DiarizerTypes, AudioAndEmbeddingValidation) {
    const AudioValidation validation;
    // One second of a 440 Hz tone at amplitude 0.5; durations in the rows are samples / 16000, so
    // 8000 gives 0.5 and 32000 gives 2.0.
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440 * i / 16000);
    struct Row {
        std::vector<float> samples;
        bool valid;
        float duration;
        std::vector<std::string> issues;
    };
    const std::vector<Row> rows = {
        {{}, false, 0, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
        {std::vector<float>(tone.begin(), tone.begin() + 8000), false, 0.5f, {"Audio too short (minimum 1 second)"}},
        {tone, true, 1.0f, {}},
        {std::vector<float>(32000, 0.0f), false, 2.0f, {"Audio too quiet or silent"}},
    };
    for (const auto& row : rows) {
        const auto result = validation.validateAudio(row.samples);
        EXPECT_EQ(result.isValid, row.valid) << row.samples.size();
        EXPECT_FLOAT_EQ(result.durationSeconds, row.duration);
        EXPECT_EQ(result.issues, row.issues);
    }
    // A norm of 0.2 passes, while 256 values of 0.001 (norm 0.016) fail.
    std::vector<float> single(256, 0.0f);
    single[3] = 0.2f;
    EXPECT_TRUE(validation.validateEmbedding(single));
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>(256, 0.001f)));
    // A single NaN rejects an otherwise valid vector.
    single[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(validation.validateEmbedding(single));
    EXPECT_FALSE(validation.validateEmbedding({}));
}

TEST(VDSPOperations, NormaliseAndLogSumExp) {
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    // A zero vector comes back as zeros instead of being divided by a zero norm.
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0, 0}), (std::vector<float>{0, 0, 0}));
    const auto unit = VDSPOperations::l2Normalize(std::vector<float>{3, 4});
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::log(2.0f));
    // Stays finite at 1000 + log 2, where exp(1000) alone would overflow a float.
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000 + std::log(2.0f));
    // An empty input is log of an empty sum, minus infinity.
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
}

TEST(DiarizerTypes, DamagedDocumentsFailCleanly) {
    // The chunk's rho128 has one value here, so it need not match the embedding's length.
    const std::string chunk = nlohmann::ordered_json(ChunkEmbedding{"3", 1, 2, 0.5, 10.5, {1.0f, 2.0f}, {0.25}}).dump();
    const std::string timings = nlohmann::ordered_json(PipelineTimings(1, 2, 3, 4, 5, 6)).dump();
    for (const auto& [document, seed] : {std::pair{chunk, 41u}, std::pair{timings, 42u}}) {
        for (const auto& damaged : testsupport::mutationsOf(document, seed, 300)) {
            ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
                try {
                    // Both decoders see every damaged document. Only nlohmann::json exceptions are
                    // caught, so any other exception type is not absorbed here.
                    const auto json = nlohmann::json::parse(damaged);
                    (void)json.get<ChunkEmbedding>();
                    (void)json.get<PipelineTimings>();
                } catch (const nlohmann::json::exception&) {
                }
            }));
        }
    }
}
