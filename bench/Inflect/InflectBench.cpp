// The Inflect synthesizer of the 1024-frame bucket on the inputs bench/Inflect/compare.py prepares in one folder:
//
//   BUILD/bench/Inflect/InflectBench --inputs=FOLDER [benchmark flags]
//
// The graph of export_synthesizer.py runs as a compiled bundle on its .bin inputs; the output is checked against
// PyTorch's (counter max_abs_diff). compare.py turns the time into the real-time factor of a chunk.
#include "../Support/ExportedGraph.hpp"

namespace {

void Synthesizer1024(benchmark::State& state) {
    benchinputs::runExportedGraph(state, "synthesizer", "audio", "bench/Inflect/compare.py");
}

}  // namespace

BENCHMARK(Synthesizer1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
