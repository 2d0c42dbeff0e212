#include "Dorive/Shared/AssetDownloader.hpp"
#include "HubTestSupport.hpp"

#include <gtest/gtest.h>

using namespace dorive;
using hubtest::readFile;
using hubtest::writeFile;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

using AssetDownloaderTest = hubtest::HubTest;

TEST_F(AssetDownloaderTest, FetchesOnceSkipsPresentAssetsAndReplacesOthers) {
    server.on("GET", "/lexicon.json", HttpResponse::json(R"({"word":"w"})"));
    const platform::net::HttpClient session(configuration);
    const AppLogger logger("AssetTest");
    hubtest::LogCapture log;
    const fs::path destination = folder / "lex/lexicon.json";
    const AssetDownloader::Descriptor skip("lexicon", server.url("/lexicon.json"), destination, true,
                                           AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
    EXPECT_EQ(AssetDownloader::ensure(skip, session, logger), destination);
    EXPECT_EQ(readFile(destination), R"({"word":"w"})");
    EXPECT_TRUE(log.has("Downloading lexicon\u2026"));
    EXPECT_TRUE(log.has("Cached lexicon at " + destination.string()));

    const auto linesBefore = log.lines().size();
    EXPECT_EQ(AssetDownloader::ensure(skip, session, logger), destination);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(log.lines().size(), linesBefore);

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
    const auto body = AssetDownloader::fetchData(server.url("/partial"), "part", session, logger);
    EXPECT_EQ(std::string(body.begin(), body.end()), "part");
    EXPECT_THROW(AssetDownloader::fetchData(server.url("/missing"), "m", session, logger), AssetDownloader::Error);
}
