/*
 * Tests extractArchive against gzip-compressed tar files built by test helpers. A well-formed
 * archive must reproduce its folders, file contents, relative links and permission bits. Any entry
 * that could reach outside the target, create a special file, carry set-ID bits or overwrite an
 * earlier entry must make it throw ArchiveError without leaving anything beside the target.
 * Randomly damaged archives must either extract or throw within a time bound and write only inside
 * the target. Local helpers read whole files, read permission bits without following links, and
 * list a tree relative to its root.
 */
#include "Platform/System/ArchiveExtraction.hpp"

#include "support/Mutations.hpp"
#include "support/TarArchive.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TarEntry;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat reports a link's own mode, and masking with 07777 keeps the permission, set-ID and sticky
// bits but drops the file-type bits, so a regular file with mode 0100755 gives 0755.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every path under the folder, links not followed.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // Paths are stored relative to the folder with forward slashes, so they compare directly
        // with literals such as "quendel/bin".
        paths.insert(it->path().lexically_relative(folder).generic_string());
    }
    return paths;
}

TEST(ArchiveExtraction, WritesFoldersFilesAndInsideLinksWithTheirPermissions) {
    testsupport::TemporaryFolder folder;
    const auto archive = folder / "release.tar.gz";
    // The lib and share folders have no entries of their own and must be created as parents of the
    // entries inside them.
    testsupport::writeTarGz(archive, {
        TarEntry::folder("./quendel", 0755),
        TarEntry::folder("quendel/bin", 0555),  // read-only, yet its file below still arrives
        TarEntry::file("quendel/bin/quendel", "#!/bin/sh\n", 0755),
        TarEntry::file("quendel/lib/libspeech.so.1", std::string(200000, 'x'), 0600),  // parent made on the way
        TarEntry::symlink("quendel/lib/libspeech.so", "libspeech.so.1"),
        TarEntry::symlink("quendel/share/tool", "../bin/quendel"),
        TarEntry::folder("quendel/bin", 0555),  // a folder listed twice is fine
    });
    const auto into = folder / "into";
    fs::create_directory(into);
    platform::extractArchive(archive, into);

    EXPECT_EQ(read(into / "quendel/bin/quendel"), "#!/bin/sh\n");
    // Reading through the relative link checks that it resolves inside lib to the 200000-byte
    // file.
    EXPECT_EQ(read(into / "quendel/lib/libspeech.so"), std::string(200000, 'x'));
    EXPECT_EQ(fs::read_symlink(into / "quendel/share/tool"), "../bin/quendel");
    EXPECT_EQ(modeOf(into / "quendel/bin"), 0555u);
    EXPECT_EQ(modeOf(into / "quendel/bin/quendel"), 0755u);
    EXPECT_EQ(modeOf(into / "quendel/lib/libspeech.so.1"), 0600u);
    // The exact set proves nothing else was left behind, such as extra files or folders.
    EXPECT_EQ(listing(into), (std::set<std::string>{"quendel", "quendel/bin", "quendel/bin/quendel", "quendel/lib",
                                                     "quendel/lib/libspeech.so", "quendel/lib/libspeech.so.1",
                                                     "quendel/share", "quendel/share/tool"}));
}

TEST(ArchiveExtraction, RefusesEveryEntryThatCouldReachOutside) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    };
    // These entry kinds are spelled out field by field; the hard link targets a file written
    // earlier in the same archive.
    TarEntry hardLink{"quendel/hard", TarEntry::Kind::hardLink, 0644, {}, "quendel/file"};
    TarEntry device{"quendel/null", TarEntry::Kind::characterDevice, 0666, {}, {}};
    TarEntry fifo{"quendel/pipe", TarEntry::Kind::fifo, 0644, {}, {}};
    // Some cases stay inside yet must still be refused: a file written through a link, set-ID
    // bits, a duplicate file and a folder over a link. For "b/../../.." in quendel, the path goes
    // into b, back to quendel, back to the root, then one level above it.
    const std::vector<Case> cases = {
        {"parent path", {TarEntry::file("../escaped", "x")}},
        {"parent inside the path", {TarEntry::file("quendel/../../escaped", "x")}},
        {"absolute path", {TarEntry::file("/tmp/escaped-by-archive", "x")}},
        {"absolute link", {TarEntry::symlink("quendel/etc", "/etc")}},
        {"link climbing out", {TarEntry::symlink("quendel/up", "../../escaped")}},
        {"link climbing after descending", {TarEntry::folder("quendel"), TarEntry::symlink("quendel/a", "b/../../..")}},
        {"file through an inside link",
         {TarEntry::folder("quendel/real"), TarEntry::symlink("quendel/alias", "real"),
          TarEntry::file("quendel/alias/file", "x")}},
        {"hard link", {TarEntry::file("quendel/file", "x"), hardLink}},
        {"device", {device}},
        {"pipe", {fifo}},
        {"set-user-ID file", {TarEntry::file("quendel/bin/quendel", "x", 04755)}},
        {"set-group-ID folder", {TarEntry::folder("quendel/bin", 02755)}},
        {"file twice", {TarEntry::file("quendel/file", "one"), TarEntry::file("quendel/file", "two")}},
        {"folder over a link", {TarEntry::symlink("quendel/x", "y"), TarEntry::folder("quendel/x")}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testsupport::TemporaryFolder folder;
        const auto archive = folder / "hostile.tar.gz";
        testsupport::writeTarGz(archive, testCase.entries);
        // Extracting two levels down means an escape of one or two parent steps lands in a or b,
        // where the listing checks below can see it.
        const auto into = folder / "a" / "b" / "into";
        fs::create_directories(into);
        EXPECT_THROW(platform::extractArchive(archive, into), platform::ArchiveError);
        EXPECT_EQ(listing(folder.path()).count("escaped"), 0u);
        // listing of a holds "b", "b/into" and one "b/into/..." path per entry under into, so its
        // size is exactly two more; a stray "b/escaped" from "../escaped" would add one.
        EXPECT_EQ(listing(folder / "a").size(), listing(into).size() + 2);  // nothing beside "b" and "into"
        // The absolute-path case targets this fixed location, so it is checked directly.
        EXPECT_FALSE(fs::exists("/tmp/escaped-by-archive"));
    }
}

TEST(ArchiveExtraction, DamagedArchivesFailCleanlyUnderRandomMutation) {
    testsupport::TemporaryFolder folder;
    const auto valid = folder / "valid.tar.gz";
    testsupport::writeTarGz(valid, {TarEntry::folder("quendel"), TarEntry::file("quendel/a", std::string(3000, 'a'), 0755),
                                    TarEntry::symlink("quendel/b", "a"), TarEntry::file("quendel/c/d", "text")});
    // The valid archive's bytes are read once and serve as the seed for every mutation.
    const std::string bytes = [&] {
        std::ifstream in(valid, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();

    // A missing file and plain text that is not an archive must both throw ArchiveError.
    EXPECT_THROW(platform::extractArchive(folder / "missing.tar.gz", folder.path()), platform::ArchiveError);
    std::ofstream(folder / "garbage.tar.gz", std::ios::binary) << "this is not an archive at all";
    EXPECT_THROW(platform::extractArchive(folder / "garbage.tar.gz", folder.path()), platform::ArchiveError);

    int index = 0;
    for (const auto& mutation : testsupport::mutationsOf(bytes, 41, 300)) {
        // Each mutated copy gets its own round folder, so leftovers from one round cannot affect
        // the next.
        const auto round = folder / ("round" + std::to_string(index++));
        const auto into = round / "into";
        fs::create_directories(into);
        std::ofstream(round / "archive.tar.gz", std::ios::binary) << mutation;
        // Both a completed extraction and an ArchiveError are accepted; the round fails if the
        // call does not finish within ten seconds.
        ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
            try {
                platform::extractArchive(round / "archive.tar.gz", into);
            } catch (const platform::ArchiveError&) {
            }
        })) << "mutation " << index;
        // Whatever the mutation did, the round folder may hold only the archive itself and paths
        // under into.
        for (const auto& path : listing(round)) {
            EXPECT_TRUE(path == "archive.tar.gz" || path.starts_with("into")) << path;
        }
    }
}

}  // namespace
