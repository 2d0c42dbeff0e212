/*
 * Tests HFClient's static helpers: following the Link header to the next page, spotting markup,
 * parsing Retry-After and looking up the token. It also tests HFTreeLister's recursive listing
 * against the local server of the HubTest fixture. The server routes tree URLs to canned JSON
 * pages or handlers, and each listing test builds a fetcher from
 * HFClient::sessionFor(configuration). Tests then check the returned RemoteFile list, the requests
 * the server recorded and the captured log lines. Failures are asserted through DownloadError's
 * kind, status, message or operation. Two mutation tests serve damaged pages, over HTTP and
 * through an in-process fetcher, and require that only exceptions come out, with bounded request
 * counts.
 */
#include "../../TextBytes.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/HFTreeLister.hpp"
#include "HubTestSupport.hpp"
#include "support/Mutations.hpp"
#include "support/ServedMutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <ctime>
#include <random>

using namespace dorive;
using testsupport::HttpResponse;
using testsupport::ScopedEnvironment;

namespace {

// Builds a 200 response carrying exactly one header, so the static parsers can be tested without a
// server.
platform::net::HttpResponse withHeader(const std::string& name, const std::string& value) {
    platform::net::HttpResponse response;
    response.statusCode = 200;
    response.headers.push_back({name, value});
    return response;
}

using dorivetest::bytes;

// Formats a time point in the fixed HTTP date shape "Ddd, DD Mon YYYY HH:MM:SS GMT", which
// Retry-After accepts; gmtime_r yields the fields in UTC to match the GMT suffix.
std::string httpDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // tm_wday counts from Sunday as 0 and tm_mon from January as 0, so both tables start there.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // With a four-digit year the text is 29 characters, well inside 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Serialises (type, path, size) triples as a JSON array of tree entries. Only "file" rows get a
// size, so the 0 given for directory rows never reaches the page.
std::string entries(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& items) {
    nlohmann::json page = nlohmann::json::array();
    for (const auto& [type, path, size] : items) {
        nlohmann::json item = {{"type", type}, {"path", path}};
        if (type == "file") item["size"] = size;
        page.push_back(item);
    }
    return page.dump();
}

// Filter for listTree that descends into every folder; its arguments are the entry path and
// whether it is a directory.
const auto keepAll = [](const std::string&, bool) { return true; };

}  // namespace

// Relation matching ignores case, accepts an unquoted value and a space-separated list that
// contains next. A target without angle brackets, one that is not a URL, or an unclosed bracket
// gives no link.
TEST(HFClient, NextPageLinkIsTheEntryWhoseRelationIsNext) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {R"(<https://h.test/p1>; rel="prev", <https://h.test/p3>; rel="next")", "https://h.test/p3"},
        {R"(<https://h.test/p2>; REL="NEXT")", "https://h.test/p2"},
        {R"(<https://h.test/p2>; rel=next)", "https://h.test/p2"},
        {R"(<https://h.test/p2>; rel="last next"; title="x")", "https://h.test/p2"},
        {R"(<https://h.test/p2>; rel="prev")", std::nullopt},
        {R"(https://h.test/p2; rel="next")", std::nullopt},
        {R"(<not a url>; rel="next")", std::nullopt},
        {R"(<https://h.test/p2; rel="next")", std::nullopt},
    };
    for (const auto& [header, expected] : rows) {
        EXPECT_EQ(HFClient::nextPageURL(withHeader("Link", header)), expected) << header;
    }
    // A response without any Link header also has no next page.
    EXPECT_EQ(HFClient::nextPageURL(withHeader("Other", "x")), std::nullopt);
}

// Leading whitespace is skipped before testing for a doctype, an html tag or an XML prolog; a JSON
// array and an empty body are not markup.
TEST(HFClient, MarkupDetectionAndJsonCheck) {
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("  \n<!DOCTYPE HTML><html>")));
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("<html><body>busy</body></html>")));
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("<?xml version=\"1.0\"?><Error/>")));
    EXPECT_FALSE(HFClient::looksLikeHTML(bytes("[{\"path\":\"a\"}]")));
    EXPECT_FALSE(HFClient::looksLikeHTML(bytes("")));

    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes("[]"), "p"));
    // The expected snippet is "<div>" plus 95 x's, 100 characters: the leading spaces are trimmed
    // and the rest is cut to 100.
    const std::string page = "  <div>" + std::string(300, 'x') + "</div>";
    try {
        HFClient::validateJSONResponse(bytes(page), "160ms");
        FAIL() << "markup passed the JSON check";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(error.path(), "160ms");
        EXPECT_EQ(error.snippet(), "<div>" + std::string(95, 'x'));
    }
    // The 512th byte cuts a two-byte character: only a real HTML start fails then.
    std::string cut = "<html>" + std::string(505, ' ') + "\xC3\xA9";
    // "<html>" (6 bytes) plus 505 spaces is 511 bytes, so the two-byte character spans bytes 512
    // and 513 and a 512-byte cut splits it.
    EXPECT_THROW(HFClient::validateJSONResponse(bytes(cut), "p"), DownloadError);
    // "[" plus 510 spaces is again 511 bytes with the same split, and it passes: a split character
    // alone does not make a body fail.
    std::string cutJson = "[" + std::string(510, ' ') + "\xC3\xA9";
    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes(cutJson), "p"));
}

// Whole or fractional seconds are taken as they are and negatives clamp to 0. Text, a leading
// space or a missing header give nullopt. An HTTP date gives the seconds from now, clamped to 0
// once past.
TEST(HFClient, RetryAfterInSecondsOrAsAnHttpDate) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "120"), now), 120.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "-5"), now), 0.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "1.5"), now), 1.5);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "soon"), now), std::nullopt);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", " 5"), now), std::nullopt);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Other", "5"), now), std::nullopt);
    // httpDate drops sub-second precision, so a date ten seconds ahead can read up to a second
    // short; hence the tolerance of 1.
    const auto ahead = HFClient::retryAfter(withHeader("Retry-After", httpDate(now + std::chrono::seconds(10))), now);
    ASSERT_TRUE(ahead.has_value());
    EXPECT_NEAR(*ahead, 10.0, 1.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", httpDate(now - std::chrono::hours(1))), now), 0.0);
    // A zone other than GMT is refused.
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "Wed, 21 Oct 2015 07:28:00 PST"), now), std::nullopt);
    // Dates the clock's nanoseconds cannot reach are no dates, rather than wrapped ones.
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"), now), std::nullopt);
    // A date this early lies outside that range on the other side and is refused the same way.
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "Mon, 01 Jan 1601 00:00:00 GMT"), now), std::nullopt);
}

// The variables are consulted in a fixed order, HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then
// HUGGINGFACEHUB_API_TOKEN. The first one that is set wins even when its value is empty.
TEST(HFClient, TokenVariablesInOrderAnEmptyOneWinning) {
    ScopedEnvironment first("HF_TOKEN", std::nullopt);
    ScopedEnvironment second("HUGGING_FACE_HUB_TOKEN", std::nullopt);
    ScopedEnvironment third("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "third");
    ScopedEnvironment secondSet("HUGGING_FACE_HUB_TOKEN", "second");
    EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    ScopedEnvironment empty("HF_TOKEN", "");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
    // With the empty token winning, the request's first header still holds "Bearer " with nothing
    // after it.
    const auto request = HFClient::makeRequest("http://127.0.0.1/x", 5);
    EXPECT_EQ(request.headers.at(0).value, "Bearer ");
}

using HFTreeListerTest = hubtest::HubTest;

// The folder page mixes valid and damaged entries: a size given as a string or a float is kept
// with -1, while the symlink, the entry without a type and the entry without a path are dropped.
TEST_F(HFTreeListerTest, ListsRecursivelyPageByPageWithTheTokenAndTheFilter) {
    ScopedEnvironment token("HF_TOKEN", "secret");
    const std::string api = "/api/models/Vornhall/repo/tree/main";
    server.on("GET", api + "/Encoder.mlmodelc",
              HttpResponse::json(R"([{"type":"file","path":"Encoder.mlmodelc/coremldata.bin","size":4},
                                     {"type":"file","path":"Encoder.mlmodelc/odd","size":"12"},
                                     {"type":"file","path":"Encoder.mlmodelc/float","size":1.5},
                                     {"type":"symlink","path":"Encoder.mlmodelc/link"},
                                     {"path":"Encoder.mlmodelc/untyped"},
                                     {"type":"file"}])"));
    // The filter refuses the directory "skipped", so this route must never be requested.
    server.on("GET", api + "/skipped", HttpResponse::json("[]"));
    // The second page of the root (the query is not part of the routed path, so a handler tells them apart).
    server.on("GET", api, [&](const testsupport::HttpRequestRecord& request) {
        // Both root pages share the routed path, so the handler tells them apart by query and only
        // the first page links to the second.
        if (request.query == "cursor=2") return HttpResponse::json(entries({{"directory", "skipped", 0}, {"file", "README.md", 3}}));
        return HttpResponse::json(entries({{"file", "config.json", 10}, {"directory", "Encoder.mlmodelc", 0}}))
            .withHeader("Link", "<" + server.url(api + "?cursor=2") + ">; rel=\"next\"");
    });

    // An empty start folder lists from the repository root.
    const auto files = HFTreeLister::listTree(
        "Vornhall/repo", "", [](const std::string& path, bool isDirectory) { return !(isDirectory && path == "skipped"); },
        HFTreeLister::fetch(HFClient::sessionFor(configuration)));
    // The order shows each folder is listed in full as it is met: config.json, then the folder's
    // files, and only then README.md from the second root page.
    const std::vector<RemoteFile> expected = {{"config.json", 10},
                                              {"Encoder.mlmodelc/coremldata.bin", 4},
                                              {"Encoder.mlmodelc/odd", -1},
                                              {"Encoder.mlmodelc/float", -1},
                                              {"README.md", 3}};
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(server.requests("GET", api + "/skipped").empty());
    // Every request, including the paginated and folder ones, carries the token from HF_TOKEN.
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer secret");
}

// Root pages link in a cycle: the first page links to page=2, page=2 to page=1, and page=1 back to
// page=2. The lister fetches three pages, sees page=2 again and stops with a log line instead of
// looping.
TEST_F(HFTreeListerTest, RepeatingCursorsAndSelfListingFoldersEnd) {
    hubtest::LogCapture log;
    const std::string api = "/api/models/Vornhall/loop/tree/main";
    server.on("GET", api, [&](const testsupport::HttpRequestRecord& request) {
        const bool second = request.query == "page=2";
        auto response = HttpResponse::json(entries({{"file", second ? "b.json" : "a.json", 1}}));
        response.withHeader("Link", "<" + server.url(api + (second ? "?page=1" : "?page=2")) + ">; rel=\"next\"");
        return response;
    });
    // "self" lists itself, and a folder outside it; "deep" lists a page that links to itself.
    server.on("GET", api + "/self", HttpResponse::json(entries({{"directory", "self", 0}, {"directory", "other", 0},
                                                                {"file", "self/x.bin", 2}})));
    server.on("GET", api + "/deep",
              HttpResponse::json(entries({{"file", "deep/y.bin", 3}}))
                  .withHeader("Link", "<" + server.url(api + "/deep") + ">; rel=\"next\""));
    const auto fetch = HFTreeLister::fetch(HFClient::sessionFor(configuration));

    const auto root = HFTreeLister::listTree("Vornhall/loop", "", keepAll, fetch);
    // a.json appears twice because the unqueried first page and page=1 are distinct cursors
    // serving the same file.
    EXPECT_EQ(root, (std::vector<RemoteFile>{{"a.json", 1}, {"b.json", 1}, {"a.json", 1}}));
    EXPECT_TRUE(log.has("Pagination cursor for repo root repeats " + server.url(api + "?page=2") +
                        "; stopping after 3 page(s)."));

    // Listing "self" returns a directory named "self", which is the folder itself and is not
    // fetched again. It also returns "other", which lies outside the folder being listed and is
    // not followed, so "self" is requested once and "other" never.
    EXPECT_EQ(HFTreeLister::listTree("Vornhall/loop", "self", keepAll, fetch), (std::vector<RemoteFile>{{"self/x.bin", 2}}));
    EXPECT_EQ(server.requests("GET", api + "/self").size(), 1u);
    EXPECT_TRUE(server.requests("GET", api + "/other").empty());

    // The folder's next link is its own URL, so pagination stops after the single page it has
    // already read.
    EXPECT_EQ(HFTreeLister::listTree("Vornhall/loop", "deep", keepAll, fetch), (std::vector<RemoteFile>{{"deep/y.bin", 3}}));
    EXPECT_TRUE(log.has("Pagination cursor for deep repeats " + server.url(api + "/deep") + "; stopping after 1 page(s)."));
}

// Parent steps, absolute paths, empty segments and empty names are all dropped, and the one
// request shows that no folder was fetched for ".." or the empty name.
TEST_F(HFTreeListerTest, PathsThatWouldLeaveTheRepositoryAreDropped) {
    server.on("GET", "/api/models/Vornhall/evil/tree/main",
              HttpResponse::json(entries({{"file", "../outside.json", 1}, {"file", "/etc/passwd.json", 1},
                                          {"file", "a/../../b.json", 1}, {"file", "a//b.json", 1}, {"file", "ok.json", 1},
                                          {"directory", "..", 0}, {"directory", "", 0}})));
    const auto files = HFTreeLister::listTree("Vornhall/evil", "", keepAll, HFTreeLister::fetch(HFClient::sessionFor(configuration)));
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"ok.json", 1}}));
    EXPECT_EQ(server.requests().size(), 1u);
}

// Each folder maps to one failure. 503 with Retry-After becomes rateLimited; markup served with
// 200 becomes htmlErrorResponse. A 404 JSON object, an array of numbers, plain text and a plain
// 404 all become invalidResponse.
TEST_F(HFTreeListerTest, StatusAndBodyFailures) {
    const std::string api = "/api/models/Vornhall/bad/tree/main";
    server.on("GET", api + "/busy", HttpResponse::status(503).withHeader("Retry-After", "1"));
    server.on("GET", api + "/html", HttpResponse::text("<!DOCTYPE html><html>Too many requests</html>", 200));
    server.on("GET", api + "/gone", HttpResponse::json(R"({"error":"Repository not found"})", 404));
    server.on("GET", api + "/text", HttpResponse::text("not json"));
    server.on("GET", api + "/missing", HttpResponse::status(404, "Not Found"));
    server.on("GET", api + "/numbers", HttpResponse::json("[1,2]"));
    server.on("GET", api, HttpResponse::status(429));
    const auto fetch = HFTreeLister::fetch(HFClient::sessionFor(configuration));
    // Yields the DownloadError kind, nullopt for any other exception, and records a failure if the
    // listing succeeds.
    const auto kindOf = [&](const std::string& start) -> std::optional<DownloadError::Kind> {
        try {
            HFTreeLister::listTree("Vornhall/bad", start, keepAll, fetch);
        } catch (const DownloadError& error) {
            return error.kind();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        ADD_FAILURE() << start << " did not fail";
        return std::nullopt;
    };
    EXPECT_EQ(kindOf("busy"), DownloadError::Kind::rateLimited);
    EXPECT_EQ(kindOf("html"), DownloadError::Kind::htmlErrorResponse);
    EXPECT_EQ(kindOf("gone"), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(kindOf("numbers"), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(kindOf("text"), DownloadError::Kind::invalidResponse);  // not the JSON reader's own error
    EXPECT_EQ(kindOf("missing"), DownloadError::Kind::invalidResponse);  // a plain-text 404 is not a parse error
    try {
        HFTreeLister::listTree("Vornhall/bad", "", keepAll, fetch);
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.statusCode(), 429);
        EXPECT_EQ(error.message(), "Rate limited while listing files (HTTP 429)");
    }
    // Despite Retry-After asking for one second, the listing fails on the first response without a
    // second request.
    EXPECT_EQ(server.requests("GET", api + "/busy").size(), 1u);  // listing does not retry
}

TEST_F(HFTreeListerTest, NestingIsFollowedSixtyFourLevelsAndRefusedBeyond) {
    // Every folder lists one folder below it until `bottom` levels, where a file ends the chain.
    const std::string api = "/api/models/Vornhall/deep/tree/main";
    // Read by the server's handler and changed by the test between walks; atomic so both sides can
    // share it without a data race.
    std::atomic<std::size_t> bottom{64};
    server.on("GET", api, [&](const testsupport::HttpRequestRecord& request) {
        // With prefix matching, the folder is the path after the API root. "d/d/d" has 5
        // characters, giving depth (5 + 1) / 2 = 3, while the root gives depth 0.
        const std::string folder = request.path.size() > api.size() ? request.path.substr(api.size() + 1) : "";
        const std::size_t depth = (folder.size() + 1) / 2;
        if (depth == bottom) return HttpResponse::json(entries({{"file", folder + "/end.bin", 7}}));
        return HttpResponse::json(entries({{"directory", folder.empty() ? "d" : folder + "/d", 0}}));
    }, testsupport::HttpTestServer::Match::prefix);
    const auto fetch = HFTreeLister::fetch(HFClient::sessionFor(configuration));

    std::string deepest;
    // Builds "d/d/…/d" with 64 segments, the folder at depth 64 where the first walk ends.
    for (int level = 0; level < 64; ++level) deepest += level ? "/d" : "d";
    EXPECT_EQ(HFTreeLister::listTree("Vornhall/deep", "", keepAll, fetch),
              (std::vector<RemoteFile>{{deepest + "/end.bin", 7}}));

    // A server that nests without end: the walk stops one level past the limit instead of overflowing the stack.
    bottom = 1'000'000;
    // Counts earlier requests so that only the endless walk's requests are measured.
    const std::size_t before = server.requests().size();
    hubtest::LogCapture log;
    try {
        HFTreeLister::listTree("Vornhall/deep", "", keepAll, fetch);
        ADD_FAILURE() << "an endless nesting was listed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
    }
    // 65 requests cover the root through depth 64; the folder at depth 65 is refused before any
    // request and named in the log.
    EXPECT_EQ(server.requests().size() - before, 65u);
    EXPECT_TRUE(log.has("Folder " + deepest + "/d lies more than 64 levels below repo root"));
}

// Sizes max, -1 and 1: the unknown -1 is skipped and max plus 1 overflows an int64.
TEST_F(HFTreeListerTest, ListedSizesThatOverflowTheSumAreAnInvalidResponse) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    server.on("GET", "/api/models/Vornhall/huge/tree/main",
              HttpResponse::json(entries({{"file", "a.bin", most}, {"file", "b.bin", -1}, {"file", "c.bin", 1}})));
    const auto files =
        HFTreeLister::listTree("Vornhall/huge", "", keepAll, HFTreeLister::fetch(HFClient::sessionFor(configuration)));
    ASSERT_EQ(files.size(), 3u);
    // Summing only max and the unknown -1 gives max, as an unknown size adds nothing.
    EXPECT_EQ(HFTreeLister::totalSize({files[0], files[1]}), most);  // an unknown size adds nothing
    try {
        HFTreeLister::totalSize(files);
        ADD_FAILURE() << "the sum overflowed unnoticed";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
    }
}

// In offline mode the error's operation names the path built from the repository and start folder,
// yet the server records no request.
TEST_F(HFTreeListerTest, OfflineListingMakesNoRequest) {
    HFClient::setOfflineMode(true);
    try {
        HFTreeLister::listTree("Vornhall/repo", "160ms", keepAll, HFTreeLister::fetch(HFClient::sessionFor(configuration)));
        FAIL() << "listing ran offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "listTree(/api/models/Vornhall/repo/tree/main/160ms)");
    }
    EXPECT_TRUE(server.requests().empty());
}

// Hostile listings over HTTP: every failure is the download error, never the JSON library's own exception, and
// the sizes of whatever is listed can be summed or are refused.
TEST_F(HFTreeListerTest, MutatedListingsOverHttpFailOnlyWithTheDownloadError) {
    // A size close to the int64 maximum means mutations that copy or alter entries can push
    // totalSize past the limit, exercising its refusal.
    const std::string valid = entries({{"file", "config.json", 10}, {"directory", "Encoder.mlmodelc", 0},
                                       {"file", "Encoder.mlmodelc/weights.bin", 9223372036854775000},
                                       {"file", "vocab.json", 77}});
    const auto fetch = HFTreeLister::fetch(HFClient::sessionFor(configuration));
    // A fixed seed makes the 120 mutated variants reproducible.
    testsupport::MutationRun run;
    run.name = "tree listings over HTTP";
    run.seed = 48;
    run.count = 120;
    // Sub-folders get the same page, so a folder may list itself: the depth limit ends that.
    const auto outcome = testsupport::runServedMutationsFailingOnlyWith<DownloadError>(
        server, "/api/models/Vornhall/m/tree/main", testsupport::HttpTestServer::Match::prefix, run, valid,
        [&] { HFTreeLister::totalSize(HFTreeLister::listTree("Vornhall/m", "", keepAll, fetch)); });
    // Requiring both outcomes shows the mutations produce pages that list and sum as well as pages
    // that are refused.
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

// Runs without a server. Each round applies 1 to 6 random edits to a valid page: overwriting a
// byte, erasing 1 to 8 bytes, or inserting one JSON punctuation character. The result is served
// through an in-process fetcher.
TEST(HFTreeListerMutation, MutatedListingPagesGiveAnErrorOrFilesNeverACrash) {
    const std::string valid = entries({{"file", "config.json", 10}, {"directory", "Encoder.mlmodelc", 0},
                                       {"file", "Encoder.mlmodelc/coremldata.bin", 4}, {"file", "vocab.json", 77}});
    testsupport::ScopedEnvironment registry("REGISTRY_URL", "http://127.0.0.1:9");
    std::mt19937 random(20240611);
    // Every round runs between begin and end against a two-second deadline, so a listing that
    // hangs on a damaged page is caught.
    testsupport::ReadingDeadline deadline("damaged listing pages", std::chrono::seconds(2));
    for (int round = 0; round < 400; ++round) {
        std::string page = valid;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % page.size();
            switch (random() % 3) {
                case 0: page[at] = static_cast<char>(random() % 256); break;
                case 1: page.erase(at, 1 + random() % 8); break;
                default: page.insert(at, 1, "[]{}\",:/."[random() % 9]); break;
            }
            // An edit may erase the whole page; "[" keeps it non-empty, so the next random() %
            // page.size() never divides by zero.
            if (page.empty()) page = "[";
        }
        int calls = 0;
        const HFTreeLister::PageFetcher fetch = [&](const std::string&) {
            HFTreeLister::Page result;
            // Sub-folders get the same mutated page: a bounded number of calls keeps self-reference finite.
            if (++calls > 50) throw std::runtime_error("too many pages");
            result.body.assign(page.begin(), page.end());
            result.response.statusCode = 200;
            // The page's first 40 bytes serve as the Link header, so the link parser also gets
            // damaged input.
            result.response.headers.push_back({"Link", page.substr(0, std::min<std::size_t>(page.size(), 40))});
            return result;
        };
        deadline.begin("round " + std::to_string(round));
        try {
            const auto files = HFTreeLister::listTree("Vornhall/m", "", keepAll, fetch);
            // Any exception counts as an acceptable outcome, but every file that is returned must
            // have a non-empty path.
            for (const auto& file : files) EXPECT_FALSE(file.path.empty());
        } catch (const std::exception&) {
        }
        deadline.end();
        EXPECT_LE(calls, 50);
    }
}
