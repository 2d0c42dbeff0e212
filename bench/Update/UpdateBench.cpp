// A 200 MB signed release (twenty 10 MiB files that do not compress) served from the loopback interface:
//  - downloadAndVerify: the installer's download to the temporary folder and its SHA-256 of the archive;
//    curlThenSha256sum: "curl -o" of the same address, then "sha256sum" of the file.
//  - replaceInstalledFolder: extraction beside the installed folder, both signatures checked, the atomic
//    exchange (the hand-off shell is /bin/true here, so nothing waits or relaunches); copyWithCpA: "cp -a" of
//    the installed folder. Removing the tree left behind is not timed on either side.
// Quote the medians and their ratios.

#include "Quendel/Core/Update/BuildSignature.hpp"
#include "Quendel/Core/Update/UpdateInstaller.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/System/Ed25519.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Process.hpp"

#include "support/HttpTestServer.hpp"
#include "support/TarArchive.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using quendel::BuildSignature;
using quendel::Release;
using quendel::UpdateInstaller;

constexpr int fileCount = 20;
// Each file is 10 MiB (10485760 bytes), so twenty of them make about 200 MiB.
constexpr std::size_t fileSize = 10u << 20;

// This never throws, and a failed removal is ignored. It is used for untimed cleanup and in the
// destructor.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A tool that exits unsuccessfully marks the benchmark as skipped, with the tool's path in the
// message.
void run(benchmark::State& state, const fs::path& tool, std::vector<std::string> arguments) {
    platform::ProcessOptions options;
    options.executable = tool;
    options.arguments = std::move(arguments);
    if (!platform::runProcess(options).succeeded()) state.SkipWithError((tool.string() + " failed").c_str());
}

struct Release200MB {
    // Every path lives under home, so the one removal in the destructor cleans up everything.
    fs::path home = platform::files::makeUniqueDirectory("update-bench-");
    fs::path installed = home / "apps" / "quendel";
    fs::path archive = home / "release.tar.gz";
    fs::path temporary = home / "tmp";
    testsupport::HttpTestServer server;
    Release release;

    // The order matters: the tree is written, then signed, then archived. Only then is the archive
    // served and its digest taken, so the release describes the exact bytes being served.
    Release200MB() {
        fs::create_directories(installed / "bin");
        fs::create_directories(installed / "lib");
        fs::create_directories(temporary);
        std::ofstream(installed / "bin" / "quendel") << "#!/bin/sh\n";
        fs::permissions(installed / "bin" / "quendel", fs::perms(0755));
        // Fresh random 64-bit words fill each file, so the archive cannot shrink by compression.
        // The fixed seed makes every run identical. 10485760 is a multiple of 8, so every byte is
        // written.
        std::mt19937_64 random(5);
        std::string block(fileSize, '\0');
        for (int i = 0; i < fileCount; ++i) {
            for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
                const std::uint64_t value = random();
                std::memcpy(block.data() + k, &value, 8);
            }
            std::ofstream(installed / "lib" / ("part-" + std::to_string(i) + ".bin"), std::ios::binary) << block;
        }
        // A new key pair is made for each run. Only the private key is used, to sign the installed
        // tree.
        BuildSignature::sign(installed, platform::ed25519::generateKeyPair().privateKey);
        testsupport::writeTarGz(archive, testsupport::entriesOf(installed, "quendel"));
        server.on("GET", "/quendel-2.0.tar.gz", testsupport::HttpResponse::file(archive));
        // The expected SHA-256 is computed from the archive on disk. downloadAndVerify compares
        // every download against it.
        release = Release{"2.0", server.url("/quendel-2.0.tar.gz"), platform::files::sha256HexDigestOfFile(archive), {}};
    }
    ~Release200MB() { removeQuietly(home); }

    // Returns a fresh installer that points at the folders under home, so nothing outside home is
    // changed.
    UpdateInstaller installer() const {
        UpdateInstaller::Configuration configuration;
        configuration.installedFolder = installed;
        configuration.temporaryFolder = temporary;
        configuration.shell = "/bin/true";
        return UpdateInstaller(configuration);
    }
};

// This is shared by all four benchmarks. The first one to run pays for writing, signing and
// archiving the 200 MiB, but that work happens before its timed loop.
Release200MB& release() {
    static Release200MB shared;
    return shared;
}

void downloadAndVerify(benchmark::State& state) {
    auto& r = release();
    const UpdateInstaller installer = r.installer();
    for (auto _ : state) {
        // Each iteration downloads the archive again into the temporary folder.
        const auto file = installer.download(r.release, {});
        if (UpdateInstaller::checksum(file) != r.release.sha256) state.SkipWithError("checksum differs");
    }
    // Throughput counts the archive size once per iteration, the same as curlThenSha256sum, so the
    // two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(r.archive)));
}
// Real time is used because the work is disk and network I/O, plus child processes for the peers.
// Three runs of three iterations report only the aggregates, such as the median.
BENCHMARK(downloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void curlThenSha256sum(benchmark::State& state) {
    auto& r = release();
    const auto file = r.temporary / "curl.tar.gz";
    for (auto _ : state) {
        // -f makes curl exit with an error on an HTTP failure, so run marks the benchmark skipped.
        // -s silences progress output.
        run(state, "curl", {"-s", "-f", "-o", file.string(), r.release.url});
        run(state, "sha256sum", {file.string()});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(r.archive)));
}
BENCHMARK(curlThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void replaceInstalledFolder(benchmark::State& state) {
    auto& r = release();
    const UpdateInstaller installer = r.installer();
    for (auto _ : state) {
        // mount extracts the archive beside the installed folder. The staged copy's signature is
        // then compared with the installed one's.
        const auto staging = installer.mount(r.archive);
        if (UpdateInstaller::team(staging / "quendel") != UpdateInstaller::team(r.installed)) {
            state.SkipWithError("signatures differ");
        }
        // After the exchange, staging holds the tree that was swapped out.
        installer.handOff(staging);
        state.PauseTiming();
        removeQuietly(staging);  // the old tree, which the hand-off would remove
        state.ResumeTiming();
    }
}
BENCHMARK(replaceInstalledFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void copyWithCpA(benchmark::State& state) {
    auto& r = release();
    const auto copy = r.home / "copy";
    for (auto _ : state) {
        // The copy is removed untimed after each iteration. Otherwise the next "cp -a" would copy
        // into the existing directory and nest a second tree inside it.
        run(state, "cp", {"-a", r.installed.string(), copy.string()});
        state.PauseTiming();
        removeQuietly(copy);
        state.ResumeTiming();
    }
}
BENCHMARK(copyWithCpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
