/*
 * Tests the asset downloader against the hub fixture's local HTTP server, temporary folder, client
 * configuration and fake clock. ensure fetches a named asset to a destination through a data or a
 * file transfer mode and logs each download, while fetchData returns a body in memory. The tests
 * cover skipping an asset already on disk, replacing it, refusing statuses outside success, and
 * keeping the existing asset with no temporary file left when a transfer breaks.
 */
#include "Dorive/Shared/AssetDownloader.hpp"
#include "HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace dorive;
using hubtest::readFile;
using hubtest::writeFile;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

using AssetDownloaderTest = hubtest::HubTest;

// The fourth descriptor argument decides whether an existing destination is kept: true skips the
// request and logs nothing, false downloads again and overwrites.
TEST_F(AssetDownloaderTest, FetchesOnceSkipsPresentAssetsAndReplacesOthers) {
    server.on("GET", "/lexicon.json", HttpResponse::json(R"({"word":"w"})"));
    const platform::net::HttpClient session(configuration);
    const AppLogger logger("AssetTest");
    hubtest::LogCapture log;
    const fs::path destination = folder / "lex/lexicon.json";
    const AssetDownloader::Descriptor skip("lexicon", server.url("/lexicon.json"), destination, true,
                                           AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
    // The first ensure writes the body under the lex subfolder, logs the download, and returns the
    // destination path.
    EXPECT_EQ(AssetDownloader::ensure(skip, session, logger), destination);
    EXPECT_EQ(readFile(destination), R"({"word":"w"})");
    EXPECT_TRUE(log.has("Downloading lexicon\u2026"));
    EXPECT_TRUE(log.has("Cached lexicon at " + destination.string()));

    // With the asset present and skipping on, the second call sends no request (the count stays 1)
    // and adds no log line.
    const auto linesBefore = log.lines().size();
    EXPECT_EQ(AssetDownloader::ensure(skip, session, logger), destination);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(log.lines().size(), linesBefore);

    // With the file transfer mode and skipping off, the asset is fetched again and the stale
    // content is replaced.
    writeFile(destination, "old");
    const AssetDownloader::Descriptor again("lexicon", server.url("/lexicon.json"), destination, false,
                                            AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
    AssetDownloader::ensure(again, session, logger);
    EXPECT_EQ(readFile(destination), R"({"word":"w"})");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AssetDownloaderTest, StatusesOutsideSuccessAreRefusedAndNothingIsWritten) {
    server.on("GET", "/missing", HttpResponse::status(404));
    server.on("GET", "/notmodified", HttpResponse::status(304));
    server.on("GET", "/partial", HttpResponse::status(206, "part"));
    const platform::net::HttpClient session(configuration);
    const AppLogger logger("AssetTest");
    // Both 404 and 304 raise Error carrying the status code and leave no file at the destination.
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{{"/missing", 404}, {"/notmodified", 304}}) {
        const AssetDownloader::Descriptor descriptor("table", server.url(path), folder / "t.bin", false,
                                                     AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
        try {
            AssetDownloader::ensure(descriptor, session, logger);
            FAIL() << path;
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), status);
            EXPECT_EQ(std::string(error.what()),
                      "Unexpected response (status " + std::to_string(status) + ") while downloading table");
        }
        EXPECT_FALSE(fs::exists(folder / "t.bin"));
    }
    // fetchData accepts a 206 body as it is, while ensure refuses 206, as the broken-transfer test
    // shows.
    const auto body = AssetDownloader::fetchData(server.url("/partial"), "part", session, logger);
    EXPECT_EQ(std::string(body.begin(), body.end()), "part");
    EXPECT_THROW(AssetDownloader::fetchData(server.url("/missing"), "m", session, logger), AssetDownloader::Error);
}

// A transfer that breaks (the connection lost, the server gone quiet) or a partial answer from elsewhere in the
// file keeps the asset that was there and leaves no temporary file behind.
TEST_F(AssetDownloaderTest, BrokenTransfersLeaveTheAssetAsItWasAndNoTemporaryFile) {
    // A 4000-byte body is cut after 1500 bytes in two ways: the connection closes, or it stays
    // open and silent.
    const std::string body = hubtest::payload(4000);
    server.on("GET", "/dropped", HttpResponse::bytes(body).droppingAfter(1500));
    server.on("GET", "/quiet", HttpResponse::bytes(body).stallingAfter(1500));
    server.on("GET", "/elsewhere", HttpResponse::status(206, body.substr(50)).withHeader("Content-Range", "bytes 50-3999/4000"));
    const fs::path temporaries = folder / "tmp";
    fs::create_directories(temporaries);
    // TMPDIR points at an empty folder, so any temporary file the download leaves behind shows up
    // there.
    const testsupport::ScopedEnvironment tmpdir("TMPDIR", temporaries.string());
    const platform::net::HttpClient session(configuration);
    const AppLogger logger("AssetTest");
    const fs::path destination = folder / "assets/table.bin";
    writeFile(destination, "old");

    // Only the quiet server needs the fake clock moved on; moving it during the other transfers would let the idle
    // time-out fire first on a slow run.
    const auto ensure = [&](const std::string& path) {
        const bool waitsForTheClock = path == "/quiet";
        const AssetDownloader::Descriptor descriptor("table", server.url(path), destination, false,
                                                     AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
        // ensure runs on another thread; the test polls it every 20 ms, and for the quiet server
        // each poll moves the fake clock 61 s until the transfer gives up.
        auto pending = std::async(std::launch::async, [&] { AssetDownloader::ensure(descriptor, session, logger); });
        while (pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (waitsForTheClock) clock->advance(std::chrono::seconds(61));
        }
        // get rethrows whatever ensure threw on its thread.
        pending.get();
    };
    for (const auto& [path, kind] : std::vector<std::pair<std::string, platform::net::HttpError::Kind>>{
             {"/dropped", platform::net::HttpError::Kind::connectionLost}, {"/quiet", platform::net::HttpError::Kind::timedOut}}) {
        SCOPED_TRACE(path);
        // The drop surfaces as connectionLost and the silence as timedOut, both as the client's
        // HttpError rather than the downloader's Error.
        try {
            ensure(path);
            ADD_FAILURE() << "no failure";
        } catch (const platform::net::HttpError& error) {
            EXPECT_EQ(error.kind(), kind);
        }
        EXPECT_EQ(readFile(destination), "old");
        EXPECT_TRUE(fs::is_empty(temporaries));
    }
    // A 206 that starts at byte 50 is refused with the downloader's own Error; the old asset stays
    // and no temporary file remains.
    try {
        ensure("/elsewhere");
        ADD_FAILURE() << "a partial answer was taken for the asset";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unexpected response (status 206) while downloading table");
    }
    EXPECT_EQ(readFile(destination), "old");
    EXPECT_TRUE(fs::is_empty(temporaries));
}
