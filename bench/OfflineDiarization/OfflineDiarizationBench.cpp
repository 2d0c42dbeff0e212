// The clustering hot paths of whole-file diarization, each beside its peer:
//
//  - centroid linkage (fastcluster_compute_centroid_linkage) of 2,000 and 5,000 unit vectors of 256 values,
//    against SciPy's linkage(method="centroid") on the same points: time, and how far one linkage raises the
//    process's peak resident size (ours keeps linear memory, SciPy a condensed distance matrix);
//  - the VBx refinement (5,000 frames, 128 dimensions, 15 speakers, 20 iterations) against the same equations
//    in NumPy, vectorised over frames (clustering_peer.py).
//
//   build/bench/OfflineDiarization/OfflineDiarizationBench [--benchmark_filter=...]
//
// The process keeps to one processor (the peers it starts inherit that), so both sides run single-threaded.
// Ratios are ours / peer, each the median of back-to-back pairs.
#include "Dorive/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "FastClusterWrapper/FastClusterWrapper.hpp"
#include "support/PeerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

// Declared here directly so main can limit OpenBLAS to one thread.
extern "C" void openblas_set_num_threads(int threads);

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t embeddingDimension = 256;
// Sizes of the VBx problem, shared by our refinement and the command line given to the NumPy peer
// so both solve the same case.
constexpr std::int64_t vbxFrames = 5000, vbxDimension = 128, vbxSpeakers = 15, vbxIterations = 20;

// Draws each vector from a standard normal and divides by its length, so all points lie on the
// unit sphere in 256 dimensions.
std::vector<double> unitVectors(std::uint64_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<double> points(count * embeddingDimension);
    for (std::uint64_t i = 0; i < count; ++i) {
        double squares = 0;
        for (std::uint64_t d = 0; d < embeddingDimension; ++d) {
            const double value = normal(random);
            points[i * embeddingDimension + d] = value;
            squares += value * value;
        }
        for (std::uint64_t d = 0; d < embeddingDimension; ++d) points[i * embeddingDimension + d] /= std::sqrt(squares);
    }
    return points;
}

// Keeps one point set per count, always from seed 26, so the memory probe, the benchmark and the
// peer comparison all cluster the same points; references stay valid because std::map never moves
// its elements.
const std::vector<double>& linkagePoints(std::uint64_t count) {
    static std::map<std::uint64_t, std::vector<double>> cache;
    auto found = cache.find(count);
    if (found == cache.end()) found = cache.emplace(count, unitVectors(count, 26)).first;
    return found->second;
}

std::vector<double> ourLinkage(const std::vector<double>& points, std::uint64_t count) {
    // count - 1 merges, each a row of 4 doubles; count must be at least 2.
    std::vector<double> tree(4 * (count - 1));
    const auto status = fastcluster_compute_centroid_linkage(points.data(), count, embeddingDimension, tree.data(), tree.size());
    // A failed linkage is only reported; the tree is still returned and timed.
    if (status != fastcluster::linkageSuccess) std::fprintf(stderr, "linkage failed with status %u\n", status);
    return tree;
}

void BM_CentroidLinkage(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const auto& points = linkagePoints(count);
    for (auto _ : state) benchmark::DoNotOptimize(ourLinkage(points, count));
}
BENCHMARK(BM_CentroidLinkage)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Rho-like features: each frame near one of 15 speaker means, under a seeded psi; initial labels that are right
// for four frames in five.
struct VBxProblem {
    // One row of vbxDimension values per frame, vbxFrames rows in all.
    std::vector<std::vector<double>> features;
    std::vector<double> psi;
    std::vector<std::int64_t> labels;
};

const VBxProblem& vbxProblem() {
    static const VBxProblem problem = [] {
        std::mt19937 random(2026);
        std::normal_distribution<double> normal;
        std::uniform_int_distribution<std::int64_t> speaker(0, vbxSpeakers - 1);
        std::uniform_real_distribution<double> unit(0, 1);
        VBxProblem made;
        // Each psi entry lies in [0.5, 20.5); the product of two uniforms skews it toward the low
        // end.
        for (std::int64_t d = 0; d < vbxDimension; ++d) made.psi.push_back(0.5 + 20.0 * unit(random) * unit(random));
        std::vector<std::vector<double>> means(vbxSpeakers, std::vector<double>(vbxDimension));
        for (auto& mean : means) {
            for (auto& v : mean) v = 1.5 * normal(random);
        }
        for (std::int64_t t = 0; t < vbxFrames; ++t) {
            // The first 15 frames take speakers 0 to 14 in turn, so every speaker has at least one
            // frame.
            const std::int64_t who = t < vbxSpeakers ? t : speaker(random);
            std::vector<double> row(vbxDimension);
            for (std::int64_t d = 0; d < vbxDimension; ++d) row[d] = means[who][d] + normal(random);
            made.features.push_back(std::move(row));
            // The first 15 labels are always right; later ones keep the true speaker with
            // probability 0.8 and otherwise draw a random one, which can still be right.
            // Short-circuiting means no uniform draw for the first 15 frames, which fixes the
            // random stream both sides read.
            made.labels.push_back(t < vbxSpeakers || unit(random) < 0.8 ? who : speaker(random));
        }
        return made;
    }();
    return problem;
}

// Default configuration with exactly vbxIterations iterations, and a PLDA transform built from the
// problem's psi.
dorive::VBxClustering vbxClustering() {
    auto config = dorive::OfflineDiarizerConfig::defaultConfig();
    config.vbx.maxIterations = vbxIterations;
    config.vbx.convergenceTolerance = 0;  // every iteration runs, as on the peer's side
    return {config, dorive::PLDATransform(nullptr, vbxProblem().psi), dorive::AppLogger("OfflineVBxBench"),
            platform::Signposter(platform::Logger("bench", "OfflineVBxBench"))};
}

void BM_VBxRefine(benchmark::State& state) {
    const auto& problem = vbxProblem();
    const auto clustering = vbxClustering();
    // Refines from the noisy initial labels each iteration, with the same inputs every time.
    for (auto _ : state) benchmark::DoNotOptimize(clustering.refine(problem.features, problem.labels));
}
BENCHMARK(BM_VBxRefine)->Unit(benchmark::kMillisecond);

// ---- peers ----

using testsupport::lastJsonLine;
using testsupport::median;
using testsupport::runCommand;

// Writes the values' bytes in host order with no header; the reader learns the sizes from the
// command line.
template <class T>
void writeRaw(const fs::path& file, const std::vector<T>& values) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                                static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// The second field of /proc/self/statm is resident pages; for example 1000 pages of 4096 bytes is
// 4000 KiB.
long residentKib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// On Linux ru_maxrss is the highest resident size so far in KiB, and it never falls.
long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// How far one linkage raises the peak resident size, measured before anything else has run (sizes rising), so
// the process's earlier peak does not hide it.
std::map<std::uint64_t, long> linkageAddedKib() {
    std::map<std::uint64_t, long> added;
    // 2000 runs before 5000 so that each linkage can raise the peak; the points are built before
    // the baseline read, so their memory is not counted.
    for (std::uint64_t count : {2000u, 5000u}) {
        const auto& points = linkagePoints(count);
        const long before = residentKib();
        benchmark::DoNotOptimize(ourLinkage(points, count));
        // The rise of the lifetime peak above the resident size just before the call.
        added[count] = peakKib() - before;
    }
    return added;
}

bool havePython() {
    // Zero only when python3 starts and both imports succeed.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0) return true;
    std::printf("peers skipped: python3-numpy and python3-scipy are needed\n");
    return false;
}

void compareLinkage(const std::map<std::uint64_t, long>& ourAdded, int pairs) {
    testsupport::TemporaryFolder folder;
    for (std::uint64_t count : {2000u, 5000u}) {
        const auto& points = linkagePoints(count);
        const fs::path file = folder.path() / ("points-" + std::to_string(count) + ".f64");
        writeRaw(file, points);
        // CLUSTERING_PEER_SCRIPT is a string literal joined at compile time; 2>&1 folds the peer's
        // errors into its output so a failure prints them.
        const std::string command = "/usr/bin/python3 '" CLUSTERING_PEER_SCRIPT "' linkage '" + file.string() + "' " +
                                    std::to_string(count) + " " + std::to_string(embeddingDimension) + " 3 2>&1";
        std::vector<double> ours, theirs, ratios;
        nlohmann::json peer;
        double ourHeight = 0;
        for (int p = 0; p < pairs; ++p) {
            // Median of 3 of our runs; the last merge's height is the third value of the last row,
            // index 4 * (count - 2) + 2, which is 7994 for 2000 points.
            const double mine = testsupport::medianMilliseconds(3, [&] { ourHeight = ourLinkage(points, count)[4 * (count - 2) + 2]; });
            const auto answer = lastJsonLine(runCommand(command));
            // On failure the command runs again just to print its output, and no result is printed
            // for this or any later count.
            if (!answer || !answer->contains("median_ms")) {
                std::printf("linkage peer failed: %s\n", runCommand(command).c_str());
                return;
            }
            // Only the last pair's peer answer is kept for the memory and height figures.
            peer = *answer;
            ours.push_back(mine);
            theirs.push_back(peer.at("median_ms").get<double>());
            // Each pair gives its own ratio, and the median of those ratios is printed rather than
            // a ratio of medians.
            ratios.push_back(mine / theirs.back());
        }
        std::printf("\ncentroid linkage of %llu unit vectors (256 values): ours %.1f ms, SciPy %.1f ms; ratio ours/peer %.2f\n"
                    "  memory one linkage adds to the peak: ours %ld KiB, SciPy %ld KiB (SciPy's process peak %ld KiB)\n"
                    "  last merge height: ours %.12g, SciPy %.12g\n",
                    static_cast<unsigned long long>(count), median(ours), median(theirs), median(ratios),
                    ourAdded.at(count), peer.at("added_kib").get<long>(), peer.at("peak_kib").get<long>(), ourHeight,
                    peer.at("last_height").get<double>());
    }
}

void compareVBx(int pairs) {
    const auto& problem = vbxProblem();
    testsupport::TemporaryFolder folder;
    std::vector<double> flat;
    // Flattens the rows frame by frame into one row-major block of 5000 x 128 doubles.
    for (const auto& row : problem.features) flat.insert(flat.end(), row.begin(), row.end());
    writeRaw(folder.path() / "features.f64", flat);
    writeRaw(folder.path() / "psi.f64", problem.psi);
    writeRaw(folder.path() / "labels.i64", problem.labels);
    const std::string command = "/usr/bin/python3 '" CLUSTERING_PEER_SCRIPT "' vbx '" + (folder.path() / "features.f64").string() +
                                "' '" + (folder.path() / "psi.f64").string() + "' '" + (folder.path() / "labels.i64").string() +
                                "' " + std::to_string(vbxFrames) + " " + std::to_string(vbxDimension) + " " +
                                std::to_string(vbxSpeakers) + " " + std::to_string(vbxIterations) + " 5 2>&1";
    const auto clustering = vbxClustering();
    std::vector<double> ours, theirs, ratios;
    nlohmann::json peer;
    dorive::VBxOutput output;
    for (int p = 0; p < pairs; ++p) {
        // output keeps the result of the last timed run, whose ELBOs are printed.
        const double mine = testsupport::medianMilliseconds(5, [&] { output = clustering.refine(problem.features, problem.labels); });
        const auto answer = lastJsonLine(runCommand(command));
        if (!answer || !answer->contains("median_ms")) {
            std::printf("VBx peer failed: %s\n", runCommand(command).c_str());
            return;
        }
        peer = *answer;
        ours.push_back(mine);
        theirs.push_back(peer.at("median_ms").get<double>());
        ratios.push_back(mine / theirs.back());
    }
    // NaN when the refinement recorded no ELBO.
    const double ourElbo = output.elbos.empty() ? std::nan("") : output.elbos.back();
    std::printf("\nVBx (T %lld, D %lld, S %lld, %lld iterations): ours %.2f ms, NumPy %.2f ms; ratio ours/peer %.2f\n"
                "  last ELBO: ours %.12g, NumPy %.12g (%zu iterations run)\n",
                static_cast<long long>(vbxFrames), static_cast<long long>(vbxDimension), static_cast<long long>(vbxSpeakers),
                static_cast<long long>(vbxIterations), median(ours), median(theirs), median(ratios), ourElbo,
                peer.at("elbo").get<double>(), output.elbos.size());
}

}  // namespace

int main(int argc, char** argv) {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Pins the process to the processor it is running on now; peers started later inherit this
    // affinity.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
    openblas_set_num_threads(1);
    // Measured before benchmark::Initialize and any benchmark, while the peak is still low, so the
    // rise each linkage causes stays visible.
    const auto added = linkageAddedKib();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The peer comparisons run after the benchmarks whatever --benchmark_filter selects, and only
    // when python3, NumPy and SciPy are present.
    if (havePython()) {
        compareLinkage(added, 3);
        compareVBx(5);
    }
    return 0;
}
