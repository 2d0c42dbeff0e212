/*
 * Tests the file helpers in temporary folders. The areas are standard folders taken from XDG
 * variables and user-dirs.dirs, atomic replacement under concurrent, failing and killed writers,
 * allocated size, moving to the trash (also across file systems), unique directories, and the
 * relative-path check. Tests that need separate processes fork, change limits or kill only the
 * child, then inspect the files from the parent.
 */
#include "Platform/Files/Files.hpp"

#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::files::FileError;
using testsupport::TemporaryFolder;

using testsupport::ScopedEnvironment;

// Sorting makes the comparison with fixed name lists independent of directory order; the tests
// also use this to spot leftover temporaries.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode writes the text byte for byte; failures are not checked.
void writePlain(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Unset XDG_DATA_HOME and a relative XDG_CACHE_HOME both fall back to folders below HOME, while an
// absolute XDG_CONFIG_HOME is used as given. An unset TMPDIR gives /tmp.
TEST(Files, StandardFoldersFollowXdgVariablesAndUserDirs) {
    TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path().string());
    ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironment cache("XDG_CACHE_HOME", "relative/is/invalid");
    ScopedEnvironment config("XDG_CONFIG_HOME", (home / "conf").string());
    ScopedEnvironment tmp("TMPDIR", std::nullopt);

    EXPECT_EQ(platform::files::homeDirectory(), home.path());
    EXPECT_EQ(platform::files::applicationSupportDirectory(), home / ".local/share");
    EXPECT_EQ(platform::files::cachesDirectory(), home / ".cache");
    EXPECT_EQ(platform::files::configDirectory(), home / "conf");
    EXPECT_EQ(platform::files::temporaryDirectory(), fs::path("/tmp"));
    // No user-dirs.dirs: the English defaults below home.
    EXPECT_EQ(platform::files::documentsDirectory(), home / "Documents");
    EXPECT_EQ(platform::files::picturesDirectory(), home / "Pictures");

    fs::create_directories(home / "conf");
    // The file sits in the XDG_CONFIG_HOME folder set above. The comment line is skipped, $HOME is
    // expanded, the escaped quotes become plain quotes, and an absolute path is kept.
    writePlain(home / "conf/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente mit \\\"Zitat\\\"\"\n"
               "XDG_PICTURES_DIR=\"/srv/bilder\"\n");
    EXPECT_EQ(platform::files::documentsDirectory(), home / "Dokumente mit \"Zitat\"");
    EXPECT_EQ(platform::files::picturesDirectory(), fs::path("/srv/bilder"));

    // A relative value is ignored in favour of the default. "$HOME/" must compare equal to
    // home.path(), so the trailing separator may not survive.
    writePlain(home / "conf/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative\"\nXDG_PICTURES_DIR=\"$HOME/\"\n");
    EXPECT_EQ(platform::files::documentsDirectory(), home / "Documents");
    EXPECT_EQ(platform::files::picturesDirectory(), home.path());
}

TEST(Files, WriteAtomicallyReplacesContentAndKeepsPermissions) {
    TemporaryFolder folder;
    fs::path target = folder / "settings.json";
    platform::files::writeAtomically(target, std::string_view("first"));
    EXPECT_EQ(platform::files::readText(target), "first");

    // With the mode set to 0600 first, the next replacement must carry the mode over. The mask
    // 07777 drops the file-type bits from st_mode.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // A NUL and a 0xff byte check that content round-trips unchanged. The length 4 is given so the
    // NUL is kept.
    std::string binary("a\0b\xff", 4);
    platform::files::writeAtomically(target, std::string_view(binary));
    EXPECT_EQ(platform::files::readText(target), binary);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Only the target remains, so no temporary is left behind.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"settings.json"});

    // Empty content still replaces the file, leaving it zero bytes long.
    platform::files::writeAtomically(target, std::string_view());
    EXPECT_TRUE(platform::files::readBytes(target).empty());
}

// The cleanup of abandoned temporaries must never take the temporary of a writer that is still at work.
TEST(Files, ConcurrentWritersNeverDisturbEachOther) {
    TemporaryFolder folder;
    fs::path target = folder / "shared.txt";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    // Six threads each write 64 KiB of their own letter 40 times. Any failure is counted, and the
    // file must end as one thread's whole version.
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([&, t] {
            std::string content(64 * 1024, static_cast<char>('a' + t));
            for (int i = 0; i < 40; ++i) {
                try {
                    platform::files::writeAtomically(target, std::string_view(content));
                } catch (const FileError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    std::string content = platform::files::readText(target);
    ASSERT_EQ(content.size(), 64u * 1024);
    // No byte differs from the first one, so the file is not a mix of two writers.
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shared.txt"});
}

TEST(Files, FailingWritesThrowAndLeaveTheOldFile) {
    TemporaryFolder folder;
    // A missing parent folder makes the write throw, and reading a missing file throws too.
    EXPECT_THROW(platform::files::writeAtomically(folder / "missing/x.txt", std::string_view("x")), FileError);
    EXPECT_THROW(platform::files::readBytes(folder / "missing.txt"), FileError);

    // A folder in the way: the rename fails, the folder and its content stay.
    fs::create_directories(folder / "taken");
    writePlain(folder / "taken/inside.txt", "keep");
    // The target path is an existing folder, so the final rename cannot replace it.
    EXPECT_THROW(platform::files::writeAtomically(folder / "taken", std::string_view("x")), FileError);
    EXPECT_EQ(platform::files::readText(folder / "taken/inside.txt"), "keep");

    // A write that runs out of room half-way (file size limit, so it also fails for root).
    fs::path target = folder / "data.bin";
    platform::files::writeAtomically(target, std::string_view("old content"));
    // Forking confines the file-size limit to the child. Ignoring SIGXFSZ turns the oversized
    // write into an error instead of killing the child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The 64 KiB limit is far below the 1 MiB write, so the write fails part-way.
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string big(1 << 20, 'n');
        // Exit codes: 42 means it threw naming data.bin, 2 means it threw without the name, 1
        // means it did not throw. _exit skips the child's destructors, including TemporaryFolder's
        // cleanup.
        try {
            platform::files::writeAtomically(target, std::string_view(big));
        } catch (const FileError& error) {
            bool namesPath = std::string(error.what()).find("data.bin") != std::string::npos;
            ::_exit(namesPath ? 42 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "the write should have thrown FileError naming the file";
    // The old content survives, and the name list shows the failed write removed its temporary.
    EXPECT_EQ(platform::files::readText(target), "old content");
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"data.bin", "taken"}));
}

// Writers killed at arbitrary moments: the file always holds one whole version, and what they leave behind
// is a recognisable hidden temporary that the next write clears away.
TEST(Files, WriteAtomicallySurvivesWritersKilledAtAnyMoment) {
    TemporaryFolder folder;
    fs::path target = folder / "model.bin";
    // Each version is 4 MiB, so a write takes long enough to be killed midway.
    const std::string versionA(4 << 20, 'A');
    const std::string versionB(4 << 20, 'B');
    // Leftovers must be hidden files: a dot, the target's name, ".tmp-" and eight letters or
    // digits.
    const std::regex temporaryPattern(R"(\.model\.bin\.tmp-[0-9A-Za-z]{8})");
    platform::files::writeAtomically(target, std::string_view(versionA));

    // The fixed seed makes the kill delays, from 0 to 30 ms, the same on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicroseconds(0, 30000);
    for (int round = 0; round < 25; ++round) {
        // Alternating versions means a finished write changes the content from the previous round.
        const std::string& next = (round % 2 == 0) ? versionB : versionA;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes until it is killed and never returns to the test code.
            for (;;) platform::files::writeAtomically(target, std::string_view(next));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        std::string content = platform::files::readText(target);
        // ASSERT stops the test at the first torn file, printing its size.
        ASSERT_TRUE(content == versionA || content == versionB) << "torn file of " << content.size() << " bytes";
        for (const auto& name : namesIn(folder.path())) {
            if (name != "model.bin") {
                EXPECT_TRUE(std::regex_match(name, temporaryPattern)) << name;
            }
        }
    }

    // The next write clears what killed writers left; then make sure a leftover exists by killing a writer
    // once its temporary file has appeared.
    platform::files::writeAtomically(target, std::string_view(versionA));
    // The write just made has removed every leftover from the rounds above.
    ASSERT_EQ(namesIn(folder.path()), std::vector<std::string>{"model.bin"});
    bool leftover = false;
    // 64 MiB keeps the temporary on disk long enough for the parent to see it before the kill.
    const std::string huge(64 << 20, 'C');
    for (int attempt = 0; attempt < 10 && !leftover; ++attempt) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::files::writeAtomically(target, std::string_view(huge));
            ::_exit(0);
        }
        // Yields up to 200000 times while waiting for a second name, the temporary, then kills the
        // child.
        for (int i = 0; i < 200000 && namesIn(folder.path()).size() < 2; ++i) std::this_thread::yield();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Any name besides model.bin counts as a leftover; up to 10 attempts are made to produce
        // one.
        leftover = namesIn(folder.path()).size() > 1;
    }
    ASSERT_TRUE(leftover);
    // This write must clear the leftover made above as well as replace the content.
    platform::files::writeAtomically(target, std::string_view("final"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"model.bin"});
    EXPECT_EQ(platform::files::readText(target), "final");
}

TEST(Files, AllocatedSizeCountsBlocksWithoutFollowingLinks) {
    TemporaryFolder folder;
    // A missing path counts as zero, not as an error.
    EXPECT_EQ(platform::files::allocatedSize(folder / "missing"), 0u);

    fs::create_directories(folder / "tree/sub");
    writePlain(folder / "tree/sub/data.bin", std::string(200 * 1024, 'x'));
    std::uint64_t withOneFile = platform::files::allocatedSize(folder / "tree");
    // 200 KiB of data occupies at least its length in blocks and, on common block sizes, well
    // under 1 MiB.
    EXPECT_GE(withOneFile, 200u * 1024);
    EXPECT_LT(withOneFile, 1024u * 1024);

    // A sparse file counts what it occupies, not its length.
    { std::ofstream(folder / "tree/sparse.bin"); }
    // Growing an empty file to 1 GiB without writing leaves a hole on file systems that support
    // sparse files.
    fs::resize_file(folder / "tree/sparse.bin", 1ull << 30);
    EXPECT_LT(platform::files::allocatedSize(folder / "tree/sparse.bin"), 1024u * 1024);

    // A link to a large file elsewhere and a second hard link add (almost) nothing.
    writePlain(folder / "outside.bin", std::string(2 << 20, 'y'));
    // The symlink points at a 2 MiB file; counting it would exceed the bound checked below.
    fs::create_symlink(folder / "outside.bin", folder / "tree/link");
    fs::create_hard_link(folder / "tree/sub/data.bin", folder / "tree/hardlink");
    std::uint64_t withLinks = platform::files::allocatedSize(folder / "tree");
    // Staying within 64 KiB of the earlier total shows the link was not followed and the
    // hard-linked data was counted once.
    EXPECT_LT(withLinks, withOneFile + 64 * 1024);
}

TEST(Files, MoveToTrashWritesInfoAndChoosesUniqueNames) {
    TemporaryFolder home;
    // The trash lives in XDG_DATA_HOME/Trash, with the moved entries in files/ and their records
    // in info/.
    ScopedEnvironment data("XDG_DATA_HOME", (home / "data").string());
    fs::path trash = home / "data/Trash";

    fs::create_directories(home / "docs");
    writePlain(home / "docs/a b%ü.txt", "one");
    fs::path first = platform::files::moveToTrash(home / "docs/a b%ü.txt");
    EXPECT_EQ(first, trash / "files/a b%ü.txt");
    EXPECT_EQ(platform::files::readText(first), "one");
    EXPECT_FALSE(fs::exists(home / "docs/a b%ü.txt"));

    std::string info = platform::files::readText(trash / "info/a b%ü.txt.trashinfo");
    // Path is percent-encoded: the space becomes %20, the percent sign %25, and ü its UTF-8 bytes
    // %C3%BC.
    std::string expectedPath = "Path=" + (home / "docs").string() + "/a%20b%25%C3%BC.txt\n";
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    EXPECT_NE(info.find(expectedPath), std::string::npos) << info;
    // The info file must end with a DeletionDate in the form YYYY-MM-DDTHH:MM:SS.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$)"))) << info;

    // The same name again, and an entry left without info file by someone else: neither is overwritten.
    writePlain(home / "docs/a b%ü.txt", "two");
    // The bare name is already taken by the first entry, and ".2" by an entry that has no info
    // file. The new entry must therefore become ".3", leaving both untouched.
    writePlain(trash / "files/a b%ü.txt.2", "orphan");
    fs::path second = platform::files::moveToTrash(home / "docs/a b%ü.txt");
    EXPECT_EQ(second, trash / "files/a b%ü.txt.3");
    EXPECT_EQ(platform::files::readText(second), "two");
    EXPECT_EQ(platform::files::readText(first), "one");
    EXPECT_EQ(platform::files::readText(trash / "files/a b%ü.txt.2"), "orphan");
    EXPECT_FALSE(fs::exists(trash / "info/a b%ü.txt.2.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/a b%ü.txt.3.trashinfo"));

    // A folder with content, given with a trailing separator.
    fs::create_directories(home / "docs/project/src");
    writePlain(home / "docs/project/src/main.cpp", "int main() {}");
    // Even with a trailing separator, the trash entry is named after the folder itself.
    fs::path folder = platform::files::moveToTrash((home / "docs/project").string() + "/");
    EXPECT_EQ(folder, trash / "files/project");
    EXPECT_EQ(platform::files::readText(folder / "src/main.cpp"), "int main() {}");

    // Trashing a path that does not exist throws.
    EXPECT_THROW(platform::files::moveToTrash(home / "docs/none.txt"), FileError);
}

TEST(Files, MoveToTrashAcrossFileSystemsCopiesThenRemoves) {
    TemporaryFolder home;
    std::error_code error;
    // /dev/shm serves as a second file system. Comparing st_dev decides whether it really differs
    // from the home folder, and the test is skipped if it does not.
    fs::path other = platform::files::makeUniqueDirectory("quendel-trash-test-", fs::path("/dev/shm"));
    struct stat homeInfo {}, otherInfo {};
    ::stat(home.path().c_str(), &homeInfo);
    ::stat(other.c_str(), &otherInfo);
    if (homeInfo.st_dev == otherInfo.st_dev) {
        fs::remove_all(other, error);
        GTEST_SKIP() << "no second file system at hand";
    }
    ScopedEnvironment data("XDG_DATA_HOME", (home / "data").string());
    fs::create_directories(other / "album");
    writePlain(other / "album/photo.png", "png");
    // The relative symlink must arrive in the trash as a link, not as a copy of the photo.
    fs::create_symlink("photo.png", other / "album/latest");

    // The copy goes into the trash and the source is removed, the move being across file systems.
    fs::path moved = platform::files::moveToTrash(other / "album");
    EXPECT_FALSE(fs::exists(other / "album"));
    EXPECT_EQ(platform::files::readText(moved / "photo.png"), "png");
    EXPECT_TRUE(fs::is_symlink(moved / "latest"));
    EXPECT_TRUE(fs::exists(home / "data/Trash/info/album.trashinfo"));
    // other lies outside the TemporaryFolder, so it is removed by hand.
    fs::remove_all(other, error);
}

TEST(Files, MakeUniqueDirectoryCreatesFreshFolders) {
    TemporaryFolder parent;
    // Two calls with the same prefix must give distinct, empty folders directly under parent,
    // whose names start with that prefix.
    fs::path a = platform::files::makeUniqueDirectory("job-", parent.path());
    fs::path b = platform::files::makeUniqueDirectory("job-", parent.path());
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_empty(b));
    EXPECT_EQ(a.parent_path(), parent.path());
    EXPECT_EQ(a.filename().string().rfind("job-", 0), 0u);
    // A parent folder that does not exist makes the call throw.
    EXPECT_THROW(platform::files::makeUniqueDirectory("x", parent / "missing"), FileError);
}

}  // namespace

namespace {

// Only a path whose components are all ordinary names passes, so "a..b" is accepted as a name.
// Empty, absolute, "..", "." or empty components, a trailing separator and an embedded NUL are all
// refused.
TEST(ContainedPaths, OnlyRelativePathsThatStayInsideTheirFolderPass) {
    const std::pair<std::string, bool> cases[] = {
        {"model.onnx", true},          {"Encoder.mlmodelc/weights/weight.bin", true},
        {"a..b/c", true},              {"", false},
        {"/etc/passwd", false},        {"../outside", false},
        {"a/../../b", false},          {"a/./b", false},
        {"a//b", false},               {"a/", false},
        {std::string("a\0b", 3), false}, {"..", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(platform::files::isContainedRelativePath(path), expected) << path;
}

}  // namespace
