// Sortformer configuration, feature loading and the speaker-cache and FIFO state update.
#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "support/GeneratedData.hpp"
#include "support/SignalFingerprint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>

using namespace dorive;

namespace {

// Width of one embedding row. The error messages below imply 512: 7168 = 14 × 512.
constexpr std::int64_t D = SortformerConfig::preEncoderDims;
using Variant = SortformerConfig::Variant;
using Precision = SortformerConfig::ModelPrecision;

SortformerConfig custom(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                        std::int64_t silFrames = 3) {
    // The memberwise constructor with no variant and fp16. Left and right context are fixed at 1
    // and 7, as in the default preset, and period is the speaker-cache update period.
    return SortformerConfig(std::nullopt, Precision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f,
                            silFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

// Frame g's embedding, as the NumPy reference makes it: the frame number first.
std::vector<float> embedding(std::int64_t frame) {
    std::vector<float> values(D);
    for (std::int64_t d = 0; d < D; ++d) values[d] = static_cast<float>((frame * 7 + d * 13) % 101) / 101.0f;
    // The first value of each row is the frame number, so any cache row can be traced back to the
    // frame it was copied from. The compression and streaming tests read it back at index r × D.
    values[0] = static_cast<float>(frame);
    return values;
}

std::vector<float> embeddings(std::int64_t first, std::int64_t count) {
    std::vector<float> out;
    for (std::int64_t g = first; g < first + count; ++g) {
        const auto e = embedding(g);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<float> floats(const nlohmann::json& values) {
    std::vector<float> out;
    // JSON has no infinities, so the reference writes null where a score is -inf.
    for (const auto& v : values) out.push_back(v.is_null() ? -std::numeric_limits<float>::infinity() : v.get<float>());
    return out;
}

const nlohmann::json& stateReference() {
    static std::once_flag once;
    static nlohmann::json document;
    // The reference document is parsed once and shared by every test that reads it.
    std::call_once(once, [] {
        const auto folder = testsupport::generatedData(QUENDEL_SORTFORMER_STATE_REFERENCE, "sortformer-state",
                                                       "state_reference.json");
        std::ifstream in(folder / "state_reference.json");
        document = nlohmann::json::parse(in);
    });
    return document;
}

void expectNearRelative(const std::vector<float>& got, const std::vector<float>& expected, float tolerance,
                        const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isinf(expected[i])) {
            EXPECT_EQ(got[i], expected[i]) << what << " at " << i;
        } else {
            // The tolerance is absolute for values up to 1 and relative above that. For example,
            // an expected 1000 with a tolerance of 1e-6 allows 1e-3. Infinities must match
            // exactly, because a difference of infinities is not finite.
            EXPECT_NEAR(got[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i]))) << what << " at " << i;
        }
    }
}

}  // namespace

TEST(SortformerConfig, MemberwiseClampingPresetsAndCompatibility) {
    // The constructor clamps its inputs. With chunkLen 6 and fifoLen 40, a period of 100 becomes
    // 46 (6 + 40) and a period of 2 becomes 6.
    EXPECT_EQ(custom(0, 40, 188, 31).chunkLen, 1);
    EXPECT_EQ(custom(6, 40, 10, 31).spkcacheLen, 16);
    EXPECT_EQ(custom(6, 40, 188, 100).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(custom(6, 40, 188, 2).spkcacheUpdatePeriod, 6);
    auto assigned = custom(6, 40, 188, 31);
    // Only the constructor clamps. A zero stored this way is caught later by validate().
    assigned.chunkLen = 0;  // later assignments are stored as they are
    EXPECT_EQ(assigned.chunkLen, 0);
    EXPECT_FALSE(SortformerConfig().modelVariant());

    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    EXPECT_EQ(SortformerConfig::fastV2_1().modelVariant(), Variant::fastV2_1);
    // 112 = (chunkLen 6 + left 1 + right 7) × 8 and 48 = 6 × 8. For efficientV2_1 the same formula
    // gives (25 + 1 + 7) × 8 = 264.
    EXPECT_EQ(SortformerConfig::defaultConfig().chunkMelFrames(), 112);
    EXPECT_EQ(SortformerConfig::defaultConfig().coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::highContextV2_1().spkcacheUpdatePeriod, 340);
    EXPECT_EQ(SortformerConfig::balancedV2().fifoLen, 188);
    for (const auto* preset : {&SortformerConfig::fastV2(), &SortformerConfig::balancedV2_1(),
                               &SortformerConfig::highContextV2(), &SortformerConfig::efficientV2_1()}) {
        EXPECT_EQ(preset->frameDurationSeconds(), 0.08f);
        EXPECT_EQ(*preset, ModelNames::Sortformer::defaultConfiguration(*preset->modelVariant()));
        EXPECT_NO_THROW(preset->validate());
    }
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
}

TEST(SortformerConfig, GeometriesTheStreamingPathCannotRunAreRefused) {
    const auto refused = [](const SortformerConfig& config) {
        try {
            config.validate();
        } catch (const SortformerError& error) {
            return error.kind() == SortformerError::Kind::configurationError;
        }
        return false;
    };
    // The compression ranks (cache + spill + silence rows) x 4 (frame, speaker) pairs, whose indices must stay
    // below the marker of an unfilled slot.
    EXPECT_FALSE(refused(custom(6, 40, 24962, 31)));  // (24962 + 31 + 3) x 4 = 99984
    EXPECT_TRUE(refused(custom(6, 40, 24966, 31)));   // 100000 pairs: real frames would be read as unfilled
    auto config = SortformerConfig::defaultConfig();
    config.chunkLen = 0;
    EXPECT_TRUE(refused(config));
    config = SortformerConfig::defaultConfig();
    config.chunkRightContext = -1;
    EXPECT_TRUE(refused(config));
    config = SortformerConfig::defaultConfig();
    config.predScoreThreshold = 1.5f;
    EXPECT_TRUE(refused(config));
    config = SortformerConfig::defaultConfig();
    // Even the largest int64 chunk length is refused, not accepted.
    config.chunkLen = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(refused(config));
    // The state updater's constructor validates its config and throws the same error.
    EXPECT_THROW(SortformerStateUpdater{custom(6, 40, 24966, 31)}, SortformerError);
}

TEST(SortformerConfig, ErrorDescriptions) {
    EXPECT_EQ(std::string(SortformerError::inferenceFailed("Missing speaker_preds").what()),
              "Inference failed: Missing speaker_preds");
    EXPECT_EQ(std::string(SortformerError::notInitialized().what()),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(std::string(SortformerError(SortformerError::Kind::invalidAudioData).what()), "Invalid audio data provided.");
    EXPECT_EQ(std::string(SortformerError::modelLoadFailed("x").what()), "Failed to load Sortformer model: x");
}

TEST(SortformerFeatureLoader, ChunksCarryContextAndOnlyFullLookAhead) {
    const auto config = SortformerConfig::defaultConfig();
    SortformerFeatureLoader oneSecond(config, std::vector<float>(16000, 0.01f));
    // One second of audio is shorter than the first chunk's 104 frames, so there is no chunk with
    // a full look-ahead.
    EXPECT_EQ(oneSecond.numChunks(), 0);
    EXPECT_FALSE(oneSecond.next());

    std::vector<float> twoSeconds(32000);
    for (std::size_t i = 0; i < twoSeconds.size(); ++i) twoSeconds[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    SortformerFeatureLoader loader(config, twoSeconds);  // 201 frames
    // Chunk i covers core frames [48i, 48i + 48) plus 56 frames of look-ahead. Chunk 2 ends at
    // 200, which is at most 201, while chunk 3 would end at 248, so there are 3 chunks. The first
    // chunk has no left context (48 + 56 = 104); later chunks add 8 frames (1 × 8) on the left,
    // giving 112.
    EXPECT_EQ(loader.numChunks(), 3);
    const std::int64_t lefts[] = {0, 8, 8};
    const std::int64_t sizes[] = {104, 112, 112};
    for (int i = 0; i < 3; ++i) {
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk) << i;
        EXPECT_EQ(chunk->leftOffset, lefts[i]);
        EXPECT_EQ(chunk->rightOffset, 56);
        EXPECT_EQ(chunk->chunkLength, sizes[i]);
        EXPECT_EQ(static_cast<std::int64_t>(chunk->chunkFeatures.size()), sizes[i] * 128);
    }
    EXPECT_FALSE(loader.next());

    SortformerFeatureLoader empty(config, {});
    EXPECT_EQ(empty.numChunks(), 0);
    EXPECT_FALSE(empty.next());
}

// Every chunk of the fixed signal (a chirp with noise, silence, then quiet noise), padded with silence frames to
// the last full look-ahead, held to the features it gave when recorded.
TEST(SortformerFeatureLoader, KeepsItsRecordedFeatures) {
    // The final true pads the signal with silence frames up to the last full look-ahead.
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), signalfixtures::chirpNoiseAndSilence(16000), true);
    std::vector<float> features;
    while (const auto chunk = loader.next()) features.insert(features.end(), chunk->chunkFeatures.begin(), chunk->chunkFeatures.end());
    EXPECT_EQ(loader.outputFrameCount(), 8);
    // 27648 values are 216 rows of 128, which fits one 104-row chunk followed by one 112-row
    // chunk.
    signalfixtures::expectFingerprint(features, signalfixtures::Fingerprint{27648, -417592.622, 417948.045, {-5.31053162f, -9.97873592f, -16.6355324f, -15.3851957f, -14.4324579f, -16.6355324f, -16.6355324f, -16.6355324f, -16.3449326f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f, -16.6355324f}}, 2e-5, "Sortformer chunks");
}

TEST(SortformerStateUpdater, ChunkCutsAndErrors) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    std::vector<float> preds(14 * 4);
    for (std::size_t i = 0; i < preds.size(); ++i) preds[i] = static_cast<float>(i) / 100.0f;
    // First update of an empty state, no left context: nothing is read for the FIFO.
    auto result = updater.streamingUpdate(state, embeddings(0, 13), preds, 0, 7);
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
    EXPECT_EQ(result.confirmed.front(), 0.0f);
    EXPECT_EQ(result.tentative.front(), preds[6 * 4]);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(*state.fifoPreds, result.confirmed);
    EXPECT_EQ(state.fifo[0], 0.0f);
    EXPECT_EQ(state.spkcacheLength, 0);

    // 14 frames with L 1, R 13: a core of 0.
    SortformerStreamingState empty(SortformerConfig::defaultConfig());
    result = updater.streamingUpdate(empty, embeddings(0, 14), preds, 1, 13);
    EXPECT_TRUE(result.confirmed.empty());
    EXPECT_EQ(empty.fifoLength, 0);

    const auto failure = [&](std::vector<float> chunkPreds, std::int64_t right) {
        SortformerStreamingState s(SortformerConfig::defaultConfig());
        try {
            updater.streamingUpdate(s, embeddings(0, 14), chunkPreds, 1, right);
        } catch (const SortformerError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    // The error text shows how many prediction values each check needs. Tentative needs all 14
    // rows (56), while the chunk check needs left plus core, 1 + 6 = 7 rows (28). The embeddings
    // must cover left + right, so 1 + 14 = 15 rows (7680) do not fit in 14.
    EXPECT_EQ(failure(std::vector<float>(4 * 10), 7),
              "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 56 > 40");
    EXPECT_EQ(failure(std::vector<float>(4 * 5), 7),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 28 > 20");
    EXPECT_EQ(failure(std::vector<float>(4 * 14), 14),
              "Insufficient chunk length: Not enough chunk embeddings for streaming update: 7680 > 7168");

    // A FIFO whose predictions are missing from the model's output.
    try {
        // The state already holds 6 FIFO frames, so the FIFO rows alone need 6 × 4 = 24 prediction
        // values.
        updater.streamingUpdate(state, embeddings(6, 14), std::vector<float>(4 * 3), 1, 7);
        FAIL();
    } catch (const SortformerError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 12");
    }
    SortformerStreamingState cleaned(SortformerConfig::defaultConfig());
    cleaned.cleanup();
    // After cleanup() the state can no longer be updated.
    EXPECT_THROW(updater.streamingUpdate(cleaned, embeddings(0, 13), preds, 0, 7), SortformerError);
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
}

TEST(SortformerStateUpdater, DefaultPresetSpillSchedule) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    std::vector<std::pair<int, std::int64_t>> spills;  // chunk, cache length after it
    std::int64_t frame = 0;
    bool firstCompressionSeen = false;
    for (int chunk = 1; chunk <= 60; ++chunk) {
        const std::int64_t left = chunk == 1 ? 0 : 1;
        // Prediction rows come in the order cache, FIFO, then chunk. Each row gives 0.9 to speaker
        // r % 3, so three speakers alternate and speaker 3 stays silent.
        const std::int64_t rows = state.spkcacheLength + state.fifoLength + left + 13;
        std::vector<float> preds(static_cast<std::size_t>(rows * 4), 0.0f);
        for (std::int64_t r = 0; r < rows; ++r) preds[static_cast<std::size_t>(r * 4 + r % 3)] = 0.9f;
        const auto fifoBefore = state.fifoLength;
        updater.streamingUpdate(state, embeddings(frame - left, left + 13), preds, left, 7);
        frame += 6;
        // Every chunk adds 6 core frames to the FIFO, so growth of less than 6 means frames moved
        // into the speaker cache.
        if (state.fifoLength < fifoBefore + 6) {
            EXPECT_EQ(fifoBefore + 6 - state.fifoLength, 31);
            spills.emplace_back(chunk, state.spkcacheLength);
        }
        // spkcachePreds stays empty until the first compression, and the first time it appears the
        // cache holds exactly 188 rows.
        if (state.spkcachePreds && !firstCompressionSeen) {
            firstCompressionSeen = true;
            EXPECT_EQ(state.spkcacheLength, 188);
            EXPECT_EQ(state.spkcachePreds->size(), 188u * 4);
            EXPECT_EQ(state.spkcache.size(), 188u * D);
        }
        EXPECT_LE(state.fifoLength, 40);
    }
    ASSERT_GE(spills.size(), 9u);
    // At chunk 7 the FIFO would reach 36 + 6 = 42 > 40, so one update period of 31 frames moves
    // into the cache. Spills then add 31 each time, up to 186 after six of them.
    EXPECT_EQ(spills[0], (std::pair<int, std::int64_t>{7, 31}));  // FIFO 42 frames: 31 move
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(spills[i].second, 31 * static_cast<std::int64_t>(i + 1));
    // The seventh spill would make 186 + 31 = 217 rows, which are compressed back to 188. The
    // cache stays at that size after every later spill.
    EXPECT_EQ(spills[6].second, 188);  // 217 frames compressed
    EXPECT_EQ(spills[8].second, 188);
    EXPECT_TRUE(firstCompressionSeen);
}

TEST(SortformerStateUpdater, SilenceProfileAndBoostTies) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    std::vector<float> embs = embeddings(4, 2);
    // Each frame's four predictions are summed. Frame 0 gives 0.1 + 0.05 + 0.04 = 0.19 and counts
    // as silence; frame 1 gives 0.2 and does not. The mean's first value is therefore frame 4's
    // number.
    updater.updateSilenceProfile(state, embs, std::vector<float>{0.1f, 0.05f, 0.04f, 0.0f, 0.1f, 0.05f, 0.05f, 0.0f}, 2);
    EXPECT_EQ(state.silenceFrameCount, 1);  // 0.19 is silent, 0.2 is not
    EXPECT_EQ(state.meanSilenceEmbedding[0], 4.0f);
    // With a frame count of 0 nothing is read, even though this frame's predictions are all zero.
    updater.updateSilenceProfile(state, embeddings(10, 1), std::vector<float>{0, 0, 0, 0}, 0);
    EXPECT_EQ(state.silenceFrameCount, 1);

    // Equal scores: the earlier frames are boosted; -inf never is.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> scores = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, -inf, 0, 0, 0};
    // In speaker column 0 the scores are 1, 1, 2 and -inf. With arguments 4, 2 and 1.0, frame 2
    // and the earlier of the tied frames, frame 0, gain ln 2. Frame 1 loses the tie.
    updater.boostTopKScores(scores, 4, 2, 1.0f);
    const float ln2 = std::log(2.0f);
    EXPECT_FLOAT_EQ(scores[0], 1 + ln2);
    EXPECT_EQ(scores[4], 1.0f);
    EXPECT_FLOAT_EQ(scores[8], 2 + ln2);
    EXPECT_EQ(scores[12], -inf);

    // Top-K over two frames plus one padding frame with fewer finite pairs than k: unfilled slots are disabled,
    // padding rows are disabled, the rest is ordered speaker by speaker.
    auto config = custom(6, 40, 188, 31, 1);
    const SortformerStateUpdater padded(config);
    const std::vector<float> two = {5, -inf, -inf, 1, 3, -inf, -inf, -inf, inf, inf, inf, inf};
    // Seven of the eight slots are filled by the three finite pairs and the four padding pairs.
    // Sorted by speaker, then by frame, they read: speaker 0 frames 0, 1, 2; speaker 1 frame 2;
    // speaker 2 frame 2; speaker 3 frames 0, 2. The unfilled eighth slot comes last. Padding and
    // unfilled slots are disabled, and their index reads 0.
    const auto chosen = padded.getTopKIndices(two, 3, 8);
    EXPECT_EQ(chosen.indices, (std::vector<std::int64_t>{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(chosen.isDisabled, (std::vector<bool>{false, false, true, true, true, false, true, true}));
}

TEST(SortformerStateUpdater, CompressionMatchesTheNumPyReference) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    for (const auto& c : stateReference().at("compressions")) {
        const auto preds = floats(c.at("preds"));
        // 219 rows = 188 cache rows plus one update period of 31.
        auto scores = updater.getLogPredScores(preds, 219);
        expectNearRelative(scores, floats(c.at("scores")), 1e-5f, "scores");
        updater.disableLowScores(preds, scores, 219, 22);
        expectNearRelative(scores, floats(c.at("disabled")), 1e-5f, "disabled");

        SortformerStreamingState state(SortformerConfig::defaultConfig());
        state.spkcache = embeddings(0, 219);
        state.spkcacheLength = 219;
        state.spkcachePreds = preds;
        // Disabled rows are filled from the silence mean, so their first value of 1000 tells them
        // apart from copied frames.
        state.meanSilenceEmbedding = embedding(1000);
        updater.compressSpkcache(state);
        ASSERT_EQ(state.spkcacheLength, 188);
        const auto indices = c.at("indices").get<std::vector<std::int64_t>>();
        const auto disabled = c.at("isDisabled").get<std::vector<bool>>();
        for (std::size_t j = 0; j < 188; ++j) {
            const float first = state.spkcache[j * D];
            // A kept row's first value is the number of the frame it was copied from, and it must
            // match the reference's chosen index.
            EXPECT_EQ(first, disabled[j] ? 1000.0f : static_cast<float>(indices[j])) << j;
            if (disabled[j]) {
                EXPECT_EQ((*state.spkcachePreds)[j * 4], 0.0f);
            } else {
                EXPECT_EQ((*state.spkcachePreds)[j * 4 + 1], preds[static_cast<std::size_t>(indices[j] * 4 + 1)]);
            }
        }
    }
}

TEST(SortformerStateUpdater, StreamingMatchesTheNumPyReference) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    int index = 0;
    for (const auto& step : stateReference().at("stream")) {
        SCOPED_TRACE("chunk " + std::to_string(index++));
        // Every step updates the same state, so each step depends on all the earlier ones, just as
        // the reference stream does.
        const auto result = updater.streamingUpdate(state, embeddings(step.at("firstFrame"), step.at("frames")),
                                                    floats(step.at("preds")), step.at("left"), step.at("right"));
        // Predictions are only copied, never computed, so exact equality is expected.
        EXPECT_EQ(result.confirmed, floats(step.at("confirmed")));
        EXPECT_EQ(result.tentative, floats(step.at("tentative")));
        // The lengths are asserted because the cache-row read below indexes by spkcacheLength.
        // Once a length diverges, every later step diverges too.
        ASSERT_EQ(state.fifoLength, step.at("fifoLength").get<std::int64_t>());
        ASSERT_EQ(state.spkcacheLength, step.at("spkcacheLength").get<std::int64_t>());
        EXPECT_EQ(state.silenceFrameCount, step.at("silenceFrameCount").get<std::int64_t>());
        expectNearRelative(state.meanSilenceEmbedding, floats(step.at("meanSilence")), 1e-6f, "silence mean");
        std::vector<float> firstValues;
        for (std::int64_t r = 0; r < state.spkcacheLength; ++r) firstValues.push_back(state.spkcache[r * D]);
        expectNearRelative(firstValues, floats(step.at("cacheFirstValues")), 1e-6f, "cache rows");
        if (step.at("cachePreds").is_null()) {
            EXPECT_FALSE(state.spkcachePreds);
        } else {
            ASSERT_TRUE(state.spkcachePreds);
            EXPECT_EQ(*state.spkcachePreds, floats(step.at("cachePreds")));
        }
    }
    // By the end of the reference stream, at least one compression has happened.
    EXPECT_TRUE(state.spkcachePreds);
}
