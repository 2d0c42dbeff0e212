// The rich transcript's steps over a masked text that is nothing but markers, at 32 and 64 KB: the time
// should double with the length (the text is searched once, not once per marker).

#include "Quendel/Core/PostProcessing/RichTranscript.hpp"

#include <benchmark/benchmark.h>

namespace {

using quendel::ContextMark;
using quendel::RichTranscript;

void markedTranscript(benchmark::State& state) {
    const auto kilobytes = static_cast<std::size_t>(state.range(0));
    std::vector<ContextMark> marks;
    std::string masked;
    while (masked.size() < kilobytes * 1024) {
        marks.push_back(ContextMark::clipboard("copied " + std::to_string(marks.size()), static_cast<double>(marks.size())));
        masked += ContextMark::marker(marks.size() - 1) + " ";
    }
    for (auto _ : state) benchmark::DoNotOptimize(RichTranscript::steps(masked, marks));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * masked.size()));
    state.counters["markers"] = static_cast<double>(marks.size());
}
BENCHMARK(markedTranscript)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
