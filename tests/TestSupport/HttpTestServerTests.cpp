/*
 * Tests the in-process HTTP test server against a real libcurl client: each test scripts routes or
 * queued responses on a fresh server, fetches URLs with fetch, and checks the status, body,
 * headers and the server's request log. A scripted list of responses is served in order and its
 * last entry then repeats, one-shot queued responses come before routes, and exact paths beat
 * prefix routes. Further tests cover byte ranges with If-Range, dropped and stalled connections,
 * stopping promptly, redirects, and a hub repository emulated from a folder with paged listings.
 */
#include "support/HttpTestServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::HttpResponse;
using testsupport::HttpTestServer;

// What one fetch saw. Transport failures such as a dropped or timed-out transfer show in result,
// not in status; a header sent twice keeps only its last value, because the header callback
// assigns by name.
struct Reply {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// A plain libcurl client, so the server is checked against a real HTTP implementation.
Reply fetch(const std::string& url, std::vector<std::string> requestHeaders = {}, bool head = false,
            long timeoutMs = 10000) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    // The list starts null and each append returns its new head; it is freed only after the
    // transfer, since curl reads it during curl_easy_perform.
    for (const auto& h : requestHeaders) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters because fetch runs on
    // several threads at once in the stall test.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // The unary plus turns the captureless lambda into a plain function pointer, which the
    // variadic curl_easy_setopt needs. Returning the full byte count tells curl that everything
    // was taken; a smaller count would abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // Called once per header line, including the status line and the blank line that ends the
    // headers; those have no colon and are skipped. For example, "Retry-After: 2\r\n" is stored as
    // "retry-after" → "2".
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        std::string line(data, size * count);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // For a value that is only "\r\n", find_last_not_of gives npos, npos + 1 wraps to 0,
            // and the whole value is erased, leaving an empty string.
            value.erase(value.find_last_not_of("\r\n") + 1);
            (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
        }
        return size * count;
    });
    reply.result = curl_easy_perform(curl);
    // Read even after a failed transfer; it stays 0 when no response arrived. Redirects are not
    // followed, so a 301 is reported as it is.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// A 10-byte body whose offsets equal its characters: byte 2 is '2', so a range can be checked by
// reading it.
const std::string digits = "0123456789";

TEST(HttpTestServer, ScriptedStatusQueueThenTheLastResponseRepeats) {
    HttpTestServer server;
    EXPECT_EQ(server.baseURL(), "http://127.0.0.1:" + std::to_string(server.port()));
    // Served in order: 429, then 500, then "ok", which repeats for the third and fourth requests.
    // The unrouted /elsewhere is not counted in the four /flaky records.
    server.on("GET", "/flaky", {HttpResponse::status(429).withHeader("Retry-After", "2"), HttpResponse::status(500),
                                HttpResponse::text("ok")});
    auto first = fetch(server.url("/flaky"));
    EXPECT_EQ(first.status, 429);
    EXPECT_EQ(first.headers["retry-after"], "2");
    EXPECT_EQ(fetch(server.url("/flaky")).status, 500);
    for (int i = 0; i < 2; ++i) {
        auto ok = fetch(server.url("/flaky"));
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(ok.body, "ok");
    }
    EXPECT_EQ(fetch(server.url("/elsewhere")).status, 404);
    EXPECT_EQ(server.requests("GET", "/flaky").size(), 4u);
}

TEST(HttpTestServer, OneShotResponsesComeBeforeRoutesAndPrefixesLoseToExactPaths) {
    HttpTestServer server;
    server.on("GET", "/files/", HttpResponse::text("any file"), HttpTestServer::Match::prefix);
    server.on("GET", "/files/special", HttpResponse::text("special"));
    // Served once, before the routes; the second fetch of /files/a falls through to the prefix
    // route.
    server.enqueue("GET", "/files/a", {HttpResponse::status(503)});
    EXPECT_EQ(fetch(server.url("/files/a")).status, 503);
    EXPECT_EQ(fetch(server.url("/files/a")).body, "any file");
    EXPECT_EQ(fetch(server.url("/files/special")).body, "special");
    // The prefix is "/files/" with its slash, so "/filesystem" does not match it and gets 404.
    EXPECT_EQ(fetch(server.url("/filesystem")).status, 404);
}

TEST(HttpTestServer, RecordsMethodPathQueryAndHeaders) {
    HttpTestServer server;
    server.on("GET", "/api", HttpResponse::json("{}"));
    // The query is recorded as sent, still percent-encoded, and header lookups ignore case.
    fetch(server.url("/api?recursive=true&x=%20y"), {"Authorization: Bearer secret", "X-Custom: 1"});
    fetch(server.url("/api"), {}, /*head=*/true);
    auto records = server.requests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].path, "/api");
    EXPECT_EQ(records[0].query, "recursive=true&x=%20y");
    EXPECT_EQ(records[0].header("authorization"), "Bearer secret");
    EXPECT_EQ(records[0].header("X-CUSTOM"), "1");
    EXPECT_EQ(records[0].header("Missing"), std::nullopt);
    EXPECT_EQ(records[1].method, "HEAD");
    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTestServer, ServesByteRanges) {
    HttpTestServer server;
    server.on("GET", "/data", HttpResponse::bytes(digits).withHeader("ETag", "\"v1\""));
    struct Case {
        std::string range;
        long status;
        std::string body;
        std::string contentRange;
    };
    const std::vector<Case> cases = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, digits, ""},  // several ranges: the whole body
    };
    for (const auto& c : cases) {
        auto reply = fetch(server.url("/data"), {"Range: " + c.range});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
        EXPECT_EQ(reply.headers["content-range"], c.contentRange) << c.range;
    }
    // If-Range: the range holds only while the validator still matches.
    EXPECT_EQ(fetch(server.url("/data"), {"Range: bytes=5-", "If-Range: \"v1\""}).body, "56789");
    // The validator does not match, so the range is ignored and the whole body is sent.
    EXPECT_EQ(fetch(server.url("/data"), {"Range: bytes=5-", "If-Range: \"v0\""}).body, digits);
    auto head = fetch(server.url("/data"), {}, /*head=*/true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_TRUE(head.body.empty());
}

TEST(HttpTestServer, DropsTheConnectionAfterTheGivenBytes) {
    HttpTestServer server;
    // The first response announces 10 bytes but closes after 4, so curl reports a partial file;
    // the second response serves the resumed range.
    server.on("GET", "/dropped", {HttpResponse::bytes(digits).droppingAfter(4), HttpResponse::bytes(digits)});
    auto dropped = fetch(server.url("/dropped"));
    EXPECT_EQ(dropped.result, CURLE_PARTIAL_FILE);
    EXPECT_EQ(dropped.body, "0123");
    EXPECT_EQ(dropped.headers["content-length"], "10");
    auto retried = fetch(server.url("/dropped"), {"Range: bytes=4-"});
    EXPECT_EQ(retried.status, 206);
    EXPECT_EQ(retried.body, "456789");
}

TEST(HttpTestServer, StallHoldsTheClientUntilItGivesUpAndStopDoesNotHang) {
    auto server = std::make_unique<HttpTestServer>();
    server->on("GET", "/stall", HttpResponse::bytes(digits).stallingAfter(3));
    server->on("GET", "/slow", HttpResponse::text("late").withDelay(3600));
    // A 300 ms client timeout: only the 3 bytes sent before the stall arrive.
    auto gaveUp = fetch(server->url("/stall"), {}, false, 300);
    EXPECT_EQ(gaveUp.result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(gaveUp.body, "012");
    // A client still stalled and one waiting for a delayed answer: stopping the server ends both.
    auto stalled = std::async(std::launch::async, [&] { return fetch(server->url("/stall")); });
    auto waiting = std::async(std::launch::async, [&] { return fetch(server->url("/slow")); });
    while (server->requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.reset();
    EXPECT_NE(stalled.get().result, CURLE_OK);
    EXPECT_NE(waiting.get().body, "late");
}

TEST(HttpTestServer, StopsAtOnceEvenBeforeAnyRequest) {
    // Destroyed straight after construction, before its listener thread may have run: must not hang.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    // Run on a detached thread so that a hanging destructor fails the test through the 60-second
    // wait instead of hanging the program; the shared promise outlives the test if the thread
    // does.
    std::thread([finished] {
        for (int i = 0; i < 20; ++i) HttpTestServer server;
        finished->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a server never stopped";
}

TEST(HttpTestServer, RedirectsAreFollowedByClients) {
    HttpTestServer server;
    server.on("GET", "/old", HttpResponse::redirect("/new", 301));
    server.on("GET", "/new", HttpResponse::text("moved here"));
    auto reply = fetch(server.url("/old"));
    // fetch does not follow redirects, so the 301 and its Location are checked here and followed
    // by hand.
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.headers["location"], "/new");
    EXPECT_EQ(fetch(server.url(reply.headers["location"])).body, "moved here");
}

TEST(HttpTestServer, EmulatesAHubRepositoryFromAFolder) {
    testsupport::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "config.json") << "{\"a\":1}";
    std::ofstream(folder / "sub" / "weights.bin") << digits;

    HttpTestServer server;
    server.serveHubRepository("org/model", folder.path());
    auto tree = fetch(server.url("/api/models/org/model/tree/main?recursive=true"));
    EXPECT_EQ(tree.status, 200);
    EXPECT_EQ(tree.headers["content-type"], "application/json");
    for (const auto* fragment : {R"("path":"config.json")", R"("path":"sub")", R"("type":"directory")",
                                 R"("path":"sub/weights.bin")", R"("size":10)"}) {
        EXPECT_NE(tree.body.find(fragment), std::string::npos) << fragment << " in " << tree.body;
    }
    auto top = fetch(server.url("/api/models/org/model/tree/main"));
    // Without recursive=true only direct children are listed, so the nested weights.bin is absent.
    EXPECT_EQ(top.body.find("weights.bin"), std::string::npos);  // not recursive: direct children only
    EXPECT_NE(fetch(server.url("/api/models/org/model/tree/main/sub")).body.find("sub/weights.bin"), std::string::npos);
    EXPECT_EQ(fetch(server.url("/api/models/org/model/tree/main/none")).status, 404);

    auto file = fetch(server.url("/org/model/resolve/main/sub/weights.bin"), {"Range: bytes=6-"});
    EXPECT_EQ(file.status, 206);
    EXPECT_EQ(file.body, "6789");
    EXPECT_EQ(file.headers["x-repo-commit"], "0123456789abcdef0123456789abcdef01234567");
    // 66 characters: a SHA-256 as 64 hex digits plus the two quotes.
    EXPECT_EQ(file.headers["etag"].size(), 66u);  // a quoted SHA-256
    EXPECT_EQ(fetch(server.url("/org/model/resolve/main/missing.bin")).status, 404);
    // A path that climbs out of the repository with ".." gets 404.
    EXPECT_EQ(fetch(server.url("/org/model/resolve/main/../../etc/passwd")).status, 404);

    auto siblings = fetch(server.url("/api/models/org/model/revision/main"));
    EXPECT_NE(siblings.body.find(R"({"rfilename":"sub/weights.bin"})"), std::string::npos) << siblings.body;
}

TEST(HttpTestServer, HubListingPagesFollowTheLinkHeader) {
    testsupport::TemporaryFolder folder;
    for (const char* name : {"a", "b", "c"}) std::ofstream(folder / name) << name;
    HttpTestServer server;
    // With a page size of 2 and the files a, b and c, the first page holds a and b, and its Link
    // header points to a second page holding c, which has no Link.
    server.serveHubRepository("org/paged", folder.path(), {.pageSize = 2});
    auto first = fetch(server.url("/api/models/org/paged/tree/main?recursive=true"));
    EXPECT_NE(first.body.find(R"("path":"b")"), std::string::npos);
    EXPECT_EQ(first.body.find(R"("path":"c")"), std::string::npos);
    const std::string link = first.headers["link"];
    // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
    ASSERT_TRUE(link.starts_with(std::string("<").append(server.baseURL()))) << link;
    // The Link value has the form "<url>…"; this cuts out the URL between the angle brackets.
    auto next = fetch(link.substr(1, link.find('>') - 1));
    EXPECT_NE(next.body.find(R"("path":"c")"), std::string::npos);
    EXPECT_TRUE(next.headers["link"].empty());
}

}  // namespace
