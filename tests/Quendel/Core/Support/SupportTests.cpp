/*
 * Tests the move of the application data folder from the previous name to the current one, the
 * message accessors of QuendelError, and the text form of Uuid. The folder tests point
 * XDG_DATA_HOME at a temporary folder so Support::folder() resolves inside it. They then check the
 * folder contents, the .renamed-from marker and the log lines captured during the call.
 */
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Core/Support/Support.hpp"
#include "Quendel/Core/Support/Uuid.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quendel {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::LogCapture;
using testing::ScopedEnvironment;

class SupportFolderTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder base;
    // Declared after base, so the temporary folder exists before the variable points at it, and
    // the variable is restored before the folder is removed.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", base.path().string()};
};

TEST_F(SupportFolderTest, MovesThePreviousFolderOnceAndLeavesAMarker) {
    fs::create_directories(base / "com.mirvane.app" / "models");
    std::ofstream(base / "com.mirvane.app" / "settings.json") << "{}";
    LogCapture log;

    // The first call finds only the previous folder and moves it whole, so files and subfolders
    // arrive unchanged.
    const fs::path folder = Support::folder();

    EXPECT_EQ(folder, base / "com.quendel.app");
    EXPECT_FALSE(fs::exists(base / "com.mirvane.app"));
    EXPECT_EQ(fileText(folder / "settings.json"), "{}");
    EXPECT_TRUE(fs::is_directory(folder / "models"));
    // The marker holds the previous folder name, and an info line records the move.
    EXPECT_EQ(fileText(folder / ".renamed-from"), "com.mirvane.app");
    EXPECT_TRUE(log.contains(platform::LogLevel::info, "Данные переехали из com.mirvane.app в com.quendel.app"));

    // Once the new folder exists the old name is never looked at again, even when it reappears.
    fs::create_directories(base / "com.mirvane.app");
    EXPECT_EQ(Support::folder(), folder);
    EXPECT_TRUE(fs::exists(base / "com.mirvane.app"));
}

TEST_F(SupportFolderTest, LeavesThePreviousFolderAloneWhenBothExist) {
    fs::create_directories(base / "com.mirvane.app");
    fs::create_directories(base / "com.quendel.app");
    std::ofstream(base / "com.mirvane.app" / "history.json") << "[]";

    // When both folders exist the current one wins, the previous one keeps its files and no marker
    // is written.
    EXPECT_EQ(Support::folder(), base / "com.quendel.app");
    EXPECT_TRUE(fs::exists(base / "com.mirvane.app" / "history.json"));
    EXPECT_FALSE(fs::exists(base / "com.quendel.app" / ".renamed-from"));
}

TEST_F(SupportFolderTest, CreatesAnEmptyFolderWhenNeitherExists) {
    // Overrides the fixture's value for this test with a path whose parents do not exist yet, so
    // folder() must create all of them.
    ScopedEnvironment nested{"XDG_DATA_HOME", (base / "deeper" / "share").string()};
    const fs::path folder = Support::folder();
    EXPECT_EQ(folder, base / "deeper" / "share" / "com.quendel.app");
    EXPECT_TRUE(fs::is_directory(folder));
    // Nothing to move means no marker either.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SupportFolderTest, AFailedMoveIsLoggedAndTheFolderStillReturned) {
    // A dangling link in the new folder's place: nothing "exists" there, yet a folder cannot be moved onto it.
    fs::create_directories(base / "com.mirvane.app");
    fs::create_symlink(base / "nowhere", base / "com.quendel.app");
    LogCapture log;

    // The path is returned even though the move failed. The error line names the previous folder
    // with a cause after the colon, the previous folder stays where it was, and no info line
    // claims a move.
    EXPECT_EQ(Support::folder(), base / "com.quendel.app");
    EXPECT_TRUE(log.contains(platform::LogLevel::error, "Не удалось перенести данные из com.mirvane.app: "));
    EXPECT_TRUE(fs::is_directory(base / "com.mirvane.app"));
    EXPECT_FALSE(log.contains(platform::LogLevel::info, "Данные переехали"));
}

TEST(QuendelErrorTest, CarriesItsMessageForEveryKind) {
    // Each factory sets its matching kind and keeps the text unchanged. errorDescription,
    // localizedDescription and what() all return that same text.
    const QuendelError audio = QuendelError::audio("Нет доступа к микрофону");
    EXPECT_EQ(audio.kind(), QuendelError::Kind::audio);
    EXPECT_EQ(audio.errorDescription(), "Нет доступа к микрофону");
    EXPECT_EQ(audio.localizedDescription(), "Нет доступа к микрофону");
    EXPECT_STREQ(audio.what(), "Нет доступа к микрофону");
    EXPECT_EQ(QuendelError::model("m").kind(), QuendelError::Kind::model);
    EXPECT_EQ(QuendelError::input("i").localizedDescription(), "i");
    // Catching through platform::LocalizedError works only if QuendelError derives from it;
    // otherwise the throw would escape and fail the test.
    try {
        throw QuendelError::input("Не удалось отправить ⌘V");
    } catch (const platform::LocalizedError& error) {
        EXPECT_EQ(error.localizedDescription(), "Не удалось отправить ⌘V");
    }
}

TEST(UuidTest, RandomIdentifiersAreVersionFourAndRoundTrip) {
    std::set<Uuid> seen;
    // For each of 100 random ids, the checks are: 36 characters, the version character at index 14
    // is 4, the variant character at index 19 is one of 8, 9, A or B, the hex is uppercase only,
    // and parsing the text gives back the same id.
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::random();
        const std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(Uuid::fromString(text), id);
        seen.insert(id);
    }
    // The set drops duplicates, so 100 entries means no id repeated.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, ParsesOnlyTheCanonicalForm) {
    // Lowercase input parses and prints back in uppercase.
    const auto id = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Rejected inputs: empty, no dashes, one digit short, one digit too many, a non-hex G, an
    // underscore for a dash, and a leading space.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
}

}  // namespace
}  // namespace quendel
