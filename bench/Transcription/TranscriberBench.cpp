// The transcriber's own share of a dictation, per engine family, with a 60 s recording and the engine loaded
// from tiny contract-exact repositories on a local hub:
//   Transcriber/<family>  the whole transcribe call;
//   Engine/<family>       the engine's own calls alone, on the inputs the transcriber hands over;
//   Outside/<family>      what the transcriber does besides (dispatch aside): the sample copy or buffer, the
//                         end-of-utterance padding, the Canary prompt and engine, the word grouping of the
//                         engine's real output;
//   Copy60s               one copy of the recording's samples, the unit the other figures are read in.

#include "Quendel/Core/Transcription/Transcriber.hpp"
#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Dorive/ASR/Canary/CanaryManager.hpp"
#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Platform/Files/Files.hpp"

#include "Quendel/Core/Transcription/ServedEngines.hpp"
#include "support/HttpTestServer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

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

template <class Setup>
void registerFamily(const std::string& family, const served::ServedEngine& served, Setup setup) {
    benchmark::RegisterBenchmark(("Transcriber/" + family).c_str(), [served](benchmark::State& state) {
        whole(state, served);
    })->Unit(benchmark::kMicrosecond);
    // setup(samples) returns {engine call, outside work}, both ready to run repeatedly.
    benchmark::RegisterBenchmark(("Engine/" + family).c_str(), [served, setup](benchmark::State& state) {
        hub();
        const auto samples = minuteOf(served);
        auto [engine, outside] = setup(samples);
        for (auto _ : state) engine(state);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Outside/" + family).c_str(), [served, setup](benchmark::State& state) {
        hub();
        const auto samples = minuteOf(served);
        auto [engine, outside] = setup(samples);
        for (auto _ : state) outside();
    })->Unit(benchmark::kMicrosecond);
}

using EngineCall = std::function<void(benchmark::State&)>;
using OutsideWork = std::function<void()>;
using Calls = std::pair<EngineCall, OutsideWork>;

void registerAll() {
    registerFamily("tdt", served::all()[0], [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::AsrManager> engine = branches::loadTdt(speechsdk::AsrModelVersion::v3, {}, {});
        const auto spoken = dorive::languageFromRawValue(*russian);
        dorive::TdtDecoderState first(engine->decoderLayerCount());
        const auto result = engine->transcribe(samples, first, spoken);
        return Calls{[engine, samples, spoken](benchmark::State& state) {
                         state.PauseTiming();
                         std::vector<float> copy(samples);
                         dorive::TdtDecoderState decoder(engine->decoderLayerCount());
                         state.ResumeTiming();
                         benchmark::DoNotOptimize(engine->transcribe(std::move(copy), decoder, spoken));
                     },
                     [engine, samples, result] {
                         std::vector<float> copy(samples.begin(), samples.end());
                         dorive::TdtDecoderState decoder(engine->decoderLayerCount());
                         benchmark::DoNotOptimize(copy.data());
                         benchmark::DoNotOptimize(Transcriber::words(result.tokenTimings));
                     }};
    });
    registerFamily("unified", served::unified(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::UnifiedAsrManager> engine = branches::loadUnified({}, {});
        const auto result = engine->transcribeWithTimings(samples);
        return Calls{[engine, samples](benchmark::State&) { benchmark::DoNotOptimize(engine->transcribeWithTimings(samples)); },
                     [result] { benchmark::DoNotOptimize(Transcriber::words(result.tokenTimings)); }};
    });
    registerFamily("nemotronMultilingual", served::nemotronMultilingual(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::StreamingNemotronMultilingualAsrManager> engine = branches::loadNemotronMultilingual({}, {});
        const auto run = [engine, samples] {
            engine->reset();
            engine->setLanguage(russian);
            engine->process(samples);
            return engine->finishWithTokenTimings();
        };
        const auto finished = run();
        return Calls{[run](benchmark::State&) { benchmark::DoNotOptimize(run()); },
                     [finished] { benchmark::DoNotOptimize(Transcriber::words(finished.timings)); }};
    });
    registerFamily("nemotronEnglish", served::nemotronEnglish(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::StreamingNemotronAsrManager> engine = branches::loadNemotronEnglish({}, {});
        engine->reset();
        engine->process(branches::audioBuffer(samples));
        const auto finished = engine->finishWithTokenTimings();
        return Calls{[engine, samples](benchmark::State& state) {
                         state.PauseTiming();
                         const auto buffer = branches::audioBuffer(samples);
                         state.ResumeTiming();
                         engine->reset();
                         engine->process(buffer);
                         benchmark::DoNotOptimize(engine->finishWithTokenTimings());
                     },
                     [samples, finished] {
                         benchmark::DoNotOptimize(branches::audioBuffer(samples));
                         benchmark::DoNotOptimize(Transcriber::words(finished.timings));
                     }};
    });
    registerFamily("eou", served::eou(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::StreamingEouAsrManager> engine = branches::loadEou({}, {});
        const auto padded = branches::eouPaddedCount(samples.size());
        engine->reset();
        engine->process(branches::audioBuffer(samples, padded));
        const auto finished = engine->finishWithTokenTimestamps();
        return Calls{[engine, samples, padded](benchmark::State& state) {
                         state.PauseTiming();
                         const auto buffer = branches::audioBuffer(samples, padded);
                         state.ResumeTiming();
                         engine->reset();
                         engine->process(buffer);
                         benchmark::DoNotOptimize(engine->finishWithTokenTimestamps());
                     },
                     [samples, padded, finished] {
                         benchmark::DoNotOptimize(branches::audioBuffer(samples, padded));
                         benchmark::DoNotOptimize(
                             Transcriber::wordsFromStartTimes(finished.rawTokenStrings, finished.tokenTimestampsMs));
                     }};
    });
    registerFamily("paraformer", served::paraformer(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::ParaformerManager> engine = branches::loadParaformer({}, {});
        const auto text = engine->transcribe(samples);
        return Calls{[engine, samples](benchmark::State&) { benchmark::DoNotOptimize(engine->transcribe(samples)); },
                     [text] { benchmark::DoNotOptimize(RecognizedText{text, {}}); }};
    });
    registerFamily("senseVoice", served::senseVoice(), [](const std::vector<float>& samples) {
        std::shared_ptr<dorive::SenseVoiceManager> engine = branches::loadSenseVoice({}, {});
        const auto text = engine->transcribe(samples);
        return Calls{[engine, samples](benchmark::State&) { benchmark::DoNotOptimize(engine->transcribe(samples)); },
                     [text] { benchmark::DoNotOptimize(RecognizedText{text, {}}); }};
    });
    registerFamily("canary", served::canary(), [](const std::vector<float>& samples) {
        std::shared_ptr<const dorive::CanaryModels> models = branches::loadCanary({}, {});
        const auto prompt = branches::canaryPrompt(russian, *models);
        return Calls{[models, prompt, samples](benchmark::State& state) {
                         state.PauseTiming();
                         auto engine = std::make_unique<dorive::CanaryManager>(*models, prompt);
                         state.ResumeTiming();
                         benchmark::DoNotOptimize(engine->transcribe(samples));
                     },
                     [models] {
                         dorive::CanaryManager engine(*models, branches::canaryPrompt(russian, *models));
                         benchmark::DoNotOptimize(&engine);
                     }};
    });
    registerFamily("cohere", served::cohere(), [](const std::vector<float>& samples) {
        std::shared_ptr<const CohereBranch> cohere = branches::loadCohere({}, {});
        const auto language = dorive::CohereAsrConfig::language(*russian).value_or(dorive::CohereAsrConfig::Language::english);
        const auto text = cohere->pipeline.transcribeLong(samples, cohere->models, language, 108, 1.1f, 3).text;
        return Calls{[cohere, samples, language](benchmark::State&) {
                         benchmark::DoNotOptimize(
                             cohere->pipeline.transcribeLong(samples, cohere->models, language, 108, 1.1f, 3));
                     },
                     [text] {
                         const auto spoken = dorive::CohereAsrConfig::language(*russian);
                         benchmark::DoNotOptimize(spoken.value_or(dorive::CohereAsrConfig::Language::english));
                         benchmark::DoNotOptimize(RecognizedText{text, {}});
                     }};
    });
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
