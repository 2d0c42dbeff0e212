// Written-to-spoken English through the C functions: one short sentence, and long texts of 25, 50 and 100 KB,
// through the sentence entry (textnorm_tn_normalize_sentence) and the expression entry (textnorm_tn_normalize).
// The long texts show whether the time per byte stays flat as the text grows.
//
//   build/bench/TextNormalisation/ForwardNormalisationBench [--benchmark_filter=...]
#include "textnorm.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const char* kShortSentence = "Dr. Smith paid $5.25 for 3 books on Friday, March 3 at 10:30 pm.";

// Prose mixed with numbers, money, dates, times, telephone numbers, measures, ranges and codes, cut to `bytes`.
std::string longText(std::size_t bytes) {
    const std::vector<std::string> pool = {
        "I have 3 cats and 12345 reasons to stay home.",
        "The meeting is on Friday, March 3, 2023 at 10:30 pm in room B12.",
        "Call 555-1234 or (555) 123-4567 before 5 p.m. tomorrow.",
        "It weighs 5-10 kg and costs $5.25, about \u20B9500 or 50\u00A2 a gram.",
        "World War II ended in 1945, and Henry VIII had six wives.",
        "Mail john@example.com or visit www.example.com/index.html today.",
        "We drove 100 km/h for 2.5 hours on the 3rd of May.",
        "I think the draft needs another pass before we share it with everyone.",
        "The score was 21-14 in the 2nd half of the 1990s.",
        "Read Chapter IV of Part II and pages 10-20 by 12/25/2020.",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        if (!out.empty()) out += ' ';
        out += pool[i % pool.size()];
    }
    out.resize(bytes);
    // A cut inside a multi-byte character would make the text invalid UTF-8.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

template <char* (*Call)(const char*)>
void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        char* spoken = Call(text.c_str());
        benchmark::DoNotOptimize(spoken);
        textnorm_free_string(spoken);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_SentenceShort(benchmark::State& state) { run<textnorm_tn_normalize_sentence>(state, kShortSentence); }
void BM_ExpressionShort(benchmark::State& state) { run<textnorm_tn_normalize>(state, kShortSentence); }
void BM_SentenceLong(benchmark::State& state) {
    run<textnorm_tn_normalize_sentence>(state, longText(static_cast<std::size_t>(state.range(0)) * 1024));
}
void BM_ExpressionLong(benchmark::State& state) {
    run<textnorm_tn_normalize>(state, longText(static_cast<std::size_t>(state.range(0)) * 1024));
}

BENCHMARK(BM_SentenceShort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpressionShort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SentenceLong)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionLong)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
