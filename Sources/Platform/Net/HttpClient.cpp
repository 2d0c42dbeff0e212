/*
 * Performs HTTP GET and HEAD requests with libcurl, driving a single easy handle through a private
 * multi handle so the calling thread can watch for cancellation, idle time and stalls between
 * polls. Each client's State holds a share handle, so its transfers reuse connections, DNS results
 * and TLS sessions under one mutex per lock kind. Transfer collects headers and status in
 * libcurl's callbacks, calls the BodyHandler's onResponse once before the first body bytes or at
 * the end, and records why the transfer was stopped on our side. send then turns that reason, or
 * libcurl's result code, into a return value or an HttpError or CancellationError.
 */
#include "Platform/Net/HttpClient.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/DomainError.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>

namespace platform::net {

// Not in the anonymous namespace: HttpClient::State, a member of a class with linkage, holds the connections.
namespace curlsharing {

// Connections, name lookups and TLS sessions shared by every transfer of one client.
class SharedConnections {
public:
    // The lock callbacks get this pointer as user data, which stays valid because the object
    // cannot be copied and lives in the client's State.
    SharedConnections() : share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~SharedConnections() { curl_share_cleanup(share_); }
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;

    CURLSH* handle() const { return share_; }

private:
    // libcurl calls these from whichever thread is running a transfer; the access kind is ignored,
    // so shared and exclusive requests take the same mutex.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedConnections*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        // One mutex per lock kind, so DNS, TLS-session and connection sharing do not block each
        // other; the modulo keeps any value inside the array.
        return mutexes_[static_cast<std::size_t>(data) % mutexes_.size()];
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace curlsharing

namespace {

using curlsharing::SharedConnections;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips the CR LF that ends every header line libcurl passes in, along with padding around names
// and values.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once for the process, before any handle is
    // created.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string describe(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::badURL: return "The address cannot be used";
        case HttpError::Kind::cannotConnect: return "Could not connect to the server";
        case HttpError::Kind::timedOut: return "The request timed out";
        case HttpError::Kind::stalled: return "The transfer stalled";
        case HttpError::Kind::connectionLost: return "The network connection was lost";
        case HttpError::Kind::tooManyRedirects: return "Too many redirects";
        case HttpError::Kind::transport: return "The network transfer failed";
    }
    return "The network transfer failed";
}

// Groups codes into the coarse kinds callers branch on; urlErrorCodeOf below is finer, so TLS
// failures stay transport here but become secureConnectionFailed there.
HttpError::Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpError::Kind::badURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        // Covers name lookup and proxy failures as well, since all of them mean no connection was
        // made.
        case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is libcurl's; the idle one is ours
            return HttpError::Kind::cannotConnect;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            return HttpError::Kind::connectionLost;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpError::Kind::tooManyRedirects;
        default:
            return HttpError::Kind::transport;
    }
}

long defaultURLErrorCode(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::badURL: return urlError::badURL;
        case HttpError::Kind::cannotConnect: return urlError::cannotConnectToHost;
        case HttpError::Kind::timedOut: return urlError::timedOut;
        case HttpError::Kind::stalled: return urlError::timedOut;
        case HttpError::Kind::connectionLost: return urlError::networkConnectionLost;
        case HttpError::Kind::tooManyRedirects: return urlError::httpTooManyRedirects;
        case HttpError::Kind::transport: return urlError::unknown;
    }
    return urlError::unknown;
}

long urlErrorCodeOf(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT: return urlError::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return urlError::unsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return urlError::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return urlError::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return urlError::timedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return urlError::secureConnectionFailed;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            return urlError::networkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return urlError::httpTooManyRedirects;
        default: return urlError::unknown;
    }
}

long milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    // Zero, a negative value or NaN gives 0, which libcurl treats as its default connect time-out.
    // Larger values are capped at 1e9 ms so the cast to long cannot overflow; for example, 2.5 s
    // gives 2500.
    return static_cast<long>(std::min(seconds * 1000.0, 1e9));
}

// Why our side ended a transfer early.
enum class Abort { none, cancelled, idle, stalled, handlerDeclined, callbackFailed };

// The state of one transfer, reached from libcurl's callbacks (all on the calling thread).
struct Transfer {
    // References to send's arguments, valid because a Transfer lives only inside that call.
    const HttpRequest& request;
    const BodyHandler& handler;
    Clock& clock;
    CURL* easy = nullptr;

    HttpResponse response;
    bool delivered = false;
    std::int64_t received = 0;
    Abort abort = Abort::none;
    std::exception_ptr callbackError;
    // Updated by every header or body callback; send's idle check measures from here.
    Clock::Instant lastActivity;

    Transfer(const HttpRequest& request, const BodyHandler& handler, Clock& clock)
        : request(request), handler(handler), clock(clock), lastActivity(clock.now()) {}

    void fillResponseInfo() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Zero means no response was received, so a status already parsed from a header line is
        // kept.
        if (status != 0) response.statusCode = static_cast<int>(status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.url = url;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
            response.expectedContentLength = length;
        }
    }

    // Calls onResponse once; false when the transfer must stop.
    bool deliver() {
        // A second call, made after the transfer has finished, reports only whether an earlier
        // call or callback stopped the transfer.
        if (delivered) return abort == Abort::none;
        delivered = true;
        fillResponseInfo();
        // Without an onResponse handler, delivery always succeeds and the body flows.
        if (!handler.onResponse) return true;
        try {
            if (!handler.onResponse(response)) {
                abort = Abort::handlerDeclined;
                return false;
            }
        } catch (...) {
            callbackError = std::current_exception();
            abort = Abort::callbackFailed;
            return false;
        }
        return true;
    }

    // Returning anything other than length makes libcurl fail the transfer, so every line is
    // reported as consumed.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        transfer.lastActivity = transfer.clock.now();
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response begins (a followed redirect or an interim answer): keep only the last one's.
            transfer.response.headers.clear();
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                int status = 0;
                const auto digits = line.substr(space + 1, 3);
                // Reads the three characters after the first space. For example, "HTTP/1.1 206
                // Partial Content" and "HTTP/2 206" both give 206, while unparsable digits give 0.
                std::from_chars(digits.data(), digits.data() + digits.size(), status);
                transfer.response.statusCode = status;
            }
            return length;
        }
        const auto colon = line.find(':');
        // Requires a non-empty name, so the blank line ending a header block and folded
        // continuation lines are dropped.
        if (colon != std::string_view::npos && colon > 0) {
            transfer.response.headers.push_back(
                {std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
        }
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        transfer.lastActivity = transfer.clock.now();
        // Returning 0 makes libcurl stop with a write error; send checks abort before that error,
        // so the caller sees the real reason.
        if (transfer.abort != Abort::none || !transfer.deliver()) return 0;
        try {
            if (transfer.handler.onData) {
                transfer.handler.onData({reinterpret_cast<const std::uint8_t*>(data), length});
            }
            // Counted only after onData succeeds, so the progress and stall counters never include
            // bytes the handler rejected.
            transfer.received += static_cast<std::int64_t>(length);
            if (transfer.handler.onProgress) {
                transfer.handler.onProgress(transfer.received, transfer.response.expectedContentLength);
            }
        } catch (...) {
            transfer.callbackError = std::current_exception();
            transfer.abort = Abort::callbackFailed;
            return 0;
        }
        return length;
    }
};

// Counts progress per stall window on the client's clock.
class StallCheck {
public:
    StallCheck(const StallWatchdog& watchdog, Clock::Instant start)
        : watchdog_(watchdog), windowStart_(start), counted_(0) {}

    // True when a window that has ended gained too little.
    bool stalled(Clock::Instant now, std::int64_t received) {
        // A window of zero or NaN length, or a minimum below 1, switches the check off.
        if (watchdog_.minBytes < 1 || !(watchdog_.windowSeconds > 0)) return false;
        const auto window = std::chrono::duration_cast<Clock::Instant::duration>(
            std::chrono::duration<double>(watchdog_.windowSeconds));
        // creditBytes moves every total by the same amount, so it only helps the first window,
        // whose baseline starts at 0. For example, with minBytes 1000 and credit 600, a first
        // window that receives 500 bytes passes.
        const std::int64_t total = received + watchdog_.creditBytes;
        // Walks every window that has ended since the last call. If a call arrives two windows
        // late, the second window sees no new bytes beyond the first and reports a stall.
        while (now - windowStart_ >= window) {
            if (total - counted_ < watchdog_.minBytes) return true;
            counted_ = total;
            windowStart_ += window;
        }
        return false;
    }

private:
    StallWatchdog watchdog_;
    Clock::Instant windowStart_;
    std::int64_t counted_;
};

struct CurlHandles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    // The easy handle is removed from the multi handle before either is cleaned up, and the header
    // list is freed last because the easy handle refers to it.
    ~CurlHandles() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }
};

bool isHttps(std::string_view url) {
    return url.size() >= 8 && equalsIgnoringCase(url.substr(0, 8), "https://");
}

}  // namespace

// Returns the first match, compared case-insensitively as HTTP header names are.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) return header.value;
    }
    return std::nullopt;
}

HttpRequest& HttpRequest::setHeader(std::string_view name, std::string value) {
    // Every existing header with that name, in any case, is removed first, so repeated calls leave
    // exactly one, placed last.
    std::erase_if(headers, [&](const HttpHeader& header) { return equalsIgnoringCase(header.name, name); });
    headers.push_back({std::string(name), std::move(value)});
    return *this;
}

HttpRequest& HttpRequest::setBearerToken(std::string_view token) {
    return setHeader("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::setRange(std::int64_t from, std::optional<std::int64_t> to) {
    // An open end gives "bytes=100-", and from 100 to 199 gives "bytes=100-199"; libcurl receives
    // it as an ordinary header.
    std::string value = "bytes=" + std::to_string(from) + "-";
    if (to) value += std::to_string(*to);
    return setHeader("Range", std::move(value));
}

HttpError::HttpError(Kind kind, std::string url, std::string detail)
    : HttpError(kind, std::move(url), std::move(detail), defaultURLErrorCode(kind)) {}

// The message is the kind's description, then the detail in parentheses if there is one, then ": "
// and the URL.
HttpError::HttpError(Kind kind, std::string url, std::string detail, long urlErrorCode)
    : LocalizedError(describe(kind) + (detail.empty() ? "" : " (" + detail + ")") + ": " + url),
      kind_(kind),
      url_(std::move(url)),
      urlErrorCode_(urlErrorCode) {}

struct HttpClient::State {
    Configuration configuration;
    SharedConnections connections;
};

HttpClient::HttpClient() : HttpClient(Configuration{}) {}

HttpClient::HttpClient(Configuration configuration) {
    initialiseCurlOnce();
    // A missing clock is replaced once here, so send can dereference configuration.clock without a
    // check.
    if (!configuration.clock) configuration.clock = Clock::system();
    state_ = std::make_shared<State>();
    state_->configuration = std::move(configuration);
}

const HttpClient& HttpClient::shared() {
    static const HttpClient client;
    return client;
}

HttpResponse HttpClient::send(const HttpRequest& request, const BodyHandler& handler, std::stop_token stop) const {
    // Checked before any handle exists, so a request already cancelled costs nothing.
    if (stop.stop_requested()) throw CancellationError();
    const Configuration& configuration = state_->configuration;
    Clock& clock = *configuration.clock;

    CurlHandles handles;
    if (!handles.easy || !handles.multi) throw HttpError(HttpError::Kind::transport, request.url, "no handle");
    CURL* easy = handles.easy;
    Transfer transfer(request, handler, clock);
    transfer.easy = easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, state_->connections.handle());
    // Signals are unsafe here because transfers can run on several threads at once.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Limits both the first request and every redirect target to HTTP and HTTPS.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connectTimeout));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Larger reads mean fewer system calls and callbacks per megabyte on fast links (model files are large).
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        // Thrown after the handles exist; CurlHandles' destructor releases them.
        throw HttpError(HttpError::Kind::badURL, request.url, "unsupported method " + request.method);
    }
    if (request.redirects == RedirectPolicy::follow) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        // A negative limit is clamped to 0, so a redirect then fails with CURLE_TOO_MANY_REDIRECTS
        // instead of being followed.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.maxRedirects, 0)));
    }
    if (configuration.proxies) {
        const auto& proxy = isHttps(request.url) ? configuration.proxies->https : configuration.proxies->http;
        // An empty proxy text turns proxies off, also those of the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    }
    for (const auto& header : request.headers) {
        // A header with an empty value becomes "Name;", libcurl's form for sending it with no
        // value; "Name:" alone would make libcurl remove it.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        handles.headers = curl_slist_append(handles.headers, line.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    std::array<char, CURL_ERROR_SIZE> errorText{};
    // libcurl writes its detailed message here, and send prefers it to the generic text for the
    // result code.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText.data());

    curl_multi_add_handle(handles.multi, easy);
    std::atomic<bool> cancelRequested = false;
    CURLM* multi = handles.multi;
    // Declared after the handles and the flag, so it is destroyed first and can never wake a multi
    // handle that has been cleaned up. If stop is already requested, the callback runs right away
    // and the loop leaves on its first check.
    std::stop_callback onStop(stop, [&] {
        cancelRequested = true;
        curl_multi_wakeup(multi);
    });

    std::optional<StallCheck> stall;
    if (request.stall) stall.emplace(*request.stall, clock.now());
    const auto idleLimit = std::chrono::duration_cast<Clock::Instant::duration>(
        std::chrono::duration<double>(request.idleTimeout));

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        // Runs the transfer as far as it can go without blocking, calling onHeader and onBody on
        // this thread.
        curl_multi_perform(multi, &running);
        int queued = 0;
        bool done = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        // A finished transfer is handled before a cancellation, so a stop that arrives after the
        // last byte does not discard the result.
        if (done) break;
        if (cancelRequested) {
            transfer.abort = Abort::cancelled;
            break;
        }
        const auto now = clock.now();
        // An idle time-out of zero or less turns the check off; otherwise the time since the last
        // callback is compared against it.
        if (request.idleTimeout > 0 && now - transfer.lastActivity >= idleLimit) {
            transfer.abort = Abort::idle;
            break;
        }
        if (stall && stall->stalled(now, transfer.received)) {
            transfer.abort = Abort::stalled;
            break;
        }
        // Waits for socket activity, a wakeup from the stop callback, or at most 100 ms, so the
        // idle and stall checks still run when the connection is silent.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }

    // Our own reason is checked before libcurl's result, because stopping from a callback also
    // surfaces as a write error there.
    switch (transfer.abort) {
        case Abort::cancelled: throw CancellationError();
        case Abort::idle: throw HttpError(HttpError::Kind::timedOut, request.url, "");
        case Abort::stalled:
            throw HttpError(HttpError::Kind::stalled, request.url,
                            "less than " + std::to_string(request.stall->minBytes) + " bytes in " +
                                std::to_string(static_cast<long long>(request.stall->windowSeconds)) + " s");
        case Abort::callbackFailed: std::rethrow_exception(transfer.callbackError);
        // A declined response is not an error: the caller gets the status and headers without the
        // body.
        case Abort::handlerDeclined: return transfer.response;
        case Abort::none: break;
    }
    if (result != CURLE_OK) {
        const std::string detail = errorText[0] ? errorText.data() : curl_easy_strerror(result);
        throw HttpError(kindOf(result), request.url, detail, urlErrorCodeOf(result));
    }
    // A transfer with no body, such as HEAD or an empty reply, never calls onBody, so onResponse
    // is called here. Only an exception from the handler is raised; a decline still returns the
    // response.
    if (!transfer.deliver()) {
        if (transfer.abort == Abort::callbackFailed) std::rethrow_exception(transfer.callbackError);
    }
    return transfer.response;
}

HttpClient::DataResult HttpClient::data(const HttpRequest& request, std::stop_token stop) const {
    DataResult result;
    BodyHandler handler;
    // Collects every chunk in order; a HEAD request leaves the body empty.
    handler.onData = [&](std::span<const std::uint8_t> bytes) {
        result.body.insert(result.body.end(), bytes.begin(), bytes.end());
    };
    result.response = send(request, handler, stop);
    return result;
}

}  // namespace platform::net
