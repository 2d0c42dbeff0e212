// The grammar normalisers' two hot paths, each beside a baseline in the same run:
//
// 1. The first textnorm_tn_fst call of a language, which loads its archives, on a synthetic archive the size of
//    the largest grammar (26,553 states, 2,051,579 arcs), against zlib inflating that archive alone. Each first
//    call runs in a fresh child process, since a process loads a grammar once.
// 2. engine::apply per call on a synthetic grammar the size of a tagging grammar (147,319 states, 372,652 arcs),
//    against OpenFst's own composition and ShortestPath over the same grammar and text.
//
//   build/bench/TextNormalisation/GrammarBench [--benchmark_filter=...]
//
// After the benchmarks, each comparison is repeated in pairs run back to back and the median of the pairs'
// ratios is printed, so that a shared machine whose speed drifts still compares like with like.
//
// C++17: this file includes OpenFst's headers (for the synthetic grammars and the baseline).
#include "textnorm.h"

#include "fst/Grammar.hpp"

#include <benchmark/benchmark.h>
#include <fst/fstlib.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Arc = fst::StdArc;
using Transducer = fst::VectorFst<Arc>;

constexpr int kLargestStates = 26'553;
constexpr long kLargestArcs = 2'051'579;
constexpr int kTaggingStates = 147'319;
constexpr long kTaggingArcs = 372'652;

std::vector<std::uint8_t> openfst_bytes(const Transducer& transducer) {
    std::ostringstream out;
    transducer.Write(out, fst::FstWriteOptions("bench"));
    const std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<std::uint8_t> inflate_alone(const std::vector<std::uint8_t>& archive) {
    // The gzip trailer holds the size, so the output is allocated once: zlib's own work and nothing else.
    std::uint32_t size = 0;
    std::memcpy(&size, archive.data() + archive.size() - 4, 4);
    std::vector<std::uint8_t> out(size);
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = const_cast<Bytef*>(archive.data());
    stream.avail_in = static_cast<uInt>(archive.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

// Each state's arcs follow one of sixteen templates (a run of input labels copied to the output, all into one
// state), now and then an arc going elsewhere at a cost: about as compressible as a real verbalising grammar
// (18.7 times; the real one 20.6 times).
Transducer largest_grammar() {
    std::mt19937 random(2051579);
    Transducer t;
    for (int s = 0; s < kLargestStates; ++s) t.AddState();
    t.SetStart(1);
    constexpr int kTemplates = 16;
    std::vector<int> starts(kTemplates), targets(kTemplates);
    for (int k = 0; k < kTemplates; ++k) {
        starts[k] = 1 + static_cast<int>(random() % 160);
        targets[k] = static_cast<int>(random() % kLargestStates);
    }
    for (int s = 0; s < kLargestStates; ++s) {
        const long count = kLargestArcs / kLargestStates + (s < kLargestArcs % kLargestStates ? 1 : 0);
        const int k = static_cast<int>(random() % kTemplates);
        for (int i = 0; i < count; ++i) {
            int label = starts[k] + i;
            int output = label;
            float weight = 0;
            int next = targets[k];
            if (random() % 64 == 0) {
                next = static_cast<int>(random() % kLargestStates);
                weight = 0.5f;
                output = 0;
            }
            t.AddArc(s, Arc(label, output, weight, next));
        }
        if (s % 97 == 0) t.SetFinal(s, Arc::Weight::One());
    }
    return t;
}

// A lexicon trie of random words, each word copied to the output and closed by a space that returns to the
// start; extra arcs of higher cost jump between nodes of the same depth, so that many paths stay alive.
Transducer tagging_grammar(std::vector<std::string>& words) {
    std::mt19937 random(372652);
    Transducer t;
    t.AddState();
    t.SetStart(0);
    std::vector<std::vector<int>> byDepth(16);
    std::vector<std::vector<std::pair<int, int>>> children(1);  // (letter, state)
    long arcs = 0;
    while (t.NumStates() < kTaggingStates - 1) {
        std::string word;
        const int length = 3 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) word += static_cast<char>('a' + random() % 26);
        int state = 0;
        for (int i = 0; i < length; ++i) {
            auto& kids = children[static_cast<std::size_t>(state)];
            auto found = std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.first == word[i]; });
            if (found != kids.end()) {
                state = found->second;
                continue;
            }
            int next = t.AddState();
            children.emplace_back();
            children[static_cast<std::size_t>(state)].push_back({word[i], next});
            t.AddArc(state, Arc(word[i], word[i], 0, next));
            ++arcs;
            byDepth[static_cast<std::size_t>(i + 1)].push_back(next);
            state = next;
        }
        if (t.Final(state) == Arc::Weight::Zero()) {
            t.SetFinal(state, Arc::Weight::One());
            t.AddArc(state, Arc(' ', '|', 0, 0));
            ++arcs;
            words.push_back(word);
        }
    }
    while (arcs < kTaggingArcs) {
        const int depth = 1 + static_cast<int>(random() % 9);
        const auto& from = byDepth[static_cast<std::size_t>(depth)];
        const auto& to = byDepth[static_cast<std::size_t>(depth + 1)];
        if (from.empty() || to.empty()) continue;
        const int letter = 'a' + static_cast<int>(random() % 26);
        t.AddArc(from[random() % from.size()], Arc(letter, letter, 2.5f, to[random() % to.size()]));
        ++arcs;
    }
    fst::ArcSort(&t, fst::ILabelCompare<Arc>());
    return t;
}

struct Fixtures {
    std::filesystem::path folder;
    std::vector<std::uint8_t> largestArchive;
    Transducer tagging;
    std::shared_ptr<const textnorm::grammar::Grammar> ourTagging;
    std::string sentence;

    Fixtures() {
        folder = std::filesystem::temp_directory_path() / ("textnorm-grammar-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        largestArchive = gzip(openfst_bytes(largest_grammar()));
        // A one-state tagging grammar that accepts nothing: the call returns right after loading.
        Transducer tiny;
        tiny.AddState();
        tiny.SetStart(0);
        write(folder / "es_classify.fst.gz", gzip(openfst_bytes(tiny)));
        write(folder / "es_verbalize.fst.gz", largestArchive);
        setenv("TEXTNORM_GRAMMARS", folder.c_str(), 1);

        std::vector<std::string> words;
        tagging = tagging_grammar(words);
        std::string failure;
        ourTagging = textnorm::grammar::Grammar::read(openfst_bytes(tagging), failure);
        for (int i = 0; i < 10; ++i) sentence += (i ? " " : "") + words[(static_cast<std::size_t>(i) * 7919) % words.size()];
        std::printf("synthetic largest grammar: %d states, %ld arcs, archive %zu bytes\n", kLargestStates,
                    kLargestArcs, largestArchive.size());
        std::printf("synthetic tagging grammar: %ld states, %ld arcs; text of %zu bytes\n",
                    static_cast<long>(ourTagging->stateCount()), static_cast<long>(ourTagging->arcCount()),
                    sentence.size());
    }
    ~Fixtures() { std::filesystem::remove_all(folder); }

    static void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// `work` run once in a fresh child process (a process loads a grammar once), timed inside the child and handed
// back through a pipe; negative when the work failed.
template <typename Work>
double in_fresh_process(Work work) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        auto start = std::chrono::steady_clock::now();
        bool ok = work();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) seconds = -1;
        ssize_t written = ::write(channel[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(channel[1]);
    double seconds = -1;
    if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return seconds;
}

double first_call_seconds() {
    return in_fresh_process([] {
        char* result = textnorm_tn_fst("hola", "es");
        bool loaded = result != nullptr;  // NULL: the grammars did not load
        textnorm_free_string(result);
        return loaded;
    });
}

// Inflating in a fresh process as well, so that both pay for fresh memory alike.
double inflate_seconds() {
    return in_fresh_process([] {
        auto out = inflate_alone(fixtures().largestArchive);
        benchmark::DoNotOptimize(out.data());
        return !out.empty();
    });
}

std::string openfst_shortest_path(const Transducer& grammar, const std::string& text) {
    Transducer acceptor;
    for (std::size_t i = 0; i <= text.size(); ++i) acceptor.AddState();
    acceptor.SetStart(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        int label = static_cast<unsigned char>(text[i]);
        acceptor.AddArc(static_cast<int>(i), Arc(label, label, 0, static_cast<int>(i + 1)));
    }
    acceptor.SetFinal(static_cast<int>(text.size()), Arc::Weight::One());
    Transducer best;
    fst::ShortestPath(fst::ComposeFst<Arc>(acceptor, grammar), &best);
    std::string output;
    for (int state = best.Start(); state != fst::kNoStateId;) {
        fst::ArcIterator<Transducer> it(best, state);
        if (it.Done()) break;
        if (it.Value().olabel != 0) output += static_cast<char>(it.Value().olabel);
        state = it.Value().nextstate;
    }
    return output;
}

void BM_FirstGrammarCall(benchmark::State& state) {
    fixtures();
    for (auto _ : state) {
        double seconds = first_call_seconds();
        if (seconds < 0) {
            state.SkipWithError("the synthetic grammars did not load");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_FirstGrammarCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InflateAlone(benchmark::State& state) {
    fixtures();
    for (auto _ : state) state.SetIterationTime(inflate_seconds());
}
BENCHMARK(BM_InflateAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Apply(benchmark::State& state) {
    auto& f = fixtures();
    for (auto _ : state) benchmark::DoNotOptimize(textnorm::grammar::engine::apply(*f.ourTagging, f.sentence));
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

void BM_OpenFstComposeShortestPath(benchmark::State& state) {
    auto& f = fixtures();
    for (auto _ : state) benchmark::DoNotOptimize(openfst_shortest_path(f.tagging, f.sentence));
}
BENCHMARK(BM_OpenFstComposeShortestPath)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Fn>
double timed(Fn fn, int rounds) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

void compare(int pairs) {
    auto& f = fixtures();
    std::vector<double> first, inflate, loadRatios;
    for (int p = 0; p < pairs; ++p) {
        double call = first_call_seconds();
        double alone = inflate_seconds();
        if (call < 0 || alone < 0) {
            std::printf("first call failed\n");
            return;
        }
        first.push_back(call);
        inflate.push_back(alone);
        loadRatios.push_back(call / alone);
    }
    std::printf("\nfirst textnorm_tn_fst call: %.1f ms; zlib inflating the archive alone: %.1f ms; ratio %.2f\n",
                median(first) * 1e3, median(inflate) * 1e3, median(loadRatios));

    auto ours = textnorm::grammar::engine::apply(*f.ourTagging, f.sentence);
    auto theirs = openfst_shortest_path(f.tagging, f.sentence);
    std::printf("outputs %s\n", ours && *ours == theirs ? "agree" : "differ");
    // Calls alternate, one of each per pair.
    std::vector<double> applyTimes, peerTimes, applyRatios;
    for (int p = 0; p < pairs * 50; ++p) {
        double a = timed([&] { benchmark::DoNotOptimize(textnorm::grammar::engine::apply(*f.ourTagging, f.sentence)); }, 1);
        double b = timed([&] { benchmark::DoNotOptimize(openfst_shortest_path(f.tagging, f.sentence)); }, 1);
        applyTimes.push_back(a);
        peerTimes.push_back(b);
        applyRatios.push_back(a / b);
    }
    std::printf("engine::apply: %.3f ms per call; OpenFst compose + ShortestPath: %.3f ms; ratio %.2f\n",
                median(applyTimes) * 1e3, median(peerTimes) * 1e3, median(applyRatios));
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_fst_error_fatal = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare(7);
    return 0;
}
