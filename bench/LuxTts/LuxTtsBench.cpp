// One LuxTts flow-matching decoder step on the inputs bench/LuxTts/compare.py prepares in one folder:
//
//   BUILD/bench/LuxTts/LuxTtsBench --inputs=FOLDER [benchmark flags]
//
// The graph of export_fm_decoder.py runs as a compiled bundle on its .bin inputs; the output is checked against
// PyTorch's (counter max_abs_diff). compare.py turns the time into the real-time factor of a request.
#include "../Support/ExportedGraph.hpp"

namespace {

void FmDecoderStep(benchmark::State& state) {
    benchinputs::runExportedGraph(state, "fm_decoder", "v", "bench/LuxTts/compare.py");
}

}  // namespace

BENCHMARK(FmDecoderStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
