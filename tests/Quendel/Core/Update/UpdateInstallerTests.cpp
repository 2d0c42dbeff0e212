#include "Quendel/Core/Update/UpdateFixture.hpp"
#include "Quendel/Core/Update/UpdateError.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <mutex>
#include <vector>

namespace quendel {
namespace {

using testing::UpdateFixture;
using testsupport::HttpResponse;
using testsupport::TarEntry;
namespace fs = std::filesystem;

// Upper-cases byte by byte; the lambda takes unsigned char so that bytes above 127 reach toupper
// in its valid range.
std::string uppercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The fractions an installer reports, from whatever thread.
struct ProgressLog {
    // Guards fractions, since the callback may be called from a thread other than the test's.
    std::mutex mutex;
    std::vector<double> fractions;
    // The callback captures this, so the ProgressLog must outlive every call the installer makes
    // to it.
    UpdateInstaller::Progress callback() {
        return [this](double fraction) {
            std::lock_guard lock(mutex);
            fractions.push_back(fraction);
        };
    }
};

TEST(UpdateInstaller, ReplacesTheInstalledFolderAndHandsOverToTheNewVersion) {
    UpdateFixture f;
    const auto tree = f.newVersion("2.0");
    const auto expected = testing::snapshot(tree);
    const std::string archive = f.archiveOf(tree);
    Release release = f.publish(archive);
    // A hex digest changes only in its letters a to f, so this passes only if the installer
    // compares digests without regard to letter case.
    release.sha256 = uppercased(release.sha256);  // the feed's digest may come in upper case
    // A stale archive of the same version, planted as a link to a file that must survive.
    testing::writeText(f.root / "victim", "keep me");
    // The link sits at the path the installer downloads to, temporary/quendel-2.0.tar.gz; since
    // the victim must still read "keep me" afterwards, the installer has to replace or remove the
    // link rather than write through it.
    fs::create_symlink(f.root / "victim", f.temporary / "quendel-2.0.tar.gz");

    auto configuration = f.configuration();
    // The hand-off needs a live process to wait for; the fixture's destructor ends this one if the
    // test has not.
    configuration.processID = f.startRunning();
    // Taken with lstat before installing; comparing inodes afterwards tells a directory moved into
    // place from one rewritten in place.
    const ino_t oldInode = testing::inodeOf(f.installed);
    ProgressLog progress;
    // install returns once it has requested termination; the fixture's requestTermination counts
    // the calls and records whether the archive still existed at that moment.
    UpdateInstaller(configuration).install(release, progress.callback());

    // The new tree is at the installed path, moved there whole (not copied); the old tree waits beside it.
    EXPECT_EQ(testing::snapshot(f.installed), expected);
    EXPECT_NE(testing::inodeOf(f.installed), oldInode);
    const auto staging = f.stagingFolders();
    ASSERT_EQ(staging.size(), 1u);
    // The old folder's inode now belongs to the staging copy, so the two directories were swapped,
    // not copied.
    EXPECT_EQ(testing::inodeOf(staging[0] / "quendel"), oldInode);
    EXPECT_EQ(f.terminations, 1);
    EXPECT_FALSE(f.archiveLeftAtTermination);  // cleaned up before termination was asked for
    EXPECT_FALSE(fs::exists(f.temporary / "quendel-2.0.tar.gz"));
    EXPECT_EQ(testing::readFile(f.root / "victim"), "keep me");

    // In 64 KiB steps, then 1.0.
    const auto size = static_cast<double>(archive.size());
    std::vector<double> steps;
    // The expected fractions are computed as written / size, the same division, so exact double
    // equality holds; an archive of 300000 bytes would give 65536, 131072, 196608 and 262144
    // divided by 300000, then 1.0.
    for (std::size_t written = 65536; written <= archive.size(); written += 65536) steps.push_back(written / size);
    steps.push_back(1.0);
    EXPECT_EQ(progress.fractions, steps);

    // Nothing happens to the old tree until the running application has ended; then the new one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The half-second wait gives the hand-off time to act too early, if it would; the old tree
    // must still be there and the marker absent.
    EXPECT_TRUE(fs::exists(staging[0] / "quendel" / "bin" / "quendel"));
    EXPECT_FALSE(fs::exists(f.marker()));
    f.running->terminate();
    ASSERT_TRUE(UpdateFixture::waitFor([&] { return fs::exists(f.marker()) && !fs::exists(staging[0]); }));
    // Waited for separately, since the marker may exist before echo has written "2.0" into it.
    EXPECT_TRUE(UpdateFixture::waitFor([&] { return testing::readFile(f.marker()) == "2.0\n"; }));
    EXPECT_TRUE(f.stagingFolders().empty());
    // The apps folder's name holds $(touch injected); a shell expanding it would create "injected"
    // in the working directory or at the root.
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists("/injected"));
}

// Without a length no fraction can be computed, so only the final 1.0 is reported; the README
// shows the installation still finished.
TEST(UpdateInstaller, WithoutContentLengthOnlyTheFinalProgressIsReported) {
    UpdateFixture f;
    const std::string archive = f.archiveOf(f.newVersion("2.0"));
    const Release release = f.publish(archive, "2.0", HttpResponse::bytes("").withoutContentLength());
    auto configuration = f.configuration();
    configuration.processID = f.startRunning();
    ProgressLog progress;
    UpdateInstaller(configuration).install(release, progress.callback());
    EXPECT_EQ(progress.fractions, std::vector<double>{1.0});
    EXPECT_EQ(testing::readFile(f.installed / "share" / "README"), "Quendel 2.0\n");
}

// Each refusal leaves the installed folder exactly as it was and no extraction folder beside it.
TEST(UpdateInstaller, RefusalsLeaveTheInstalledFolderUntouched) {
    using Configure = std::function<void(UpdateFixture&, UpdateInstaller::Configuration&)>;
    // configure is empty by default and runs only when set, after the fixture's configuration is
    // built.
    struct Case {
        const char* name;
        std::function<Release(UpdateFixture&)> release;
        std::function<bool(const std::exception_ptr&)> expected;
        Configure configure = {};
    };
    // Matches an UpdateError of one kind; the transport and process checks below match by type
    // alone.
    const auto updateError = [](UpdateError::Kind kind) {
        return testing::isError<UpdateError>([kind](const UpdateError& caught) { return caught.kind() == kind; });
    };
    const auto transportError = testing::isError<platform::net::HttpError>();
    const auto processError = testing::isError<platform::ProcessError>();
    // A signed new tree, changed by `alter` after signing.
    const auto altered = [](std::function<void(const fs::path&)> alter) {
        return [alter](UpdateFixture& f) {
            const auto tree = f.newVersion("2.0");
            alter(tree);
            return f.publish(f.archiveOf(tree));
        };
    };
    // Adds one entry to a valid signed tree's entries; these cases expect cannotMount rather than
    // notOurBuild, so the entry itself must be refused before any signature check.
    const auto hostile = [](TarEntry entry) {
        return [entry](UpdateFixture& f) {
            auto entries = testsupport::entriesOf(f.newVersion("2.0"), "quendel");
            entries.push_back(entry);
            return f.publish(f.archiveOf(entries));
        };
    };
    // A valid signed release, for the cases whose failure comes from the configuration.
    const auto valid = [](UpdateFixture& f) { return f.publish(f.archiveOf(f.newVersion("2.0"))); };
    using Kind = UpdateError::Kind;

    const std::vector<Case> cases = {
        {"checksum mismatch",
         [](UpdateFixture& f) {
             Release release = f.publish(f.archiveOf(f.newVersion("2.0")));
             // The download arrives whole but its digest belongs to other bytes.
             release.sha256 = platform::Sha256::hexDigest(std::string_view("something else"));
             return release;
         },
         updateError(Kind::checksumMismatch)},
        {"not found",
         [](UpdateFixture& f) {
             f.server.on("GET", "/gone.tar.gz", HttpResponse::status(404, "Not Found"));
             // A 404, like the 500 below, must map to feedUnavailable rather than to a transport
             // error.
             return Release{"2.0", f.server.url("/gone.tar.gz"), "00", std::nullopt};
         },
         updateError(Kind::feedUnavailable)},
        {"server error",
         [](UpdateFixture& f) {
             f.server.on("GET", "/broken.tar.gz", HttpResponse::status(500, "oops"));
             return Release{"2.0", f.server.url("/broken.tar.gz"), "00", std::nullopt};
         },
         updateError(Kind::feedUnavailable)},
        {"dropped download",
         [](UpdateFixture& f) {
             // The connection drops after 70000 bytes, past the first 64 KiB step, and must
             // surface as an HttpError, not an UpdateError.
             return f.publish(f.archiveOf(f.newVersion("2.0")), "2.0", HttpResponse::bytes("").droppingAfter(70000));
         },
         transportError},
        {"stalled download",
         [](UpdateFixture& f) {
             // The server stops sending after 70000 bytes; the case's configure sets the timeout
             // to half a second so the stall ends quickly.
             return f.publish(f.archiveOf(f.newVersion("2.0")), "2.0", HttpResponse::bytes("").stallingAfter(70000));
         },
         transportError, [](UpdateFixture&, UpdateInstaller::Configuration& c) { c.timeout = 0.5; }},
        {"garbage", [](UpdateFixture& f) { return f.publish("this is not an archive"); }, updateError(Kind::cannotMount)},
        {"no quendel folder",
         [](UpdateFixture& f) { return f.publish(f.archiveOf(testsupport::entriesOf(f.newVersion("2.0"), "other"))); },
         updateError(Kind::cannotMount)},
        {"no executable", altered([](const fs::path& tree) { fs::remove(tree / "bin" / "quendel"); }),
         updateError(Kind::cannotMount)},
        {"unsigned",
         [](UpdateFixture& f) { return f.publish(f.archiveOf(f.newVersion("2.0", false))); },
         updateError(Kind::notOurBuild)},
        {"other key",
         [](UpdateFixture& f) {
             const auto tree = f.newVersion("2.0", false);
             // A freshly generated key makes a well-formed signature whose signer differs from the
             // installed copy's.
             BuildSignature::sign(tree, platform::ed25519::generateKeyPair().privateKey);
             return f.publish(f.archiveOf(tree));
         },
         updateError(Kind::notOurBuild)},
        {"tampered file", altered([](const fs::path& tree) { testing::writeText(tree / "lib" / "speech.bin", "evil"); }),
         updateError(Kind::notOurBuild)},
        {"tampered permissions", altered([](const fs::path& tree) { fs::permissions(tree / "share" / "README", fs::perms(0666)); }),
         updateError(Kind::notOurBuild)},
        {"missing file", altered([](const fs::path& tree) { fs::remove(tree / "share" / "README"); }),
         updateError(Kind::notOurBuild)},
        {"extra file", altered([](const fs::path& tree) { testing::writeText(tree / "bin" / "helper", "#!/bin/sh\n", 0755); }),
         updateError(Kind::notOurBuild)},
        {"changed signature file",
         altered([](const fs::path& tree) {
             auto text = testing::readFile(tree / BuildSignature::fileName);
             // Swaps the last character between 'x' and 'y', so it changes whatever that character
             // was.
             text.back() = text.back() == 'x' ? 'y' : 'x';
             testing::writeText(tree / BuildSignature::fileName, text);
         }),
         updateError(Kind::notOurBuild)},
        {"unsigned running copy", valid, updateError(Kind::notOurBuild),
         [](UpdateFixture& f, UpdateInstaller::Configuration&) { fs::remove(f.installed / BuildSignature::fileName); }},
        {"parent path entry", hostile(TarEntry::file("quendel/../escaped", "x")), updateError(Kind::cannotMount)},
        {"absolute entry", hostile(TarEntry::file("/tmp/quendel-escaped", "x")), updateError(Kind::cannotMount)},
        {"link leading out", hostile(TarEntry::symlink("quendel/lib/out", "../../../escaped")), updateError(Kind::cannotMount)},
        {"hard link", hostile(TarEntry{"quendel/hard", TarEntry::Kind::hardLink, 0644, {}, "quendel/bin/quendel"}),
         updateError(Kind::cannotMount)},
        {"device", hostile(TarEntry{"quendel/null", TarEntry::Kind::characterDevice, 0666, {}, {}}),
         updateError(Kind::cannotMount)},
        {"set-user-ID", hostile(TarEntry::file("quendel/bin/root", "#!/bin/sh\n", 04755)), updateError(Kind::cannotMount)},
        {"exchange fails", valid, updateError(Kind::cannotReplace),
         [](UpdateFixture&, UpdateInstaller::Configuration& c) {
             // EXDEV is the error for moving across file systems; every exchange fails, and the
             // installer must report cannotReplace.
             c.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
         }},
        {"installed folder unknown", valid, updateError(Kind::notOurBuild),
         [](UpdateFixture&, UpdateInstaller::Configuration& c) { c.installedFolder = "quendel"; }},
        {"hand-off shell missing", valid, processError,
         [](UpdateFixture& f, UpdateInstaller::Configuration& c) { c.shell = f.root / "no-shell-here"; }},
    };
    // Each case builds its own fixture, so routes, files and processes from one case never reach
    // the next.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        UpdateFixture f;
        const Release release = testCase.release(f);
        auto configuration = f.configuration();
        if (testCase.configure) testCase.configure(f, configuration);
        // Taken after configure runs, so changes it makes, such as the removed signature file, are
        // part of the baseline.
        const auto before = testing::snapshot(f.installed);
        const ino_t inode = testing::inodeOf(f.installed);

        std::exception_ptr error;
        try {
            // An empty progress callback: install must work without one.
            UpdateInstaller(configuration).install(release, {});
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        // On a mismatch the message shows the actual error's what() text.
        EXPECT_TRUE(testCase.expected(error)) << [&] {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& caught) {
                return std::string(caught.what());
            }
        }();
        EXPECT_EQ(testing::snapshot(f.installed), before);
        EXPECT_EQ(testing::inodeOf(f.installed), inode);
        EXPECT_TRUE(f.stagingFolders().empty());
        // Also checks the working directory, which covers the "installed folder unknown" case,
        // where installedFolder is the relative "quendel".
        for (const auto& item : fs::directory_iterator(fs::current_path())) {
            EXPECT_FALSE(item.path().filename().string().starts_with(UpdateInstaller::stagingPrefix));
        }
        EXPECT_EQ(f.terminations, 0);
        // The names the hostile entries aim at must not exist after any case.
        EXPECT_FALSE(fs::exists(f.root / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/quendel-escaped"));
        // A verified download is always removed; only a broken transfer leaves its partial file.
        if (!transportError(error)) {
            EXPECT_FALSE(fs::exists(f.temporary / "quendel-2.0.tar.gz"));
        }
    }
}

TEST(BuildSignature, DamagedSignatureFilesAreRefusedUnderRandomMutation) {
    UpdateFixture f;
    const std::string valid = testing::readFile(f.installed / BuildSignature::fileName);
    // The installed folder's team and the key's fingerprint must agree, the baseline each mutation
    // is measured against.
    ASSERT_EQ(UpdateInstaller::team(f.installed), BuildSignature::fingerprint(f.key.publicKey));
    const std::string fingerprint = BuildSignature::fingerprint(f.key.publicKey);
    int refused = 0;
    for (const auto& mutation : testsupport::mutationsOf(valid, 23, 200)) {
        // Each mutation overwrites the installed copy's signature file in place.
        testing::writeText(f.installed / BuildSignature::fileName, mutation);
        // The time limit catches a mutation that makes verify hang or loop.
        ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(10), [&] {
            try {
                // A change that keeps the meaning (a hex digit's letter case) may pass, as the same signer.
                EXPECT_EQ(BuildSignature::verify(f.installed), fingerprint);
            } catch (const BuildSignature::Failure&) {
                // Any exception other than Failure escapes the lambda and fails the test.
                ++refused;
            }
        }));
    }
    // Most mutations must be refused; those that pass were checked above to name the same signer.
    EXPECT_GT(refused, 150);
}

}  // namespace
}  // namespace quendel
