#include "support/HttpTestServer.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Checks the sizes first so std::equal never reads past b; the unsigned char casts keep tolower
// defined for bytes above 127.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The first matching name wins, so any later duplicate header is never seen.
std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                      std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Accepts only a string made entirely of decimal digits: "12a", "" and values that overflow size_t
// all give nullopt.
std::optional<std::size_t> parseSize(std::string_view text) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// An inclusive range; {1, 0} is the marker parseRange uses for an unsatisfiable range.
struct ByteRange {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};

// The single range of a "bytes=a-b", "bytes=a-" or "bytes=-n" header against a body of `size` bytes.
// nullopt: the header is unusable and is ignored (whole body); a range with first > last: unsatisfiable.
std::optional<ByteRange> parseRange(std::string_view header, std::size_t size) {
    // Worked on a 10-byte body: "bytes=-3" gives {7,9}, "bytes=-20" gives {0,9}, "bytes=-0" is
    // unsatisfiable, "bytes=4-100" gives {4,9}, "bytes=5-2" gives nullopt (whole body) and
    // "bytes=10-" is unsatisfiable.
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return std::nullopt;
    header.remove_prefix(unit.size());
    if (header.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: send it all
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto firstText = header.substr(0, dash), lastText = header.substr(dash + 1);
    if (firstText.empty()) {
        auto suffix = parseSize(lastText);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) return ByteRange{1, 0};
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    auto first = parseSize(firstText);
    if (!first) return std::nullopt;
    // Defaults to the body's last byte; on an empty body it holds 0, but the check below turns
    // every start into an unsatisfiable range.
    std::size_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        auto parsed = parseSize(lastText);
        if (!parsed || *parsed < *first) return std::nullopt;
        last = std::min(*parsed, last);
    }
    if (*first >= size) return ByteRange{1, 0};
    return ByteRange{*first, last};
}

// Narrows a full 200 answer to the requested range when the response serves ranges.
void applyRange(const HttpRequestRecord& request, HttpResponse& response) {
    // Only 200 answers built by bytes() or file(), or any response with servesRanges set, are
    // narrowed; every other answer passes through untouched.
    if (!response.servesRanges || response.statusCode != 200) return;
    auto header = request.header("Range");
    if (!header) return;
    // If-Range must equal the ETag or Last-Modified header verbatim; a missing header compares as
    // unequal, so a mismatch sends the whole body with 200.
    if (auto condition = request.header("If-Range")) {
        if (*condition != findHeader(response.headers, "ETag") && *condition != findHeader(response.headers, "Last-Modified"))
            return;
    }
    const std::size_t size = response.body.size();
    auto range = parseRange(*header, size);
    if (!range) return;
    if (range->first > range->last) {
        response.statusCode = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        response.body.clear();
        return;
    }
    response.statusCode = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(range->last) + "/" + std::to_string(size));
    // For {4,9} on a 10-byte body this sends "bytes 4-9/10" and the six bytes from offset 4.
    response.body = response.body.substr(range->first, range->last - range->first + 1);
}

// Throws when the file cannot be opened, and reads it in binary mode so the bytes come back
// unchanged.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the SHA-256 digest as lowercase hex, two characters per digest byte, high nibble first.
std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A relative path from a request that stays inside the folder, or nullopt.
std::optional<fs::path> insideFolder(const fs::path& folder, std::string_view relative) {
    // An empty path means the folder itself; an absolute path or any ".." component is refused, so
    // the result only joins plain names under the folder.
    fs::path rel(relative);
    if (rel.empty()) return folder;
    if (rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    return folder / rel;
}

// Shuts down every accepted connection of the server listening on `port` (the sockets of this process whose
// local address is that port), so that workers blocked on a silent or stalled client return at once.
void shutDownConnections(int port) {
    // The error_code form leaves the loop empty when the descriptor folder cannot be listed
    // instead of throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const auto name = entry.path().filename().string();
        // Skips entries whose names are not numbers.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Descriptors that are not IPv4 sockets fail here or have another family, and are skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
        sockaddr_in peer{};
        length = sizeof peer;
        // The listening socket has no peer; a client socket of this process has our port as its peer's.
        if (ntohs(local.sin_port) == port && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace

// Not in the anonymous namespace: HttpTestServer::State, a member of a class with linkage, holds them.
namespace httproutes {

// A route answers by method plus an exact or prefix path match, either by calling its handler or
// from its queue of scripted responses.
struct Route {
    std::string method;
    std::string path;
    HttpTestServer::Match match;
    HttpTestServer::Handler handler;   // either a handler ...
    std::deque<HttpResponse> queue;    // ... or scripted responses, the last one repeating
};

// Responses served once each, in order, for an exact method and path; they take precedence over
// every route.
struct OneShot {
    std::string method;
    std::string path;
    std::deque<HttpResponse> queue;
};

}  // namespace httproutes

namespace {

using httproutes::OneShot;
using httproutes::Route;

}  // namespace

// Lookup ignores case, as HTTP header names do, and returns the first match.
std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
    return findHeader(headers, name);
}

// ---- HttpResponse ----

HttpResponse HttpResponse::status(int code, std::string body) {
    // A plain-text answer with the given status code and body.
    HttpResponse r;
    r.statusCode = code;
    r.body = std::move(body);
    r.contentType = "text/plain";
    return r;
}

HttpResponse HttpResponse::text(std::string body, int code) {
    return status(code, std::move(body));
}

HttpResponse HttpResponse::json(std::string body, int code) {
    HttpResponse r = status(code, std::move(body));
    r.contentType = "application/json";
    return r;
}

// Sets servesRanges so applyRange may narrow the answer, and advertises that with Accept-Ranges.
HttpResponse HttpResponse::bytes(std::string data) {
    HttpResponse r;
    r.body = std::move(data);
    r.servesRanges = true;
    r.headers.emplace_back("Accept-Ranges", "bytes");
    return r;
}

// A missing or non-regular path becomes a 404 answer; a file that exists but cannot be read still
// throws from readFile.
HttpResponse HttpResponse::file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return status(404, "Not Found");
    return bytes(readFile(path));
}

HttpResponse HttpResponse::redirect(std::string location, int code) {
    return status(code).withHeader("Location", std::move(location));
}

// This setter and the ones below return the response so calls can be chained.
HttpResponse& HttpResponse::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpResponse& HttpResponse::withDelay(double seconds) {
    delaySeconds = seconds;
    return *this;
}

HttpResponse& HttpResponse::stallingAfter(std::size_t bytes) {
    stallAfter = bytes;
    return *this;
}

// Makes answer send the body through httplib's chunked provider.
HttpResponse& HttpResponse::withoutContentLength() {
    chunked = true;
    return *this;
}

// When set, dropAfter takes precedence over stallAfter in answer.
HttpResponse& HttpResponse::droppingAfter(std::size_t bytes) {
    dropAfter = bytes;
    return *this;
}

// ---- HttpTestServer ----

struct HttpTestServer::State {
    // The server and its worker lambdas use this object through raw pointers or this, so it must
    // outlive the listener thread.
    httplib::Server server;
    std::thread thread;
    // True until listen_after_bind returns, whether it ended by stop() or by failure; the
    // constructor and stop poll it.
    std::atomic<bool> listening{true};
    int port = 0;

    // Guards stopped, routes, oneShots and records.
    mutable std::mutex mutex;
    std::condition_variable stopping;  // wakes delays and stalls
    bool stopped = false;
    std::vector<Route> routes;
    std::vector<OneShot> oneShots;
    std::vector<HttpRequestRecord> records;

    // Finds the answer for the request; a handler is returned to be called without the lock.
    std::variant<std::monostate, HttpResponse, Handler> pick(const HttpRequestRecord& request) {
        // HEAD tries HEAD first and then GET, so a HEAD request to a path with only a GET route
        // gets that route's answer.
        std::lock_guard lock(mutex);
        std::vector<std::string> methods = {request.method};
        if (request.method == "HEAD") methods.emplace_back("GET");
        for (const auto& method : methods) {
            // One-shots are checked for every candidate method before any route, and match only
            // exact paths.
            for (auto& shot : oneShots) {
                if (shot.method == method && shot.path == request.path && !shot.queue.empty()) {
                    HttpResponse response = std::move(shot.queue.front());
                    shot.queue.pop_front();
                    return response;
                }
            }
        }
        for (const auto& method : methods) {
            Route* best = nullptr;
            for (auto& route : routes) {
                if (route.method != method) continue;
                const bool matches = route.match == Match::exact
                                         ? route.path == request.path
                                         : request.path.compare(0, route.path.size(), route.path) == 0;
                if (!matches) continue;
                // Exact beats prefix; between two of the same kind the longer path wins and a tie
                // goes to the one added later, so "/api/models" beats "/api" for "/api/models/x".
                const bool better = !best || (route.match == Match::exact && best->match == Match::prefix) ||
                                    (route.match == best->match && route.path.size() >= best->path.size());
                if (better) best = &route;
            }
            if (!best) continue;
            // The handler is copied out and called after the lock is released, so it may itself
            // call on, enqueue or requests.
            if (best->handler) return best->handler;
            // The front is copied and popped only while more remain, so responses [A, B] answer A,
            // then B, then B on every later request.
            HttpResponse response = best->queue.front();
            if (best->queue.size() > 1) best->queue.pop_front();
            return response;
        }
        // No route or one-shot matched: answer turns this into 404.
        return std::monostate{};
    }

    // Waits up to the duration; false when the server is stopping.
    bool waitUnlessStopping(std::chrono::duration<double> duration) {
        // wait_for with a predicate returns the predicate's value, so a stop during the wait gives
        // false and a full wait gives true.
        std::unique_lock lock(mutex);
        return !stopping.wait_for(lock, duration, [&] { return stopped; });
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        // httplib would apply (and in this version mangle) ranges itself; ranges are this server's business.
        const_cast<httplib::Request&>(req).ranges.clear();

        HttpRequestRecord record;
        record.method = req.method;
        record.path = req.path;
        record.target = req.target;
        // The query is the raw text after the first '?', not decoded.
        if (auto q = req.target.find('?'); q != std::string::npos) record.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            // httplib adds the peer's addresses as pseudo headers.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            record.headers.emplace_back(name, value);
        }
        record.body = req.body;
        {
            std::lock_guard lock(mutex);
            records.push_back(record);
        }

        auto picked = pick(record);
        HttpResponse response;
        if (auto fixed = std::get_if<HttpResponse>(&picked)) response = std::move(*fixed);
        else if (auto handler = std::get_if<Handler>(&picked)) response = (*handler)(record);
        else response = HttpResponse::status(404, "Not Found");

        // A delay cut short by stop() answers 503 with no body.
        if (response.delaySeconds > 0 && !waitUnlessStopping(std::chrono::duration<double>(response.delaySeconds))) {
            res.status = 503;
            return;
        }
        // Ranges apply to the final response, so handler answers that serve ranges are narrowed
        // too.
        applyRange(record, response);
        res.status = response.statusCode;
        for (const auto& [name, value] : response.headers) res.set_header(name, value);

        // The byte count after which the body stops, from dropAfter when set, otherwise
        // stallAfter.
        const auto cut = response.dropAfter ? response.dropAfter : response.stallAfter;
        if (response.chunked && req.method != "HEAD") {
            // In pieces of at most 16 KiB; a cut sends its bytes, then hangs or hangs up before the last chunk.
            auto body = std::make_shared<std::string>(std::move(response.body));
            // A 40000-byte body cut at 20000 goes out as 16384 and 3616 bytes and then stops;
            // without a cut it goes out as 16384, 16384 and 7232 followed by the final chunk.
            const std::size_t limit = cut ? std::min(*cut, body->size()) : body->size();
            const bool stall = cut && !response.dropAfter;
            // The body and the progress count live in shared pointers because httplib calls the
            // provider again after answer has returned.
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider(response.contentType, [this, body, limit, cut, stall, sent](
                                                                        std::size_t, httplib::DataSink& sink) {
                if (*sent < limit) {
                    const std::size_t piece = std::min<std::size_t>(16384, limit - *sent);
                    sink.write(body->data() + *sent, piece);
                    *sent += piece;
                    return true;
                }
                if (!cut) {
                    sink.done();
                    return true;
                }
                // A stall holds this worker until stop() notifies; returning false then ends the
                // stream without its final chunk, so the client sees a truncated body.
                if (stall) {
                    std::unique_lock lock(mutex);
                    stopping.wait(lock, [&] { return stopped; });
                }
                return false;  // closes the connection
            });
            return;
        }
        // HEAD, no cut, or a cut at or past the end takes the plain path with an ordinary
        // Content-Length.
        if (!cut || req.method == "HEAD" || *cut >= response.body.size()) {
            res.set_content(response.body, response.contentType);
            return;
        }
        // Announce the whole length, send the first bytes, then hang or hang up.
        const bool stall = !response.dropAfter;
        auto body = std::make_shared<std::string>(std::move(response.body));
        const std::size_t limit = *cut;
        // Content-Length announces the full size, but only the first limit bytes are ever written:
        // a 1000-byte body cut at 300 writes 300 bytes and then hangs or hangs up.
        res.set_content_provider(body->size(), response.contentType,
                                 [this, body, limit, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (offset < limit) {
                                         // Never writes past the cut, even when httplib asks for a
                                         // longer piece.
                                         sink.write(body->data() + offset, std::min(length, limit - offset));
                                         return true;
                                     }
                                     if (stall) {
                                         std::unique_lock lock(mutex);
                                         stopping.wait(lock, [&] { return stopped; });
                                     }
                                     return false;  // closes the connection
                                 });
    }
};

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
    auto& server = state_->server;
    // Stalled and slow answers each hold a thread; keep plenty, and keep idle connections short so that
    // stopping never waits long for them.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5, 0);
    // Every method goes to the same answer function through a raw pointer to the state object this
    // constructor owns.
    auto handler = [state = state_.get()](const httplib::Request& req, httplib::Response& res) { state->answer(req, res); };
    // ".*" matches every path, so an unrouted request is still recorded and answered 404 by
    // answer.
    server.Get(".*", handler);  // also HEAD
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // The port is chosen by the system; a value of zero or less means binding failed.
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("the test HTTP server cannot bind to 127.0.0.1");
    // listening turns false when the listen loop returns for any reason.
    state_->thread = std::thread([state = state_.get()] {
        state->server.listen_after_bind();
        state->listening = false;
    });
    // httplib's stop() does nothing until the listener runs, so a server stopped earlier would never end:
    // return only once it runs. Clients may connect before that anyway; the bound socket queues them.
    while (!server.is_running()) {
        // The listener ended before it ever ran: join its thread and report the failure.
        if (!state_->listening) {
            state_->thread.join();
            throw std::runtime_error("the test HTTP server could not listen on 127.0.0.1");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

HttpTestServer::~HttpTestServer() {
    stop();
}

// A second call returns at once. Setting stopped under the lock before notifying makes every delay
// and stall wait see it.
void HttpTestServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    state_->stopping.notify_all();
    state_->server.stop();
    // httplib waits for its workers, and a worker may be blocked on a client that neither sends nor reads:
    // cut the connections until the workers are gone (a connection accepted meanwhile is caught next round).
    while (state_->listening) {
        shutDownConnections(state_->port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (state_->thread.joinable()) state_->thread.join();
}

std::string HttpTestServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

int HttpTestServer::port() const {
    return state_->port;
}

// An empty list is refused, so a scripted route always has a response to copy.
void HttpTestServer::on(std::string method, std::string path, std::vector<HttpResponse> responses, Match match) {
    if (responses.empty()) throw std::invalid_argument("a route needs at least one response");
    std::lock_guard lock(state_->mutex);
    auto& routes = state_->routes;
    // A new route replaces one with the same method, path and kind of match.
    std::erase_if(routes, [&](const Route& r) { return r.method == method && r.path == path && r.match == match; });
    routes.push_back(Route{std::move(method), std::move(path), match, nullptr, {responses.begin(), responses.end()}});
}

void HttpTestServer::on(std::string method, std::string path, HttpResponse response, Match match) {
    on(std::move(method), std::move(path), std::vector<HttpResponse>{std::move(response)}, match);
}

// Uses the same replacement key as the scripted form, so a handler replaces a scripted route with
// the same method, path and match, and the other way round.
void HttpTestServer::on(std::string method, std::string path, Handler handler, Match match) {
    std::lock_guard lock(state_->mutex);
    auto& routes = state_->routes;
    std::erase_if(routes, [&](const Route& r) { return r.method == method && r.path == path && r.match == match; });
    routes.push_back(Route{std::move(method), std::move(path), match, std::move(handler), {}});
}

// Adds to the end of the existing queue for the same method and path; an empty list leaves an
// empty queue, which pick skips.
void HttpTestServer::enqueue(std::string method, std::string path, std::vector<HttpResponse> responses) {
    std::lock_guard lock(state_->mutex);
    for (auto& shot : state_->oneShots) {
        if (shot.method == method && shot.path == path) {
            shot.queue.insert(shot.queue.end(), responses.begin(), responses.end());
            return;
        }
    }
    state_->oneShots.push_back(OneShot{std::move(method), std::move(path), {responses.begin(), responses.end()}});
}

// Returns a copy taken under the lock, so callers never see it change.
std::vector<HttpRequestRecord> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

// Matches method and path exactly; the path excludes the query.
std::vector<HttpRequestRecord> HttpTestServer::requests(std::string_view method, std::string_view path) const {
    std::vector<HttpRequestRecord> matching;
    for (auto& record : requests()) {
        if (record.method == method && record.path == path) matching.push_back(std::move(record));
    }
    return matching;
}

void HttpTestServer::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

// ---- the model-hub emulation ----

namespace {

// Directories have size 0; paths use '/' and are relative to the repository folder.
struct HubEntry {
    std::string path;  // relative, with '/'
    bool directory = false;
    std::uintmax_t size = 0;
};

// Paths stay relative to root even when listing starts below it; entries that are neither
// directories nor regular files are skipped, and sorting by path keeps pages stable between
// requests.
std::vector<HubEntry> listFolder(const fs::path& root, const fs::path& start, bool recursive) {
    std::vector<HubEntry> entries;
    auto add = [&](const fs::directory_entry& entry) {
        HubEntry e;
        e.path = entry.path().lexically_relative(root).generic_string();
        e.directory = entry.is_directory();
        if (!e.directory && !entry.is_regular_file()) return;
        e.size = e.directory ? 0 : entry.file_size();
        entries.push_back(std::move(e));
    };
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(start)) add(entry);
    } else {
        for (const auto& entry : fs::directory_iterator(start)) add(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const HubEntry& a, const HubEntry& b) { return a.path < b.path; });
    return entries;
}

// Returns the value of the first pair with that key, or an empty string when the key is missing or
// has no '='; values are not percent-decoded.
std::string queryValue(const std::string& query, std::string_view key) {
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    }
    return {};
}

}  // namespace

// Registers three routes for one repository and revision: a paged folder listing, a revision
// summary and file downloads.
void HttpTestServer::serveHubRepository(const std::string& repo, const fs::path& folder, HubOptions options) {
    const std::string treePrefix = "/api/models/" + repo + "/tree/" + options.revision;
    const std::string base = baseURL();
    on("GET", treePrefix, [folder, treePrefix, options, base](const HttpRequestRecord& request) {
        // The text after the prefix is empty for the root or starts with '/' for a subfolder;
        // anything else, such as another revision that shares this one's prefix, gets 404.
        std::string_view rest = std::string_view(request.path).substr(treePrefix.size());
        if (!rest.empty() && rest.front() != '/') return HttpResponse::json(R"({"error":"Revision not found"})", 404);
        if (!rest.empty()) rest.remove_prefix(1);
        auto start = insideFolder(folder, rest);
        std::error_code error;
        if (!start || !fs::is_directory(*start, error)) return HttpResponse::json(R"({"error":"Entry not found"})", 404);

        // Recursive only when the query says exactly "true".
        const bool recursive = queryValue(request.query, "recursive") == "true";
        const auto entries = listFolder(folder, *start, recursive);
        std::size_t first = 0, count = entries.size();
        // With pageSize 2 and five entries, no cursor gives entries 0 and 1 plus a next link with
        // cursor=2, cursor=4 gives entry 4 and no link, and a cursor past the end gives an empty
        // page; a pageSize of 0 sends everything at once.
        if (options.pageSize > 0) {
            first = std::min(parseSize(queryValue(request.query, "cursor")).value_or(0), entries.size());
            count = std::min(options.pageSize, entries.size() - first);
        }
        nlohmann::json page = nlohmann::json::array();
        for (std::size_t i = first; i < first + count; ++i) {
            const auto& e = entries[i];
            nlohmann::json item = {{"type", e.directory ? "directory" : "file"}, {"path", e.path}};
            // The first 40 hex characters of the SHA-256 of the file's contents, or of its path
            // for a directory.
            item["oid"] = sha256Hex(e.directory ? e.path : readFile(folder / e.path)).substr(0, 40);
            item["size"] = e.size;
            page.push_back(std::move(item));
        }
        auto response = HttpResponse::json(page.dump());
        if (first + count < entries.size()) {
            // The next link is a full URL that keeps the recursive flag and points the cursor just
            // past this page.
            std::string next = base + request.path + "?";
            if (recursive) next += "recursive=true&";
            next += "cursor=" + std::to_string(first + count);
            response.withHeader("Link", "<" + next + ">; rel=\"next\"");
        }
        return response;
    }, Match::prefix);

    // Lists every file under the folder, recursively, as siblings, with the configured commit as
    // the sha.
    on("GET", "/api/models/" + repo + "/revision/" + options.revision, [folder, options](const HttpRequestRecord&) {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& e : listFolder(folder, folder, true)) {
            if (!e.directory) siblings.push_back({{"rfilename", e.path}});
        }
        nlohmann::json body = {{"id", ""}, {"sha", options.commit}, {"siblings", siblings}};
        return HttpResponse::json(body.dump());
    });

    // The prefix ends with '/', so what follows it is the file's path inside the folder.
    const std::string resolvePrefix = "/" + repo + "/resolve/" + options.revision + "/";
    on("GET", resolvePrefix, [folder, resolvePrefix, options](const HttpRequestRecord& request) {
        auto path = insideFolder(folder, std::string_view(request.path).substr(resolvePrefix.size()));
        std::error_code error;
        if (!path || !fs::is_regular_file(*path, error))
            return HttpResponse::status(404, "Entry not found").withHeader("X-Error-Code", "EntryNotFound");
        auto response = HttpResponse::bytes(readFile(*path));
        // The ETag is the quoted SHA-256 of the whole file, so an If-Range that repeats it exactly
        // still gets a range.
        response.withHeader("ETag", "\"" + sha256Hex(response.body) + "\"").withHeader("X-Repo-Commit", options.commit);
        return response;
    }, Match::prefix);
}

}  // namespace testsupport
