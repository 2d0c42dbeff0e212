// Loopback download of one large model file (MODEL_HUB_BENCH_MB, default 200 MiB): the SDK's resumable file
// downloader against the curl tool on the same local server, and a transfer that loses its connection half way
// and resumes. Run: ModelHubBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Dorive/Shared/Download/FileDownloader.hpp"
#include "support/HttpTestServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::size_t fileBytes() {
    const char* megabytes = std::getenv("MODEL_HUB_BENCH_MB");
    // MODEL_HUB_BENCH_MB counts MiB, shifted left by 20 into bytes: unset gives 200 << 20 =
    // 209715200. A non-numeric value makes atoi return 0.
    return static_cast<std::size_t>(megabytes ? std::atoi(megabytes) : 200) << 20;
}

// Serves a body of repeating a..z with a fixed ETag, so every byte is predictable.
struct Fixture {
    testsupport::HttpTestServer server;
    testsupport::TemporaryFolder folder;
    std::size_t size = fileBytes();

    Fixture() {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
        server.on("GET", "/model.bin", testsupport::HttpResponse::bytes(std::move(body)).withHeader("ETag", "\"v1\""));
    }
};

Fixture& fixture() {
    // Built on first use and shared by all three benchmarks, so the server and the large body are
    // set up only once.
    static Fixture shared;
    return shared;
}

dorive::DownloadConfig config() {
    return dorive::DownloadConfig::defaultConfig();
}

fs::path downloadOnce(const std::string& url, const fs::path& partial) {
    // The expected size is passed in, and a partial file at the given path is where the download
    // writes before it finishes.
    const auto request = dorive::HFClient::makeRequest(url, config().timeout);
    return dorive::FileDownloader::download(request, "model.bin", static_cast<std::int64_t>(fixture().size), partial,
                                            std::nullopt, 4, 1, config(), std::nullopt);
}

void BM_FileDownloader(benchmark::State& state) {
    auto& f = fixture();
    const fs::path partial = f.folder / "sdk.partial";
    for (auto _ : state) {
        // Removing the partial file makes each iteration a full download instead of resuming the
        // previous one.
        fs::remove(partial);
        const auto finished = downloadOnce(f.server.url("/model.bin"), partial);
        if (fs::file_size(finished) != f.size) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_CurlTool(benchmark::State& state) {
    auto& f = fixture();
    const fs::path output = f.folder / "curl.bin";
    for (auto _ : state) {
        fs::remove(output);
        // Paths and URL are wrapped in single quotes for the shell; a nonzero exit from curl skips
        // the benchmark.
        const std::string command = "curl -sS -o '" + output.string() + "' '" + f.server.url("/model.bin") + "'";
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        if (fs::file_size(output) != f.size) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// The first answer closes the connection after half the file; the next attempt asks for the rest only.
void BM_ResumeAfterDropAtHalf(benchmark::State& state) {
    auto& f = fixture();
    const fs::path partial = f.folder / "resume.partial";
    std::int64_t resumedFrom = -1;
    for (auto _ : state) {
        // The body and responses are rebuilt with timing paused, so only the download itself is
        // measured.
        state.PauseTiming();
        fs::remove(partial);
        f.server.clearRequests();
        std::string body(f.size, '\0');
        for (std::size_t i = 0; i < f.size; ++i) body[i] = static_cast<char>('a' + i % 26);
        // The queued response drops after half the body; the handler registered by on() answers
        // the later request in full.
        f.server.enqueue("GET", "/drop.bin",
                         {testsupport::HttpResponse::bytes(body).withHeader("ETag", "\"v1\"").droppingAfter(f.size / 2)});
        f.server.on("GET", "/drop.bin", testsupport::HttpResponse::bytes(std::move(body)).withHeader("ETag", "\"v1\""));
        state.ResumeTiming();
        const auto finished = downloadOnce(f.server.url("/drop.bin"), partial);
        state.PauseTiming();
        const auto requests = f.server.requests("GET", "/drop.bin");
        // Exactly two GETs are expected: the one that was dropped and the one that resumed.
        if (fs::file_size(finished) != f.size || requests.size() != 2) state.SkipWithError("resume failed");
        // For a header "bytes=104857600-", substr(6) skips "bytes=" and stoll stops at the dash,
        // giving 104857600. A missing header falls back to a value that reads as -1.
        const auto range = requests.back().header("Range").value_or("bytes=-1-");
        resumedFrom = std::stoll(range.substr(6));
        state.ResumeTiming();
    }
    // Holds the offset seen in the last iteration only.
    state.counters["resumed_from_byte"] = static_cast<double>(resumedFrom);
    state.counters["file_bytes"] = static_cast<double>(f.size);
}

}  // namespace

BENCHMARK(BM_FileDownloader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResumeAfterDropAtHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
