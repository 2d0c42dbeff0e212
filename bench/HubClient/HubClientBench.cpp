// Run: build/bench/HubClient/HubClientBench --benchmark_min_time=0.01 --benchmark_repetitions=5
// The ratios to quote are snapshot/curl and validation/sha256sum (medians).
#include "DadodizUroz/External/Hub/HubApi.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Hash.hpp"
#include "support/HttpTestServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using dadodizuroz::HubApi;

// Size of the served file; it is not a multiple of writeFile's 1 MiB block, so the file ends with
// a partial write.
constexpr std::size_t downloadBytes = 200'000'000;
// 1 GiB for the checksum comparison, exactly 1024 of writeFile's 1 MiB blocks.
constexpr std::size_t validationBytes = std::size_t{1} << 30;
// One fixed 40-character commit, sent in the server's X-Repo-Commit headers and written as the
// first line of the local metadata file.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";

void writeFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Each byte comes from its index multiplied and shifted, so the block is not all zeros; the
    // same block is repeated through the whole file.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
    // The last write is cut to what remains: for 200,000,000 bytes that is 190 full blocks
    // (199,229,440 bytes) and then one write of 770,560.
    for (std::size_t written = 0; written < bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    }
}

struct LoopbackHub {
    testsupport::TemporaryFolder remote;
    testsupport::HttpTestServer server;
    // The file's answers are made once, so that each request costs the server the same for both clients
    // (the HEAD answer carries the etag and size without the server reading the file again).
    LoopbackHub() {
        writeFile(remote / "model.bin", downloadBytes);
        // The whole file is read back into memory once; its bytes are the GET body and its SHA-256
        // is the etag, so both answers agree with the file on disk.
        const std::string data = platform::files::readText(remote / "model.bin");
        const std::string etag = "\"" + platform::Sha256::hexDigest(data) + "\"";
        server.on("GET", "/api/models/org/model/revision/main",
                  testsupport::HttpResponse::json(R"({"siblings": [{"rfilename": "model.bin"}]})"));
        // X-Linked-Size is the byte count of the same data the GET answer sends.
        server.on("HEAD", "/org/model/resolve/main/model.bin",
                  testsupport::HttpResponse::status(200)
                      .withHeader("ETag", etag)
                      .withHeader("X-Repo-Commit", commit)
                      .withHeader("X-Linked-Size", std::to_string(data.size())));
        server.on("GET", "/org/model/resolve/main/model.bin",
                  testsupport::HttpResponse::bytes(data).withHeader("ETag", etag).withHeader("X-Repo-Commit", commit));
    }
};

// A function-local static: the file is written and the server started at the first call, then
// shared by both download benchmarks and all their repetitions.
LoopbackHub& hub() {
    static LoopbackHub instance;
    return instance;
}

void snapshotOverLoopback(benchmark::State& state) {
    ::setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1);
    for (auto _ : state) {
        // A new empty folder each iteration, so the client never finds the previous iteration's
        // download in it.
        testsupport::TemporaryFolder cache;
        const HubApi client(cache.path(), std::string(""), hub().server.baseURL(), false, false);
        benchmark::DoNotOptimize(client.snapshot({"org/model", HubApi::RepoType::models}, "main", {}));
    }
    // Counted as one full file per iteration, the same as for curl, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * downloadBytes));
}

void curlOverLoopback(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::TemporaryFolder cache;
        // -s silences progress output, -f makes curl exit nonzero on an HTTP error status, and -o
        // writes the body into this iteration's folder.
        const std::string command = "curl -s -f -o '" + (cache / "model.bin").string() + "' '" +
                                    hub().server.url("/org/model/resolve/main/model.bin") + "'";
        // SkipWithError marks the run as failed; the loop stops at its next check.
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * downloadBytes));
}

struct LocalRepository {
    testsupport::TemporaryFolder base;
    fs::path file;
    LocalRepository() {
        const fs::path folder = base / "models" / "org" / "large";
        file = folder / "weights.bin";
        // The file and its digest are made once, at the first call of repository(), outside any
        // timed loop.
        writeFile(file, validationBytes);
        const std::string digest = platform::files::sha256HexDigestOfFile(file);
        const fs::path metadata = folder / ".cache" / "huggingface" / "download" / "weights.bin.metadata";
        fs::create_directories(metadata.parent_path());
        // Three lines: the commit, the file's SHA-256 hex digest and a fixed third value.
        platform::files::writeAtomically(metadata, commit + "\n" + digest + "\n1700000000.0\n");
    }
};

LocalRepository& repository() {
    static LocalRepository instance;
    return instance;
}

void offlineValidation(benchmark::State& state) {
    // The base URL names port 1 on loopback rather than the test server, and the client is built
    // once, outside the timed loop.
    const HubApi client(repository().base.path(), std::string(""), std::string("http://127.0.0.1:1"), false, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.snapshot({"org/large", HubApi::RepoType::models}, "main", {}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * validationBytes));
}

void sha256sumOfTheSameFile(benchmark::State& state) {
    // Built once; sha256sum's output is discarded, so each iteration times process start and
    // hashing only.
    const std::string command = "sha256sum '" + repository().file.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * validationBytes));
}

BENCHMARK(snapshotOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(curlOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(offlineValidation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sha256sumOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
