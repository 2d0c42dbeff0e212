/*
 * Tests Updater, which asks a JSON feed for a newer release, against a local HTTP server and a
 * fake clock. The fixture switches the shared localization to English for each test, so error
 * texts can be compared, and restores the previous language afterwards. The tests cover the
 * six-hour rule and forced checks, how each kind of failure reaches the caller while still
 * counting as a check, hiding a release whose minimum system is newer than the running C library,
 * version comparison, and decoding of randomly mutated feed documents.
 */
#include "Quendel/Core/Update/UpdateError.hpp"
#include "Quendel/Core/Update/UpdateFixture.hpp"
#include "Quendel/Core/Update/Updater.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Net/HttpClient.hpp"

#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <gnu/libc-version.h>
#include <string>

namespace quendel {
namespace {

using Seconds = platform::Clock::Seconds;
using testsupport::HttpResponse;

// extra is spliced in before the closing brace, so it must begin with a comma; the URL is built
// from the version and the digest is always ABCDEF0123.
std::string feedDocument(const std::string& version, const std::string& extra = "") {
    return R"({"version": ")" + version + R"(", "url": "https://updates.example.org/quendel-)" + version +
           R"(.tar.gz", "sha256": "ABCDEF0123")" + extra + "}";
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Localization is shared by the whole process, hence the saved language and its
        // restoration in TearDown; the member's initial value is always overwritten here.
        previousLanguage_ = Localization::shared().language();
        Localization::shared().setLanguage(AppLanguage::english);
    }
    void TearDown() override { Localization::shared().setLanguage(previousLanguage_); }

    // Each Updater shares the fixture's fake clock, so advancing it moves every check's notion of
    // time.
    Updater make(double timeout = 15) {
        Updater::Configuration configuration;
        configuration.feed = server.url("/updates.json");
        configuration.clock = clock;
        configuration.timeout = timeout;
        return Updater(configuration);
    }
    // Counts the GET requests the server has received for the feed path.
    std::size_t fetches() const { return server.requests("GET", "/updates.json").size(); }

    testsupport::HttpTestServer server;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    AppLanguage previousLanguage_ = AppLanguage::russian;
};

TEST_F(UpdaterTest, AsksAtMostEverySixHoursUnlessForced) {
    server.on("GET", "/updates.json", HttpResponse::json(feedDocument("1.5.0")));
    Updater updater = make();
    EXPECT_FALSE(updater.lastCheck());

    const auto offered = updater.check("1.4.2", false);  // the first check after launch always asks
    ASSERT_TRUE(offered);
    // The digest comes through as the feed gave it, in upper case.
    EXPECT_EQ(*offered, (Release{"1.5.0", "https://updates.example.org/quendel-1.5.0.tar.gz", "ABCDEF0123", std::nullopt}));
    EXPECT_EQ(fetches(), 1u);
    // lastCheck records the fake clock's time when the check was made.
    EXPECT_EQ(updater.lastCheck(), clock->now());

    // Five hours and 59 minutes is under six hours, so no request is made and nothing is offered.
    clock->advance(std::chrono::hours(5) + std::chrono::minutes(59));
    EXPECT_FALSE(updater.check("1.4.2", false));
    EXPECT_EQ(fetches(), 1u);

    clock->advance(std::chrono::minutes(1));  // exactly six hours on
    EXPECT_TRUE(updater.check("1.4.2", false));
    EXPECT_EQ(fetches(), 2u);

    EXPECT_TRUE(updater.check("1.4.2", true));  // forced: whatever the last check
    EXPECT_EQ(fetches(), 3u);
    // A forced check still asks, but an equal version is not newer, so nothing is offered.
    EXPECT_FALSE(updater.check("1.5.0", true));  // the running version itself is not newer
    EXPECT_EQ(fetches(), 4u);
}

TEST_F(UpdaterTest, FailuresReachTheCallerAndStillCountAsChecks) {
    struct Case {
        const char* name;
        std::function<void(testsupport::HttpTestServer&)> serve;
        std::function<bool(const std::exception_ptr&)> expected;
        // Long enough for a loaded machine to answer; the stall ends in half a second instead of fifteen.
        double timeout = 10;
    };
    // Requires both the feedUnavailable error and its English text, which rests on SetUp's
    // language switch.
    const auto updateError = testing::isError<UpdateError>([](const UpdateError& caught) {
        return caught == UpdateError::feedUnavailable() &&
               caught.localizedDescription() == "Could not ask about updates. Check the network.";
    });
    const auto decodingError = testing::isError<Updater::DecodingError>();
    const auto transportError = [](platform::net::HttpError::Kind kind) {
        return testing::isError<platform::net::HttpError>(
            [kind](const platform::net::HttpError& caught) { return caught.kind() == kind; });
    };
    const auto answer = [](HttpResponse response) {
        return [response](testsupport::HttpTestServer& server) { server.on("GET", "/updates.json", response); };
    };
    const std::vector<Case> cases = {
        {"404", answer(HttpResponse::status(404, "Not Found")), updateError},
        {"500", answer(HttpResponse::status(500, "oops")), updateError},
        {"not JSON", answer(HttpResponse::json("<html>")), decodingError},
        {"not an object", answer(HttpResponse::json(R"(["2.0"])")), decodingError},
        {"missing key", answer(HttpResponse::json(R"({"version": "2.0", "url": "https://a.example/x"})")), decodingError},
        {"wrong type", answer(HttpResponse::json(R"({"version": 2, "url": "https://a.example/x", "sha256": "ab"})")),
         decodingError},
        {"wrong minimum type", answer(HttpResponse::json(feedDocument("2.0", R"(, "minimumSystemVersion": 14)"))),
         decodingError},
        {"bad URL", answer(HttpResponse::json(R"({"version": "2.0", "url": "not a url", "sha256": "ab"})")),
         decodingError},
        {"relative URL", answer(HttpResponse::json(R"({"version": "2.0", "url": "/x.tar.gz", "sha256": "ab"})")),
         decodingError},
        {"refused", [](testsupport::HttpTestServer& server) { server.stop(); },
         transportError(platform::net::HttpError::Kind::cannotConnect)},
        {"stalled", answer(HttpResponse::json(feedDocument("2.0")).stallingAfter(4)),
         transportError(platform::net::HttpError::Kind::timedOut), 0.5},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Its own server per case, so "refused" can stop it without affecting the others.
        testsupport::HttpTestServer caseServer;
        Updater::Configuration configuration;
        configuration.feed = caseServer.url("/updates.json");
        configuration.clock = clock;
        configuration.timeout = testCase.timeout;
        // serve runs before the Updater is built, so in "refused" nothing listens when the check
        // connects.
        testCase.serve(caseServer);
        Updater updater(configuration);

        std::exception_ptr error;
        try {
            updater.check("1.0", false);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(testCase.expected(error));
        // A failed check still sets lastCheck to the clock's current time.
        EXPECT_EQ(updater.lastCheck(), clock->now());
        // The failed fetch counted: an unforced check right after asks nothing and finds nothing.
        const auto asked = caseServer.requests().size();
        EXPECT_FALSE(updater.check("1.0", false));
        EXPECT_EQ(caseServer.requests().size(), asked);
    }
}

TEST_F(UpdaterTest, ARequiredSystemNewerThanThisOneHidesTheRelease) {
    // The cases derive from the running C library's version, so the test holds on any system.
    const std::string running = gnu_get_libc_version();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},                                           // absent
        {R"(, "minimumSystemVersion": null)", true},          // null: no limit
        {R"(, "minimumSystemVersion": "2.0")", true},         // older C library
        {R"(, "minimumSystemVersion": ")" + running + "\"", true},  // this very one
        {R"(, "minimumSystemVersion": "99.0")", false},       // too new
        {R"(, "minimumSystemVersion": ")" + running + ".1\"", false},
    };
    for (const auto& [extra, offered] : cases) {
        SCOPED_TRACE(extra);
        server.on("GET", "/updates.json", HttpResponse::json(feedDocument("3.0", extra)));
        // Forced, and 3.0 is newer than 2.9, so only the minimum system decides whether anything
        // is offered.
        EXPECT_EQ(make().check("2.9", true).has_value(), offered);
    }
}

TEST(UpdaterVersions, ComparesDotSeparatedIntegers) {
    struct Case {
        const char* version;
        const char* than;
        bool newer;
    };
    // Parts are compared as integers, so 1.10 is newer than 1.9; a missing part counts like 0, as
    // 1.0.0 against 1 shows; a left side with a non-numeric, empty, negative or overflowing part,
    // or an empty string, is never newer, while +2 counts as 2.
    const std::vector<Case> cases = {
        {"2.0", "1.99.99", true}, {"1.0.0", "1", false}, {"1.0.1", "1", true},  {"1.10", "1.9", true},
        {"1.9", "1.10", false},   {"1.2", "1.2.0", false}, {"1.2.x", "1.2.0", false}, {"1.2.0", "1.2.x", false},
        {"1.2.1", "1.2.x", true}, {"1..3", "1.3", false}, {"1.4.2", "1.4.2", false}, {"+2", "1", true},
        {"-1", "0", false},       {"99999999999999999999", "1", false}, {"", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Updater::isNewer(c.version, c.than), c.newer) << c.version << " vs " << c.than;
    }
}

TEST(UpdaterFeed, DamagedDocumentsDecodeOrFailCleanlyUnderRandomMutation) {
    // The nested notes value is unknown to Release and must be skipped; minimumSystem comes from
    // minimumSystemVersion.
    const std::string valid = feedDocument("2.0.1", R"(, "minimumSystemVersion": "2.31", "notes": [1, {"a": null}])");
    ASSERT_EQ(Updater::decodeRelease(valid).minimumSystem, "2.31");
    // Each mutation must either decode or throw DecodingError within five seconds; any other
    // exception fails the test.
    for (const auto& mutation : testsupport::mutationsOf(valid, 17, 400)) {
        ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), [&] {
            try {
                const Release release = Updater::decodeRelease(mutation);
                // A decoded release must still carry an absolute URL.
                EXPECT_NE(release.url.find("://"), std::string::npos);
            } catch (const Updater::DecodingError&) {
            }
        }));
    }
}

}  // namespace
}  // namespace quendel
