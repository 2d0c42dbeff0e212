/*
 * Exercises HubApi configuration from environment variables and token files, and its HTTP calls
 * against a local HttpTestServer. HubEnvironment clears every variable the client reads and points
 * HOME at a temporary folder, so each test begins from nothing; the HubApiRequests fixture builds
 * clients aimed at the test server, with a token by default. The tests cover token and endpoint
 * precedence, the mapping of statuses to HubClientError, revision listings with glob filters,
 * metadata taken from HEAD headers, same-origin relative redirects, error messages and Repo JSON.
 */
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Files/Files.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ServedMutations.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;
using Hub::HubClientError;
using testsupport::HttpResponse;
using testsupport::HttpTestServer;
using testsupport::ScopedEnvironment;

template <typename Fn>
HubClientError::Kind hubErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const HubClientError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no HubClientError";
    return HubClientError::Kind::unexpectedError;
}

// Every variable the client reads, cleared, with HOME in a fresh folder.
class HubEnvironment {
public:
    // Each ScopedEnvironment sets or unsets one variable for the object's lifetime; home is
    // declared before home_, so the folder path already exists when home_ is initialised.
    HubEnvironment()
        : home_("HOME", home.path().string()), token_("HF_TOKEN", std::nullopt), hubToken_("HUGGING_FACE_HUB_TOKEN", std::nullopt),
          tokenPath_("HF_TOKEN_PATH", std::nullopt), hfHome_("HF_HOME", std::nullopt), endpoint_("HF_ENDPOINT", std::nullopt),
          monitor_("CI_DISABLE_NETWORK_MONITOR", std::nullopt) {}
    testsupport::TemporaryFolder home;

private:
    ScopedEnvironment home_, token_, hubToken_, tokenPath_, hfHome_, endpoint_, monitor_;
};

TEST(HubApiConfiguration, tokenSourcesInOrder) {
    HubEnvironment environment;
    const fs::path home = environment.home.path();
    fs::create_directories(home / ".cache" / "huggingface");
    fs::create_directories(home / ".huggingface");
    fs::create_directories(home / "hf");
    platform::files::writeAtomically(home / ".huggingface" / "token", "legacy\n");
    EXPECT_EQ(HubApi().hfToken, "legacy");  // the trailing line break is not part of the token
    platform::files::writeAtomically(home / ".cache" / "huggingface" / "token", "cached \r\n");
    // Later sources outrank earlier ones: the ~/.cache/huggingface token beats ~/.huggingface, and
    // trimming removes the trailing space along with the CR LF.
    EXPECT_EQ(HubApi().hfToken, "cached");
    platform::files::writeAtomically(home / "hf" / "token", "from-home");
    ScopedEnvironment hfHome("HF_HOME", (home / "hf").string());
    // A token file under HF_HOME outranks both files in HOME.
    EXPECT_EQ(HubApi().hfToken, "from-home");
    platform::files::writeAtomically(home / "path-token", "\n");  // empty once trimmed: passed over
    ScopedEnvironment tokenPath("HF_TOKEN_PATH", (home / "path-token").string());
    // HF_TOKEN_PATH would rank higher, but its file trims to empty, so the HF_HOME token stays.
    EXPECT_EQ(HubApi().hfToken, "from-home");
    ScopedEnvironment hubToken("HUGGING_FACE_HUB_TOKEN", "hub");
    ScopedEnvironment emptyToken("HF_TOKEN", "");
    // An empty HF_TOKEN is skipped in the same way, leaving HUGGING_FACE_HUB_TOKEN.
    EXPECT_EQ(HubApi().hfToken, "hub");
    ScopedEnvironment token("HF_TOKEN", "first");
    // A non-empty HF_TOKEN outranks every other source.
    EXPECT_EQ(HubApi().hfToken, "first");
    EXPECT_EQ(HubApi(std::nullopt, std::string("")).hfToken, "");  // given, even empty: nothing searched
}

TEST(HubApiConfiguration, endpointDownloadBaseAndTheNoTokenLine) {
    HubEnvironment environment;
    // With HF_ENDPOINT unset the public hub endpoint is used; the variable replaces it, and an
    // explicit argument outranks the variable.
    EXPECT_EQ(HubApi().endpoint, HubApi::publicHubEndpoint);
    ScopedEnvironment endpoint("HF_ENDPOINT", "http://127.0.0.1:9");
    EXPECT_EQ(HubApi().endpoint, "http://127.0.0.1:9");
    EXPECT_EQ(HubApi(std::nullopt, std::nullopt, std::string("http://given")).endpoint, "http://given");
    EXPECT_EQ(HubApi(fs::path("/base")).downloadBase, fs::path("/base"));
    // With no base given, the download base ends in a folder named huggingface.
    EXPECT_EQ(HubApi().downloadBase.filename(), "huggingface");

    // With this variable set to 1 and no token found, constructing a client prints one fixed line
    // to stdout.
    ScopedEnvironment monitor("CI_DISABLE_NETWORK_MONITOR", "1");
    testing::internal::CaptureStdout();
    HubApi anonymous;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\U0001F534 NO TOKEN **\n");
}

class HubApiRequests : public ::testing::Test {
protected:
    // Defaults to the token "secret" so the Authorization header can be checked; passing an empty
    // string gives requests without it.
    HubApi client(std::optional<std::string> token = std::string("secret")) const {
        return HubApi(folder.path(), std::move(token), server.baseURL(), false, false);
    }
    HubEnvironment environment;
    testsupport::TemporaryFolder folder;
    HttpTestServer server;
};

TEST_F(HubApiRequests, getAndHeadStatusesMapToHubErrors) {
    struct Case {
        int status;
        HubClientError::Kind kind;
    };
    // 401 and 403 both map to authorizationRequired, 404 to fileNotFound, and other failing
    // statuses such as 503 to httpStatusCode, for GET and HEAD alike.
    for (const auto& c : std::vector<Case>{{401, HubClientError::Kind::authorizationRequired},
                                           {403, HubClientError::Kind::authorizationRequired},
                                           {404, HubClientError::Kind::fileNotFound},
                                           {503, HubClientError::Kind::httpStatusCode}}) {
        server.on("GET", "/x/name.bin", HttpResponse::status(c.status));
        EXPECT_EQ(hubErrorOf([&] { client().httpGet(server.url("/x/name.bin")); }), c.kind) << c.status;
        EXPECT_EQ(hubErrorOf([&] { client().httpHead(server.url("/x/name.bin")); }), c.kind) << c.status;
    }
    try {
        client().httpGet(server.url("/x/name.bin"));
    } catch (const HubClientError& error) {
        // The route still answers with the 503 left by the loop's last case.
        EXPECT_STREQ(error.what(), "HTTP error with status code: 503");
    }
    server.on("GET", "/x/name.bin", HttpResponse::status(404));
    try {
        client().httpGet(server.url("/x/name.bin"));
    } catch (const HubClientError& error) {
        // A fileNotFound error carries the last path component of the URL, not the whole URL.
        EXPECT_EQ(error.payload(), "name.bin");
    }
    // HEAD accepts a redirect it does not follow; GET treats 3xx as failure.
    server.on("GET", "/moved", HttpResponse::redirect("http://elsewhere.invalid/x", 302));
    // The route is registered for GET yet answers the HEAD, which returns the 302 itself because
    // the absolute Location points at another host.
    EXPECT_EQ(client().httpHead(server.url("/moved")).statusCode, 302);

    HubApi unreachable(folder.path(), std::nullopt, std::string("http://127.0.0.1:1"), false, false);
    // Nothing listens on port 1, so the connection fails, and httpGet reports that as
    // downloadError.
    EXPECT_EQ(hubErrorOf([&] { unreachable.httpGet("http://127.0.0.1:1/x"); }), HubClientError::Kind::downloadError);
    EXPECT_THROW(unreachable.httpHead("http://127.0.0.1:1/x"), platform::net::HttpError);  // not wrapped

    const auto record = server.requests("HEAD", "/moved").at(0);
    // Requests carry the bearer token and ask for identity encoding.
    EXPECT_EQ(record.header("Authorization"), "Bearer secret");
    EXPECT_EQ(record.header("Accept-Encoding"), "identity");
}

TEST_F(HubApiRequests, listingPathPatternsAndTheEmptyToken) {
    server.on("GET", "/api/models/org/model/revision/refs/pr/1",
              HttpResponse::json(R"({"sha": "c", "siblings": [{"rfilename": "config.json"}, {"rfilename": "b/x.json"},
                                     {"rfilename": "a.bin"}, {"rfilename": "a.bin"}]})"));
    const HubApi::Repo repo{"org/model", HubApi::RepoType::models};
    // With an empty token no Authorization header is sent; with no patterns every sibling is
    // returned in listing order, duplicates included.
    const auto all = client(std::string("")).getFilenames(repo, "refs/pr/1", {});
    EXPECT_EQ(all, (std::vector<std::string>{"config.json", "b/x.json", "a.bin", "a.bin"}));
    const auto request = server.requests().back();
    // The revision is percent-encoded as one path segment, so refs/pr/1 adds no path levels.
    EXPECT_EQ(request.target, "/api/models/org/model/revision/refs%2Fpr%2F1");
    EXPECT_FALSE(request.header("Authorization"));

    // "*.json" also matches "b/x.json", so the glob crosses slashes, and config.json, matched by
    // both patterns, appears once; sorting makes the check independent of result order.
    auto json = client().getFilenames(repo, "refs/pr/1", {"*.json", "config.json"});
    std::sort(json.begin(), json.end());
    EXPECT_EQ(json, (std::vector<std::string>{"b/x.json", "config.json"}));

    try {
        // An unknown revision gives fileNotFound, with the revision as payload.
        client().getFilenames(repo, "missing", {});
        FAIL();
    } catch (const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Kind::fileNotFound);
        EXPECT_EQ(error.payload(), "missing");
    }
    server.on("GET", "/api/models/org/model/revision/main", HttpResponse::json(R"({"siblings": [{"name": 1}]})"));
    // A sibling without rfilename is reported as parseError rather than as a JSON library
    // exception.
    EXPECT_EQ(hubErrorOf([&] { client().getFilenames(repo, "main", {}); }), HubClientError::Kind::parseError);
}

// Damaged listings over HTTP fail with the hub client's error only, never the JSON library's own exception.
TEST_F(HubApiRequests, mutatedListingsFailOnlyWithTheHubError) {
    // The mutations start from this listing, whose size field sits at the largest int64 value.
    const std::string valid = R"({"sha": "c", "siblings": [{"rfilename": "config.json"}, {"rfilename": "b/x.json"}],
                                  "size": 9223372036854775807})";
    const HubApi::Repo repo{"org/model", HubApi::RepoType::models};
    testsupport::MutationRun run;
    run.name = "revision listings over HTTP";
    // A fixed seed and count make the 120 mutated listings the same on every run.
    run.seed = 48;
    run.count = 120;
    const auto outcome = testsupport::runServedMutationsFailingOnlyWith<HubClientError>(
        server, "/api/models/org/model/revision/main", HttpTestServer::Match::exact, run, valid,
        [&] { client().getFilenames(repo, "main", {"*.json"}); });
    // Both counts must be positive: some mutated listings still have to be accepted and some
    // rejected.
    EXPECT_GT(outcome.accepted, 0);
    EXPECT_GT(outcome.rejected, 0);
}

TEST_F(HubApiRequests, fileMetadataFromHeaders) {
    // For a 302 the location comes from its Location header, while X-Linked-Etag and X-Linked-Size
    // supply the etag, with quotes stripped, and the size.
    server.on("HEAD", "/abs", HttpResponse::status(302)
                                  .withHeader("Location", "http://cdn.invalid/blob")
                                  .withHeader("X-Repo-Commit", "c0")
                                  .withHeader("X-Linked-Etag", "\"abc\"")
                                  .withHeader("X-Linked-Size", "123"));
    auto metadata = client().getFileMetadata(server.url("/abs"));
    EXPECT_EQ(metadata.commitHash, "c0");
    EXPECT_EQ(metadata.etag, "abc");
    EXPECT_EQ(metadata.location, "http://cdn.invalid/blob");
    EXPECT_EQ(metadata.size, 123);

    // Without X-Linked-Etag the plain ETag is used, with W/ and the quotes dropped; a leading plus
    // in the size is accepted.
    server.on("HEAD", "/plain", HttpResponse::status(200).withHeader("ETag", "W/\"abc\"").withHeader("X-Linked-Size", "+5"));
    metadata = client().getFileMetadata(server.url("/plain"));
    EXPECT_FALSE(metadata.commitHash);
    EXPECT_EQ(metadata.etag, "abc");
    EXPECT_EQ(metadata.size, 5);
    // With no redirect the location stays the request URL.
    EXPECT_EQ(metadata.location, server.url("/plain"));

    server.on("HEAD", "/temporary", HttpResponse::status(307).withHeader("Location", "http://cdn.invalid/other"));
    // A 307 whose absolute Location points at another host leaves the location at the request URL,
    // and so does a 302 with no Location.
    EXPECT_EQ(client().getFileMetadata(server.url("/temporary")).location, server.url("/temporary"));
    server.on("HEAD", "/nolocation", HttpResponse::status(302));
    EXPECT_EQ(client().getFileMetadata(server.url("/nolocation")).location, server.url("/nolocation"));

    // A size with non-digits, an empty size, or one past the int64 maximum gives no size rather
    // than an error.
    for (const std::string bad : {"12a", "", "9223372036854775808"}) {
        server.on("HEAD", "/size", HttpResponse::status(200).withHeader("X-Linked-Size", bad));
        EXPECT_FALSE(client().getFileMetadata(server.url("/size")).size) << bad;
    }
    // One W/ prefix is removed, then one pair of surrounding quotes: "W/W/x" keeps the second W/,
    // "\"W/x\"" keeps W/ because it sits inside the quotes, and a lone inner quote stays.
    for (const auto& [raw, normal] : std::vector<std::pair<std::string, std::string>>{
             {"W/\"abc\"", "abc"}, {"\"abc\"", "abc"}, {"W/W/x", "W/x"}, {"\"W/x\"", "W/x"}, {"a\"b", "a\"b"}}) {
        EXPECT_EQ(HubApi::normalizeEtag(raw), normal) << raw;
    }
    EXPECT_FALSE(HubApi::normalizeEtag(std::nullopt));
}

TEST_F(HubApiRequests, relativeRedirectsAreFollowedOnTheSameOriginUpToTheLimit) {
    server.on("HEAD", "/first", HttpResponse::status(307).withHeader("Location", "/other/path?x=1#frag"));
    server.on("GET", "/other/path", HttpResponse::status(200).withHeader("X-Linked-Etag", "e").withHeader("X-Linked-Size", "7"));
    // The relative Location is resolved on the server's own origin and followed with a GET, which
    // the server records.
    const auto metadata = client().getFileMetadata(server.url("/first?y=2"));
    EXPECT_EQ(metadata.etag, "e");
    // The location takes the redirect's query, x=1, in place of the request's y=2, and drops the
    // fragment.
    EXPECT_EQ(metadata.location, server.url("/other/path?x=1"));
    const auto followed = server.requests("GET", "/other/path").at(0);
    EXPECT_EQ(followed.query, "x=1");
    // The followed request keeps the bearer token and the identity encoding.
    EXPECT_EQ(followed.header("Authorization"), "Bearer secret");
    EXPECT_EQ(followed.header("Accept-Encoding"), "identity");
    // The followed request also carries a Location header holding the resolved URL.
    EXPECT_EQ(followed.header("Location"), server.url("/other/path?x=1"));

    server.on("HEAD", "/dotted", HttpResponse::status(301).withHeader("Location", "../x"));
    EXPECT_EQ(client().httpHead(server.url("/dotted")).statusCode, 301);  // not a path on this host: not followed

    server.on("HEAD", "/loop", HttpResponse::status(302).withHeader("Location", "/loop"));
    server.on("GET", "/loop", HttpResponse::status(302).withHeader("Location", "/loop"));
    // HEAD and GET both keep redirecting to /loop, so following stops at the limit with
    // tooManyRedirects.
    try {
        client().httpHead(server.url("/loop"));
        FAIL() << "a redirect loop must end";
    } catch (const platform::net::HttpError& error) {
        EXPECT_EQ(error.kind(), platform::net::HttpError::Kind::tooManyRedirects);
    }
}

TEST(HubApiErrors, descriptionsAndRepositoryReferences) {
    // Messages format their argument as given, even a negative status or an empty name;
    // jsonSerialization uses its message alone.
    EXPECT_STREQ(HubClientError::httpStatusCode(-1).what(), "HTTP error with status code: -1");
    EXPECT_STREQ(HubClientError::jsonSerialization("/f", "only this").what(), "only this");
    EXPECT_STREQ(HubClientError::fileNotFound("").what(), "File not found: ");
    EXPECT_STREQ(HubClientError::networkError("offline").what(), "Network error: offline");
    EXPECT_STREQ(HubApi::EnvironmentError::offlineModeError("x").what(), "Offline mode error: x");
    EXPECT_STREQ(HubApi::EnvironmentError::fileIntegrityError("x").what(), "File integrity check failed: x");

    const HubApi::Repo repo{"org/name", HubApi::RepoType::datasets};
    // A Repo converts to JSON and back to an equal value.
    const nlohmann::json json = repo;
    EXPECT_EQ(json.get<HubApi::Repo>(), repo);
    // "model" is not an accepted type name, so the conversion throws InvalidValueError.
    EXPECT_THROW(nlohmann::json::parse(R"({"id": "a/b", "type": "model"})").get<HubApi::Repo>(),
                 platform::InvalidValueError);
    // repoTypeFromRawValue is case-sensitive, so "Models" is rejected.
    EXPECT_FALSE(HubApi::repoTypeFromRawValue("Models"));
}

}  // namespace
}  // namespace dadodizuroz
