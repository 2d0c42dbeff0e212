// The transcriber's own share of a dictation, per engine family, with a 60 s recording and the engine loaded
// from tiny contract-exact repositories on a local hub:
//   Transcriber/<family>  the whole transcribe call;
//   Engine/<family>       the family's loaded engine alone (its registration's transcribe: the sample copy or
//                         buffer, the end-of-utterance padding, the Canary prompt and engine, the engine calls);
//   Outside/<family>      what the transcriber does besides: the word grouping of the engine's real output;
//   Copy60s               one copy of the recording's samples, the unit the other figures are read in.

#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "Platform/Files/Files.hpp"

#include "Quendel/Core/Transcription/ServedEngines.hpp"
#include "support/HttpTestServer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace quendel;

constexpr std::size_t minute = 960000;  // 60 s at 16 kHz
const std::optional<std::string> russian = "ru";

// A support folder of its own and a local hub serving every engine's tiny repository.
struct Hub {
    fs::path home = platform::files::makeUniqueDirectory("transcriber-bench-");
    testsupport::HttpTestServer server;
    Hub() {
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("REGISTRY_URL", server.baseURL().c_str(), 1);
        for (const auto& served : served::all()) {
            const fs::path repository = home / "served" / served.name;
            served.write(repository / served.setFolder);
            server.serveHubRepository(served.repository, repository);
        }
    }
    ~Hub() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

Hub& hub() {
    static Hub shared;
    return shared;
}

// The engine's recording repeated to one minute.
std::vector<float> minuteOf(const served::ServedEngine& served) {
    std::vector<float> samples(minute);
    for (std::size_t i = 0; i < minute; ++i) samples[i] = served.recording[i % served.recording.size()];
    return samples;
}

void copy60s(benchmark::State& state) {
    const auto samples = minuteOf(served::unified());
    for (auto _ : state) {
        std::vector<float> copy(samples.begin(), samples.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(copy60s)->Name("Copy60s")->Unit(benchmark::kMicrosecond);

// The whole transcribe call of a prepared transcriber.
void whole(benchmark::State& state, const served::ServedEngine& served) {
    hub();
    Transcriber transcriber;
    transcriber.prepare(served.engine, {});
    const auto samples = minuteOf(served);
    for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(samples, russian));
}

void registerFamily(const served::ServedEngine& served) {
    const std::string family(caseName(served.engine.kind()));
    benchmark::RegisterBenchmark(("Transcriber/" + family).c_str(), [served](benchmark::State& state) {
        whole(state, served);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Engine/" + family).c_str(), [served](benchmark::State& state) {
        hub();
        const auto samples = minuteOf(served);
        const auto engine = engineFamily(served.engine.kind()).load(served.engine.variantName(), {}, {});
        for (auto _ : state) benchmark::DoNotOptimize(engine->transcribe(samples, russian));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Outside/" + family).c_str(), [served](benchmark::State& state) {
        hub();
        const auto samples = minuteOf(served);
        const auto engine = engineFamily(served.engine.kind()).load(served.engine.variantName(), {}, {});
        const auto transcript = engine->transcribe(samples, russian);
        for (auto _ : state) {
            if (transcript.tokenTimings) benchmark::DoNotOptimize(Transcriber::words(transcript.tokenTimings));
            benchmark::DoNotOptimize(RecognizedText{transcript.text, {}});
        }
    })->Unit(benchmark::kMicrosecond);
}

// One engine of each family: the first the hub serves.
void registerAll() {
    std::set<SpeechEngine::Kind> registered;
    for (const auto& served : served::all()) {
        if (registered.insert(served.engine.kind()).second) registerFamily(served);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
