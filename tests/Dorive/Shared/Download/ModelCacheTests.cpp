/*
 * Exercises the static cache helpers of ModelCache against a fresh temporary folder: which
 * required names count as incomplete or missing, how a compiled bundle's layout faults are raised,
 * creating directories through files in the way, purging and clearing, and comparing local sizes
 * with published ones. Each test builds its own tree with writeFile, then checks return values,
 * thrown errors and the exact log lines caught by LogCapture. The expectations fix the order of
 * returned names as well as the error codes and paths a caller sees.
 */
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "HubTestSupport.hpp"
#include "Platform/Concurrency/DomainError.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using hubtest::writeFile;
namespace fs = std::filesystem;

// A .mlmodelc name counts as complete only when it is a directory holding coremldata.bin and no
// .partial file; a plain name such as vocab.json only has to exist, even as a folder, and is
// incomplete when only its .partial sibling exists. Results come back in name order.
TEST(ModelCache, MissingPartialAndBrokenBundlesAreIncomplete) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "Good.mlmodelc/coremldata.bin", "");
    writeFile(folder / "Partial.mlmodelc/coremldata.bin", "");
    writeFile(folder / "Partial.mlmodelc/weights/weight.bin.partial", "x");
    writeFile(folder / "NoMarker.mlmodelc/model.onnx", "x");
    writeFile(folder / "File.mlmodelc", "not a folder");
    fs::create_directories(folder / "vocab.json");  // plain names only need to exist
    writeFile(folder / "leftover.json.partial", "x");
    const std::set<std::string> required = {"Good.mlmodelc", "Partial.mlmodelc", "NoMarker.mlmodelc", "File.mlmodelc",
                                            "Missing.mlmodelc", "vocab.json", "leftover.json"};
    // The capture starts after setup, so only lines from the checks are seen; the bundle without a
    // marker is expected to be logged by name.
    hubtest::LogCapture log;
    EXPECT_EQ(ModelCache::incompleteFiles(folder.path(), required),
              (std::vector<std::string>{"File.mlmodelc", "Missing.mlmodelc", "NoMarker.mlmodelc", "Partial.mlmodelc",
                                        "leftover.json"}));
    EXPECT_TRUE(log.has("Missing coremldata.bin in NoMarker.mlmodelc"));
    // missingModels is narrower than incompleteFiles: it reports only names with nothing at their
    // own path, so Missing.mlmodelc (no folder) and leftover.json (only a .partial) appear, while
    // broken but present bundles do not.
    EXPECT_EQ(ModelCache::missingModels(folder.path(), required),
              (std::vector<std::string>{"Missing.mlmodelc", "leftover.json"}));
    try {
        // The error is expected to name b.mlmodelc rather than z.json, although z.json comes first
        // in the list and is also absent.
        ModelCache::verifyModelsPresent(folder.path(), {"z.json", "b.mlmodelc", "Good.mlmodelc"});
        FAIL() << "missing models passed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.path(), "b.mlmodelc");
    }
}

// validateCompiledModelLayout raises DomainError in the Cocoa domain: code 4 when the path does
// not exist, code 259 when it is a file or lacks coremldata.bin, and filePath points at the bundle
// or at the missing marker inside it.
TEST(ModelCache, BundleLayoutErrors) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "Encoder.mlmodelc", "file");
    fs::create_directories(folder / "Empty.mlmodelc");
    // Flattens the thrown error into a tuple so each case is one comparison; a call that does not
    // throw yields empty strings and code 0.
    const auto errorOf = [&](const std::string& name) {
        try {
            ModelCache::validateCompiledModelLayout(folder / name, name);
        } catch (const platform::DomainError& error) {
            return std::make_tuple(error.domain(), error.code(), error.localizedDescription(), error.filePath().value_or(""));
        }
        return std::make_tuple(std::string(), 0L, std::string(), std::string());
    };
    hubtest::LogCapture log;
    EXPECT_EQ(errorOf("Missing.mlmodelc"), std::make_tuple(std::string(platform::cocoaErrorDomain), 4L,
                                                            std::string("Model file not found: Missing.mlmodelc"),
                                                            (folder / "Missing.mlmodelc").string()));
    EXPECT_EQ(errorOf("Encoder.mlmodelc"), std::make_tuple(std::string(platform::cocoaErrorDomain), 259L,
                                                            std::string("Model path is not a directory: Encoder.mlmodelc"),
                                                            (folder / "Encoder.mlmodelc").string()));
    EXPECT_EQ(errorOf("Empty.mlmodelc"), std::make_tuple(std::string(platform::cocoaErrorDomain), 259L,
                                                          std::string("Missing coremldata.bin in model: Empty.mlmodelc"),
                                                          (folder / "Empty.mlmodelc/coremldata.bin").string()));
    // Of the three faults only the missing marker writes a log line, and exactly one.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Missing coremldata.bin in Empty.mlmodelc"});
}

// createDirectoryRobustly deletes a regular file sitting on the path, logs its removal, then
// creates the directories. A file at the target itself is replaced too, and a second call on an
// existing directory must not throw.
TEST(ModelCache, FoldersAreCreatedThroughFilesThatBlockThem) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "a", "blocking");
    hubtest::LogCapture log;
    ModelCache::createDirectoryRobustly(folder / "a/b/c");
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    EXPECT_TRUE(log.has("Removing file blocking directory creation: " + (folder / "a").string()));
    writeFile(folder / "target", "file");
    ModelCache::createDirectoryRobustly(folder / "target");
    EXPECT_TRUE(fs::is_directory(folder / "target"));
    ModelCache::createDirectoryRobustly(folder / "target");  // an existing folder is fine
}

// Purging an absent folder logs nothing; purging a present one removes the whole tree and logs its
// path. clearCache removes the repository's folder under the given base, and a second call on the
// now absent folder must not throw.
TEST(ModelCache, PurgeAndClearNeverThrow) {
    testsupport::TemporaryFolder folder;
    hubtest::LogCapture log;
    ModelCache::purgeCorruptedCache(folder / "absent");
    EXPECT_TRUE(log.lines().empty());
    writeFile(folder / "repo/x/y.bin", "1");
    ModelCache::purgeCorruptedCache(folder / "repo");
    EXPECT_FALSE(fs::exists(folder / "repo"));
    EXPECT_TRUE(log.has("Successfully deleted corrupted cache at " + (folder / "repo").string()));

    writeFile(folder / "parakeet-ja/vocab.json", "{}");
    ModelHub::clearCache(Repo::parakeetJa, folder.path());
    EXPECT_FALSE(fs::exists(folder / "parakeet-ja"));
    ModelHub::clearCache(Repo::parakeetJa, folder.path());
}

// undersizedFiles strips the q8 prefix, compares each local size with the published one and
// reports only smaller files as "path (local/published bytes)", sorted. Published sizes of -1 and
// 0 are skipped, an exact match passes, and a local file larger than published (50 vs 20) is not
// flagged; absent files count as 0 bytes. ../escape.bin lies outside the prefix, keeps its full
// name and is reported as 0/3.
TEST(ModelCache, UndersizedFilesComparePublishedSizes) {
    testsupport::TemporaryFolder folder;
    writeFile(folder / "decoder.mlmodelc/weights/weight.bin", std::string(10, 'x'));
    writeFile(folder / "big.bin", std::string(50, 'x'));
    writeFile(folder / "exact.bin", std::string(5, 'x'));
    const std::vector<RemoteFile> remote = {{"q8/decoder.mlmodelc/weights/weight.bin", 1000},
                                            {"q8/big.bin", 20},
                                            {"q8/exact.bin", 5},
                                            {"q8/unknown.bin", -1},
                                            {"q8/zero.bin", 0},
                                            {"q8/absent.json", 7},
                                            {"../escape.bin", 3}};
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder.path(), "q8"),
              (std::vector<std::string>{"../escape.bin (0/3 bytes)", "absent.json (0/7 bytes)",
                                        "decoder.mlmodelc/weights/weight.bin (10/1000 bytes)"}));
}
