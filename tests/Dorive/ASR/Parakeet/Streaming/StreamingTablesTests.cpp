// The fixed tables and small pure parts of the streaming engines: tokenizer files, chunk geometries, the
// variants and their factory, Nemotron metadata, the unified windower and offline window starts.

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Dorive/ASR/Parakeet/StreamingModelVariant.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "support/Mutations.hpp"
#include "support/SignalFingerprint.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace dorive {
namespace {

namespace fs = std::filesystem;

// The ofstream is a temporary, so it is destroyed and the file flushed and closed before the path
// is returned, and callers can pass the result straight to a loading constructor.
fs::path writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    return file;
}

TEST(StreamingTokenizerTest, DecodesPiecesAndSkipsUnknownIdsAndKeys) {
    testsupport::TemporaryFolder folder;
    const Tokenizer tokenizer(writeText(folder / "vocab.json",
                                        R"({"0":"<unk>","5":"\u2581hel","6":"lo","7":"\u2581world","abc":"x"," 8":"y","+9":"\u2581a","10":"\u2581","11":"\u2581b"})"));
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases{
        {{5, 6, 7}, "hello world"}, {{6, 99, 7}, "lo world"}, {{}, ""}, {{5}, "hel"}, {{9, 10, 11}, "a  b"}};
    for (const auto& [ids, text] : cases) EXPECT_EQ(tokenizer.decode(ids), text);
    EXPECT_EQ(tokenizer.vocabulary().size(), 7u);  // "abc" and " 8" skipped
    EXPECT_EQ(tokenizer.piece(0), "<unk>");
    // The key "+9" is accepted as id 9, unlike "abc" and " 8", so the table holds 0, 5, 6, 7, 9,
    // 10 and 11.
    EXPECT_EQ(tokenizer.piece(9), "\u2581a");
    EXPECT_FALSE(tokenizer.rawToken(99));
    EXPECT_EQ(Tokenizer::parseId("007"), 7);
    // Twenty digits are beyond the int64 range, and the result is an empty value rather than an
    // exception.
    EXPECT_FALSE(Tokenizer::parseId("99999999999999999999"));
}

TEST(StreamingTokenizerTest, RejectsFilesThatAreNotAnObjectOfTexts) {
    testsupport::TemporaryFolder folder;
    EXPECT_ANY_THROW(Tokenizer(folder / "missing.json"));
    // In order: an array, a number value, truncated JSON and a null value, each of which must
    // throw.
    for (const std::string text : {"[1,2]", R"({"1": 2})", "{", R"({"1": null})"}) {
        EXPECT_ANY_THROW(Tokenizer(writeText(folder / "bad.json", text))) << text;
    }
    // Mutated vocabulary files: an error or a table, never a crash.
    const std::string good = R"({"0":"<unk>","5":"\u2581hel","6":"lo"})";
    for (const auto& mutated : testsupport::mutationsOf(good, 17, 300)) {
        // Each mutated file must either load and decode or throw within two seconds; exceptions
        // are swallowed, so only a hang or a crash fails the check.
        EXPECT_TRUE(testsupport::finishesWithin(std::chrono::milliseconds(2000), [&] {
            try {
                const Tokenizer tokenizer(writeText(folder / "m.json", mutated));
                (void)tokenizer.decode(std::vector<std::int64_t>{0, 5, 6});
            } catch (const std::exception&) {
            }
        }));
    }
}

TEST(StreamingChunkSizeTest, GeometryTable) {
    struct Row {
        StreamingChunkSize size;
        std::int64_t chunk, duration, mel, shift, valid, preCache;
        const char* folder;
    };
    for (const auto& row : {Row{StreamingChunkSize::ms160, 2560, 160, 17, 1280, 2, 16, "160ms"},
                            Row{StreamingChunkSize::ms320, 10080, 630, 64, 5120, 4, 9, "320ms"},
                            Row{StreamingChunkSize::ms1280, 20480, 1280, 129, 20480, 16, 16, "1280ms"}}) {
        EXPECT_EQ(chunkSamples(row.size), row.chunk);
        EXPECT_EQ(durationMs(row.size), row.duration);
        // Worked values: (2560 + 112) / 160 + 1 = 16 + 1 = 17, (10080 + 112) / 160 + 1 = 63 + 1 =
        // 64, and (20480 + 112) / 160 + 1 = 128 + 1 = 129, all in integer division.
        EXPECT_EQ(melFrames(row.size), (row.chunk + 112) / 160 + 1);
        EXPECT_EQ(melFrames(row.size), row.mel);
        EXPECT_EQ(shiftSamples(row.size), row.shift);
        EXPECT_EQ(validOutputLen(row.size), row.valid);
        EXPECT_EQ(preCacheSize(row.size), row.preCache);
        EXPECT_EQ(modelSubdirectory(row.size), row.folder);
    }
}

TEST(StreamingModelVariantTest, TableRawValuesAndFactory) {
    // allCases must be in the same order as raws, because the loop pairs them by index.
    ASSERT_EQ(StreamingModelVariants::allCases.size(), 11u);
    const std::vector<std::string> raws{"parakeet-eou-160ms",      "parakeet-eou-320ms",      "parakeet-eou-1280ms",
                                        "nemotron-2240ms",         "nemotron-1120ms",         "nemotron-560ms",
                                        "parakeet-unified-2080ms", "parakeet-unified-1120ms", "parakeet-unified-320ms",
                                        "parakeet-unified-640ms",  "parakeet-unified-offline-15s"};
    for (std::size_t i = 0; i < raws.size(); ++i) {
        const auto variant = StreamingModelVariants::allCases[i];
        EXPECT_EQ(rawValue(variant), raws[i]);
        // The raw string and the parser must round-trip for every variant.
        EXPECT_EQ(streamingModelVariant(raws[i]), variant);
        // Each variant must belong to exactly one engine family except the offline preset, which
        // has none; the optionals' booleans are summed as ints.
        const int kinds = eouChunkSize(variant).has_value() + nemotronChunkSize(variant).has_value() +
                          unifiedConfig(variant).has_value();
        EXPECT_EQ(kinds, variant == StreamingModelVariant::parakeetUnifiedOffline15s ? 0 : 1) << raws[i];
    }
    // Parsing is exact: a missing "ms" suffix or a changed letter case gives no variant.
    EXPECT_FALSE(streamingModelVariant("nemotron-2240"));
    EXPECT_FALSE(streamingModelVariant("Parakeet-eou-160ms"));
    EXPECT_EQ(streamingEngineFamily("parakeet-eou"), StreamingEngineFamily::parakeetEou);
    EXPECT_FALSE(streamingEngineFamily("Parakeet-EOU"));
    EXPECT_EQ(displayName(StreamingModelVariant::parakeetUnifiedOffline15s), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_EQ(repo(StreamingModelVariant::nemotron560ms), Repo::nemotronStreaming560);

    // Each unified preset's latency is what its name says.
    const std::vector<std::pair<StreamingModelVariant, std::int64_t>> latencies{
        {StreamingModelVariant::parakeetUnified2080ms, 2080}, {StreamingModelVariant::parakeetUnified1120ms, 1120},
        {StreamingModelVariant::parakeetUnified320ms, 320}, {StreamingModelVariant::parakeetUnified640ms, 640}};
    for (const auto& [variant, latency] : latencies) EXPECT_EQ(unifiedConfig(variant)->latencyMs(), latency);
    EXPECT_EQ(unifiedConfig(StreamingModelVariant::parakeetUnified640ms)->contextSuffix(), "70_7_1");

    // createManager returns a base pointer, and dynamic_cast proves the concrete engine type; the
    // asserts stop the test before a null dereference.
    const auto eou = createManager(StreamingModelVariant::parakeetEou320ms);
    const auto* engine = dynamic_cast<StreamingEouAsrManager*>(eou.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->chunkSize(), StreamingChunkSize::ms320);
    // These defaults hold for a manager built by the factory: a 1280 ms debounce and debug
    // features off.
    EXPECT_EQ(engine->eouDebounceMs(), 1280);
    EXPECT_FALSE(engine->debugFeatures());
    EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (630ms)");
    const auto offline = createManager(StreamingModelVariant::parakeetUnifiedOffline15s);
    ASSERT_NE(dynamic_cast<UnifiedAsrManager*>(offline.get()), nullptr);
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(EncoderCacheManagerTest, InitialCachesAreZeroOfTheRequestedShapes) {
    // Worked counts: 17 × 1 × 70 × 512 = 609280 and 17 × 1 × 512 × 8 = 69632. The third shape,
    // {1}, is the int32 length.
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    ASSERT_TRUE(caches.channel && caches.time && caches.len);
    EXPECT_EQ(caches.channel->count(), 609280);
    EXPECT_EQ(caches.time->count(), 69632);
    EXPECT_EQ(caches.len->dataType(), platform::ml::MLMultiArrayDataType::int32);
    // Samples a spread of elements rather than all 609,280 to check the zero fill.
    for (std::int64_t i = 0; i < caches.channel->count(); i += 997) EXPECT_EQ((*caches.channel)[i].floatValue(), 0.0f);
    EXPECT_EQ((*caches.len)[0].intValue(), 0);
}

TEST(NemotronConfigTest, ChunkSizesAndMetadata) {
    EXPECT_EQ(nemotronChunkSize(560), NemotronChunkSize::ms560);
    EXPECT_FALSE(nemotronChunkSize(1000));
    // Chunk samples follow chunk milliseconds at 16 per millisecond: 35840 = 2240 × 16 here, and
    // 8960 = 560 × 16 below.
    EXPECT_EQ(NemotronStreamingConfig().chunkSamples(), 35840);
    // Without metadata each size has its own geometry.
    EXPECT_EQ(NemotronStreamingConfig::forChunkSize(NemotronChunkSize::ms560).totalMelFrames, 65);
    EXPECT_EQ(NemotronStreamingConfig::forChunkSize(NemotronChunkSize::ms1120).totalMelFrames, 121);

    testsupport::TemporaryFolder folder;
    const auto small = NemotronStreamingConfig::fromFile(
        writeText(folder / "a.json", R"({"chunk_ms": 560, "chunk_mel_frames": 56, "total_mel_frames": 65})"));
    // Fields missing from the file keep their defaults, so preEncodeCache, encoderDim and the
    // cache shape come out as they would without metadata.
    EXPECT_EQ(small.chunkSamples(), 8960);
    EXPECT_EQ(small.preEncodeCache, 9);
    EXPECT_EQ(small.encoderDim, 1024);
    EXPECT_EQ(small.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    // A number given as a JSON string is accepted and converted.
    const auto texty = NemotronStreamingConfig::fromFile(writeText(folder / "b.json", R"({"chunk_mel_frames": "112"})"));
    EXPECT_EQ(texty.chunkMelFrames, 112);
    // A non-object file must throw ASRError with that message; reaching FAIL() means nothing was
    // thrown.
    try {
        NemotronStreamingConfig::fromFile(writeText(folder / "c.json", "[1]"));
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("Invalid metadata.json format"), std::string::npos);
    }
}

TEST(NemotronMelExtractorTest, FrameCountsAndSilence) {
    const NemotronMelExtractor extractor(128);
    // 35840 = 224 × 160 gives 225 frames and 8960 = 56 × 160 gives 57; even 100 samples yield 2
    // frames.
    for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::int64_t>>{{35840, 225}, {8960, 57}, {100, 2}}) {
        const auto mel = extractor.melSpectrogram(std::vector<float>(samples, 0.0f));
        EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, frames}));
        // On silence the first value is the log floor ln(2^-24) ≈ -16.6355, the same value that
        // repeats in the fingerprint below.
        EXPECT_NEAR((*mel)[0].floatValue(), std::log(std::pow(2.0, -24)), 1e-3);
    }
    // Empty input still produces one frame rather than an empty tensor.
    EXPECT_EQ(extractor.melSpectrogram({})->shape(), (std::vector<std::int64_t>{1, 128, 1}));
}

// Held to the numbers the extractor gave on a fixed signal (a chirp with noise, silence, then quiet noise).
TEST(NemotronMelExtractorTest, KeepsItsRecordedOutput) {
    const auto mel = NemotronMelExtractor(128).melSpectrogram(signalfixtures::chirpNoiseAndSilence(16000));
    // The features are compared to the recorded fingerprint with a tolerance of 2e-5, so any
    // change to the mel pipeline shows up here.
    signalfixtures::expectFingerprint(std::span<const float>(mel->data<float>(), static_cast<std::size_t>(mel->count())),
                                      signalfixtures::Fingerprint{7808, -93519.026, 93874.4496, {-5.31053162f, -16.6355324f, -2.84237051f, -16.6355324f, -9.0962019f, -15.8451996f, -9.7342453f, -15.1413736f, -7.15869856f, -14.2044916f, -2.43531966f, -13.2439976f, -6.53220129f, -12.1389828f, -16.6355324f, -14.1738834f}}, 2e-5, "Nemotron features");
}

TEST(UnifiedMelExtractorTest, NormalisationAgainstDoublesAndTheBandMajorLayout) {
    // Frame-major 7 frames x 3 bins, 5 valid: each bin's valid frames to (v - mean) / (sd over n - 1 + 1e-5).
    std::mt19937 random(5);
    std::normal_distribution<float> normal(-3.0f, 2.0f);
    // With valid 1, the n - 1 divisor is raised to 1, and with valid 0, the mean divisor is raised
    // to 1; in both cases the result stays finite and padding frames are expected to be zero.
    for (const std::int64_t valid : {5, 1, 0}) {
        std::vector<float> values(21);
        for (auto& v : values) v = normal(random);
        const auto original = values;
        UnifiedMelExtractor::normalizePerFeature(values, 7, 3, valid);
        for (std::int64_t m = 0; m < 3; ++m) {
            double mean = 0, squares = 0;
            // The index f * 3 + m reads the frame-major layout: frame f, bin m.
            for (std::int64_t f = 0; f < valid; ++f) mean += original[static_cast<std::size_t>(f * 3 + m)];
            mean /= std::max<double>(1, static_cast<double>(valid));
            for (std::int64_t f = 0; f < valid; ++f) squares += std::pow(original[static_cast<std::size_t>(f * 3 + m)] - mean, 2);
            const double scale = std::sqrt(squares / std::max<double>(1, static_cast<double>(valid - 1))) + 1e-5;
            for (std::int64_t f = 0; f < 7; ++f) {
                const double expected = f < valid ? (original[static_cast<std::size_t>(f * 3 + m)] - mean) / scale : 0.0;
                EXPECT_NEAR(values[static_cast<std::size_t>(f * 3 + m)], expected, 1e-4) << valid << " " << m << " " << f;
            }
        }
    }

    // A window of noise: band-major [1, 128, total], every bin normalised over the valid frames, padding zero.
    UnifiedMelExtractor extractor(128, 16000);
    // 16000 samples / 160 + 1 = 101 frames.
    EXPECT_EQ(extractor.totalFrames(), 101);
    std::vector<float> window(16000, 0.0f);
    for (std::size_t i = 0; i < 8000; ++i) window[i] = normal(random) * 0.05f + 0.1f * std::sin(0.3f * static_cast<float>(i));
    const auto features = extractor.features(window, 8000);
    ASSERT_EQ(features.mel->shape(), (std::vector<std::int64_t>{1, 128, 101}));
    // Only the frames backed by the 8000 real samples count, 8000 / 160 = 50, so frames 50 to 100
    // are padding.
    EXPECT_EQ((*features.length)[0].intValue(), 50);
    // Reads through the strides instead of assuming a contiguous band-major buffer.
    const auto& strides = features.mel->strides();
    const float* mel = features.mel->data<float>();
    for (std::int64_t m = 0; m < 128; m += 9) {
        double sum = 0, squares = 0;
        for (std::int64_t f = 0; f < 50; ++f) sum += mel[m * strides[1] + f * strides[2]];
        for (std::int64_t f = 0; f < 50; ++f) squares += std::pow(mel[m * strides[1] + f * strides[2]] - sum / 50, 2);
        EXPECT_NEAR(sum / 50, 0.0, 1e-3) << m;
        // Uses the sample standard deviation (n - 1 = 49), matching the normaliser; the 1e-5
        // epsilon is well inside the tolerance.
        EXPECT_NEAR(std::sqrt(squares / 49), 1.0, 1e-3) << m;
        for (std::int64_t f = 50; f < 101; ++f) EXPECT_EQ(mel[m * strides[1] + f * strides[2]], 0.0f) << m << " " << f;
    }
    // A window shorter than the extractor's 16000 samples is rejected with ASRError.
    EXPECT_THROW(extractor.features(std::vector<float>(100, 0.0f), 100), ASRError);
}

// A window part audio (the fixed signal), part zeros: the normalised features it gave when recorded.
TEST(UnifiedMelExtractorTest, KeepsItsRecordedOutput) {
    auto window = signalfixtures::chirpNoiseAndSilence(16000);
    const auto valid = static_cast<std::int64_t>(window.size());
    // Zero-pads to the full window, while valid keeps the real length so that normalisation sees
    // only real audio.
    window.resize(16000, 0.0f);
    const auto features = UnifiedMelExtractor(128, 16000).features(window, valid);
    EXPECT_EQ((*features.length)[0].intValue(), 60);
    signalfixtures::expectFingerprint(
        std::span<const float>(features.mel->data<float>(), static_cast<std::size_t>(features.mel->count())), signalfixtures::Fingerprint{12928, -0.000869128387, 6642.8799, {4.8273139f, -0.721619546f, 0.879161656f, 0.0f, 0.998825371f, 0.0f, 0.884031773f, 0.0f, 0.0957273096f, 0.0f, -1.18030119f, 0.0f, -1.37320375f, 0.0f, -0.309771717f, 0.0f}}, 2e-5,
        "unified features");
}

TEST(UnifiedWindowerTest, WorkedSequenceAndEdges) {
    using Plan = UnifiedStreamingWindower::Plan;
    // The 2080 ms preset: chunk and look-ahead 16,640 samples each, windows of 122,880.
    UnifiedStreamingWindower windower(UnifiedConfig::withContext(13, 13));
    // The first window needs chunk plus look-ahead, 2 × 16640 = 33280 samples, so 33279 yields
    // nothing and consumes nothing.
    EXPECT_FALSE(windower.nextWindow(33279, false));
    EXPECT_EQ(windower.consumedSamples, 0);
    EXPECT_EQ(windower.nextWindow(140000, false), (Plan{0, 33280, 0, 13}));
    // Each later window extends the end by one chunk of 16640 while the start stays at 0.
    for (const std::int64_t end : {49920, 66560, 83200, 99840, 116480}) {
        EXPECT_EQ(windower.nextWindow(140000, false), (Plan{0, end, 0, 13}));
    }
    // 116480 + 16640 = 133120 exceeds the 122,880 window, so the start slides to 10240. That is 8
    // × 1280, matching the third field.
    EXPECT_EQ(windower.nextWindow(140000, false), (Plan{10240, 133120, 8, 13}));
    // A further window would end at 149760, past the 140000 available, so without finishing there
    // is no window.
    EXPECT_FALSE(windower.nextWindow(140000, false));
    // The flush runs to the last sample with the fourth field at 0; its start 17920 = 14 × 1280
    // again matches the third field.
    EXPECT_EQ(windower.nextWindow(140000, true), (Plan{17920, 140000, 14, 0}));
    // After the flush no further window is produced, even if more audio arrives.
    EXPECT_FALSE(windower.nextWindow(150000, true));

    const auto fresh = [] { return UnifiedStreamingWindower(UnifiedConfig::withContext(13, 13)); };
    // Finishing with no audio produces no window at all.
    EXPECT_FALSE(fresh().nextWindow(0, true));
    EXPECT_EQ(fresh().nextWindow(20000, true), (Plan{0, 20000, 0, 0}));
    EXPECT_EQ(fresh().nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
    // A regular window that ended at the last sample still gets a flush for its held-back frames.
    auto exact = fresh();
    ASSERT_TRUE(exact.nextWindow(33280, false));
    EXPECT_FALSE(exact.nextWindow(33280, false));
    EXPECT_EQ(exact.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
}

TEST(UnifiedBatchLayoutTest, WindowStarts) {
    const UnifiedBatchLayout layout{UnifiedConfig::withContext(13, 13)};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_TRUE(layout.chunkStarts(0).empty());
    // A clip of exactly one window gets a single start, and one extra sample needs a second
    // window.
    EXPECT_EQ(layout.chunkStarts(239360), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(layout.chunkStarts(239361).size(), 2u);
    const auto starts = layout.chunkStarts(600000);
    ASSERT_FALSE(starts.empty());
    // The last window must reach the clip end, and consecutive starts are spaced by one constant
    // stride.
    EXPECT_GE(starts.back() + layout.windowSamples(), 600000);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], layout.strideSamples());
}

TEST(UnifiedBatchLayoutTest, TokenTimingsAreCutAtTheNextStartAndTheClipEnd) {
    const std::map<std::int64_t, std::string> vocabulary{{1, "\u2581a"}, {2, "b"}, {3, "\u2581c"}};
    // Frames 0, 1, 1, 5 and an id without a piece.
    const TokenRun tokens{{1, 0, 0.9f, 0}, {2, 1, 0.9f, 0}, {3, 1, 0.9f, 0}, {1, 5, 0.9f, 0}, {99, 6, 0.9f, 0}};
    // Arguments are 0.08 s per frame and a clip end of 0.45 s. Each timing starts at frame × 0.08
    // and ends at the earlier of the next token's start, one frame later or the clip end.
    const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 0.45);
    // Id 99 has no piece and yields no timing, so five tokens give four.
    ASSERT_EQ(timings.size(), 4u);
    EXPECT_NEAR(timings[0].endTime, 0.08, 1e-9);  // full frame
    EXPECT_NEAR(timings[1].endTime, 0.08, 1e-9);  // cut to its own start (same frame as the next)
    // Frame 1 starts at 0.08, and the next token is at frame 5 (0.40), so the full frame to 0.16
    // stands.
    EXPECT_NEAR(timings[2].endTime, 0.16, 1e-9);
    EXPECT_NEAR(timings[3].startTime, 0.40, 1e-9);
    EXPECT_NEAR(timings[3].endTime, 0.45, 1e-9);  // the clip's end
    // Word markers become spaces with the leading one dropped, and id 99 adds nothing.
    EXPECT_EQ(unifiedTranscriptText(tokens, vocabulary), "ab c a");
}

}  // namespace
}  // namespace dorive
