// Two hot paths of the streaming end-to-end diarization:
//
//  - one hour of audio (the conversation fixture over and over) through the streaming Sortformer diarizer in
//    160 ms pieces with the tests' tiny band-energy model: wall time over audio time, and the share of it
//    spent outside the model call (the same number of model calls timed alone, with a full cache and FIFO);
//  - one speaker-cache compression of 219 frames x 4 speakers against the NumPy model the tests check it
//    with (compression_peer.py, Debian's python3-numpy).
//
//   build/bench/StreamingDiarization/StreamingDiarizationBench [--benchmark_filter=...]
//
// The process keeps to one processor (the peer it starts inherits that). Ratios are ours / peer, the median of
// back-to-back pairs.
#include "PeerTiming.hpp"
#include "StreamingDiarizationModels.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "support/ConversationFixture.hpp"
#include "support/PeerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using dorive::SortformerConfig;
using Clock = std::chrono::steady_clock;

// 2560 / 16000 = 0.16 s per piece.
constexpr std::size_t pieceSamples = 2560;  // 160 ms at 16 kHz
constexpr double hourSeconds = 3600.0;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The bundle is written once into a folder that lives as long as the process; each later call
// returns the same path.
const std::filesystem::path& bundle() {
    static testsupport::TemporaryFolder folder;
    static const auto path =
        testsupport::writeCompiledBundle(folder.path(), "Sortformer_v2.1", diarizationtest::streamingSortformerModel());
    return path;
}

// Loads fresh models from the one bundle on the CPU, each time it is called.
dorive::SortformerModels models() {
    return dorive::SortformerModels::load(SortformerConfig::defaultConfig(), bundle(),
                                          platform::ml::MLComputeUnits::cpuOnly);
}

void BM_SortformerStreamingHour(benchmark::State& state) {
    const auto& conversation = testsupport::conversation().samples;
    // 3600 * 16000 / 2560 = 22500 pieces.
    const auto pieces = static_cast<std::size_t>(hourSeconds * 16000 / pieceSamples);
    std::vector<float> piece(pieceSamples);
    for (auto _ : state) {
        dorive::SortformerDiarizer diarizer;
        diarizer.initialize(models());
        std::size_t at = 0;
        const auto start = Clock::now();
        for (std::size_t p = 0; p < pieces; ++p) {
            // Walks the conversation in a circle, wrapping at its end, so the hour repeats the
            // fixture as often as needed.
            for (auto& sample : piece) {
                sample = conversation[at];
                at = (at + 1) % conversation.size();
            }
            benchmark::DoNotOptimize(diarizer.process(piece, std::nullopt));
        }
        // Finalising the session falls inside the measured wall time.
        diarizer.finalizeSession();
        const double wall = seconds(Clock::now() - start);

        // The same number of model calls alone, with the cache and FIFO the stream ended with.
        const auto chunks = diarizer.numFramesProcessed() / SortformerConfig::defaultConfig().chunkLen;
        const auto streaming = diarizer.state();
        const auto model = models();
        std::vector<float> window(112 * 128);
        // A repeating ramp of 97 values from -8.0 to -8.0 + 96 * 0.1 = 1.6.
        for (std::size_t i = 0; i < window.size(); ++i) window[i] = -8.0f + static_cast<float>(i % 97) * 0.1f;
        const auto modelStart = Clock::now();
        for (std::int64_t c = 0; c < chunks; ++c) {
            benchmark::DoNotOptimize(model.runMainModel(window, 112, streaming.spkcache, streaming.spkcacheLength,
                                                        streaming.fifo, streaming.fifoLength,
                                                        SortformerConfig::defaultConfig()));
        }
        const double modelSeconds = seconds(Clock::now() - modelStart);
        // Manual time, so the reported time is only the streaming part, without the model-only
        // loop or setup.
        state.SetIterationTime(wall);
        state.counters["wall_over_audio"] = wall / hourSeconds;
        // Clamped at zero for the case where the model-only calls take longer than the whole
        // stream.
        state.counters["outside_model_share"] = std::max(0.0, wall - modelSeconds) / wall;
        state.counters["model_calls"] = static_cast<double>(chunks);
        std::printf("\nOne hour in 160 ms pieces: %.2f s wall (%.5f of audio time), model calls %.2f s, "
                    "outside the model call %.1f %%\n",
                    wall, wall / hourSeconds, modelSeconds, 100.0 * std::max(0.0, wall - modelSeconds) / wall);
    }
}
// A single iteration, since one hour of audio is long enough to time alone.
BENCHMARK(BM_SortformerStreamingHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- speaker-cache compression ----

// Speaker probabilities with turns, like the NumPy reference's.
std::vector<float> cachePredictions() {
    std::mt19937 random(219);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> preds;
    // Starting state of each of the 4 speakers; each flips with probability 0.15 every frame.
    bool on[4] = {true, false, true, false};
    for (int f = 0; f < 219; ++f) {
        for (int s = 0; s < 4; ++s) {
            if (uniform(random) < 0.15f) on[s] = !on[s];
            // Levels 0.85 when on and 0.03 when off, plus noise with a 0.1 deviation, clamped to
            // [0, 1]; stored frame by frame, 876 values.
            preds.push_back(std::clamp((on[s] ? 0.85f : 0.03f) + noise(random), 0.0f, 1.0f));
        }
    }
    return preds;
}

// 219 rows of 512 values whose first value is the row's index, so kept rows can be told apart
// afterwards; the other values follow (g * 7 + d * 13) % 101 / 101.
dorive::SortformerStreamingState fullCache(const std::vector<float>& preds) {
    const auto& config = SortformerConfig::defaultConfig();
    dorive::SortformerStreamingState state(config);
    for (std::int64_t g = 0; g < 219; ++g) {
        for (std::int64_t d = 0; d < 512; ++d) {
            state.spkcache.push_back(d == 0 ? static_cast<float>(g)
                                            : static_cast<float>((g * 7 + d * 13) % 101) / 101.0f);
        }
    }
    state.spkcacheLength = 219;
    state.spkcachePreds = preds;
    // The silence embedding follows the same pattern with 1000 in place of the index, so it cannot
    // match any cache row.
    for (std::int64_t d = 0; d < 512; ++d) {
        state.meanSilenceEmbedding[static_cast<std::size_t>(d)] =
            d == 0 ? 1000.0f : static_cast<float>((1000 * 7 + d * 13) % 101) / 101.0f;
    }
    return state;
}

void BM_CompressSpkcache(benchmark::State& state) {
    const dorive::SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const auto full = fullCache(cachePredictions());
    for (auto _ : state) {
        // compressSpkcache changes its argument, so each iteration copies the full cache with
        // timing paused.
        state.PauseTiming();
        auto cache = full;
        state.ResumeTiming();
        updater.compressSpkcache(cache);
        benchmark::DoNotOptimize(cache.spkcache.data());
    }
}
BENCHMARK(BM_CompressSpkcache)->Unit(benchmark::kMicrosecond);

void compareCompression(int pairs) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) {
        std::printf("compression peer skipped: python3-numpy is needed\n");
        return;
    }
    const auto preds = cachePredictions();
    testsupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "preds.json") << nlohmann::json{{"preds", preds}}.dump();
    const std::string command = "/usr/bin/python3 '" COMPRESSION_PEER_SCRIPT "' '" +
                                (folder.path() / "preds.json").string() + "' 200 2>&1";
    const dorive::SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const auto full = fullCache(preds);
    std::vector<double> ours, theirs, ratios;
    std::vector<float> keptRows;
    nlohmann::json peer;
    for (int p = 0; p < pairs; ++p) {
        // Copies are made before timing, and each timed call takes the next one, so every
        // compression starts from the full cache; there must be at least as many copies as timed
        // runs.
        std::vector<dorive::SortformerStreamingState> copies(200, full);
        std::size_t next = 0;
        const double mine = testsupport::medianMilliseconds(200, [&] { updater.compressSpkcache(copies[next++]); });
        const auto answer = testsupport::lastJsonLine(testsupport::runCommand(command));
        if (!answer || !answer->contains("median_ms")) {
            std::printf("compression peer failed\n");
            return;
        }
        peer = *answer;
        keptRows.clear();
        // Gathers each kept row's first value, its original index, in order.
        for (std::int64_t r = 0; r < copies[0].spkcacheLength; ++r) keptRows.push_back(copies[0].spkcache[r * 512]);
        ours.push_back(mine);
        theirs.push_back(peer.at("median_ms").get<double>());
        ratios.push_back(mine / theirs.back());
    }
    // Exact float equality of the rows kept in the last pair.
    const bool same = peer.at("rows").get<std::vector<float>>() == keptRows;
    std::printf("\nSpeaker-cache compression, 219 x 4: ours %.4f ms, NumPy %.4f ms; ratio ours/peer %.3f "
                "(same rows kept: %s)\n",
                testsupport::median(ours), testsupport::median(theirs), testsupport::median(ratios),
                same ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    // Hands the compression comparison, with 5 pairs, to runOnOneProcessor together with the
    // command-line arguments.
    return benchsupport::runOnOneProcessor(argc, argv, [] {
        compareCompression(5);
    });
}
