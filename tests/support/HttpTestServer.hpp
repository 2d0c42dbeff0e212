#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One request as the server received it.
struct HttpRequestRecord {
    std::string method;
    std::string path;   // percent-decoded, without the query
    std::string query;  // raw, without the '?'
    std::string target;  // the request line's target as sent: path and query, not decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of the header (names compare case-insensitively), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers. Built with the static makers and the with.../...After modifiers:
//   HttpResponse::status(429).withHeader("Retry-After", "2")
//   HttpResponse::bytes(data).droppingAfter(100)
struct HttpResponse {
    int statusCode = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "application/octet-stream";
    // Answer "Range: bytes=..." requests from the body: 206 with Content-Range, or 416 when unsatisfiable.
    // An "If-Range" that matches neither the ETag nor the Last-Modified header gets the whole body.
    bool servesRanges = false;
    double delaySeconds = 0;               // wait (real time) before answering; ends early when the server stops
    std::optional<std::size_t> stallAfter; // send this many body bytes, then hang until the server stops
    std::optional<std::size_t> dropAfter;  // send this many body bytes, then close the connection
    bool chunked = false;                  // chunked transfer encoding: no Content-Length announced

    static HttpResponse status(int code, std::string body = {});
    static HttpResponse text(std::string body, int code = 200);
    static HttpResponse json(std::string body, int code = 200);
    static HttpResponse bytes(std::string data);  // a file's bytes: ranges served
    static HttpResponse file(const std::filesystem::path& path);  // read now; ranges served; 404 when missing
    static HttpResponse redirect(std::string location, int code = 302);

    HttpResponse& withHeader(std::string name, std::string value);
    HttpResponse& withDelay(double seconds);
    HttpResponse& stallingAfter(std::size_t bytes);
    HttpResponse& droppingAfter(std::size_t bytes);
    HttpResponse& withoutContentLength();
};

// A scriptable HTTP/1.1 server on 127.0.0.1 with an ephemeral port, running until it is destroyed or stopped.
//
// Answers come from, in this order: the one-shot responses queued for the exact path (enqueue), then the
// routes (on): an exact path beats a prefix, and a longer prefix beats a shorter one. A HEAD request uses HEAD
// routes first, then GET routes (without the body). Anything else gets 404.
class HttpTestServer {
public:
    enum class Match { exact, prefix };
    using Handler = std::function<HttpResponse(const HttpRequestRecord&)>;

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string baseURL() const;  // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const { return baseURL() + std::string(path); }
    int port() const;

    // A route answering with the queued responses in turn; once one is left it answers every later request.
    void on(std::string method, std::string path, std::vector<HttpResponse> responses, Match match = Match::exact);
    void on(std::string method, std::string path, HttpResponse response, Match match = Match::exact);
    // A route computing its answer (called on a server thread).
    void on(std::string method, std::string path, Handler handler, Match match = Match::exact);
    // Responses used up one per request on the exact path before the routes answer it ("fail twice, then
    // serve normally").
    void enqueue(std::string method, std::string path, std::vector<HttpResponse> responses);

    // Serves the folder as the model-hub repository `repo` ("org/name") at `revision`:
    //   GET  /api/models/<repo>/tree/<revision>[/<folder>][?recursive=true]  the JSON listing (entries with
    //        "type" "file"/"directory", "path", "size", "oid"); with pageSize > 0, pages linked by "Link: <...>;
    //        rel=\"next\"" headers
    //   GET  /api/models/<repo>/revision/<revision>   {"sha": commit, "siblings": [{"rfilename": path}, ...]}
    //   GET/HEAD /<repo>/resolve/<revision>/<path>    the file, with ranges, "ETag" (its SHA-256, quoted) and
    //        "X-Repo-Commit"
    // The folder is read at request time, so a test may change it between requests.
    struct HubOptions {
        std::string revision = "main";
        std::string commit = "0123456789abcdef0123456789abcdef01234567";
        std::size_t pageSize = 0;  // 0: one page
    };
    void serveHubRepository(const std::string& repo, const std::filesystem::path& folder, HubOptions options);
    void serveHubRepository(const std::string& repo, const std::filesystem::path& folder) {
        serveHubRepository(repo, folder, HubOptions{});
    }

    // Every request so far, in arrival order (safe to call while requests come in).
    std::vector<HttpRequestRecord> requests() const;
    std::vector<HttpRequestRecord> requests(std::string_view method, std::string_view path) const;
    void clearRequests();

    // Stops listening and ends every connection, stalled ones included. Called by the destructor.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
