/*
 * Implements the network side of the hub client. It builds requests with the token and timeouts,
 * maps HTTP statuses to HubClientError, and follows HEAD redirects by hand on the same origin. It
 * lists a repository's files through the hub API and reads one file's metadata from HEAD headers.
 * The constructor resolves the token, endpoint and download folder, and it must run before any
 * request because it also installs the shared HTTP client and clock. Network state is written by a
 * path-monitor callback and read by offline checks, with one mutex guarding it.
 */
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/TokenLookup.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <set>

namespace dadodizuroz {

namespace fs = std::filesystem;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::HttpResponse;
using Hub::HubClientError;

// The fallback that hubEndpoint() resolves to when neither an explicit endpoint nor HF_ENDPOINT is
// given.
const std::string HubApi::publicHubEndpoint = "https://huggingface.co";

namespace {

// In seconds. It is used as both the idle and the connect timeout of every request built here,
// including the redirect follow-ups in httpHead.
constexpr double requestTimeout = 60;

// An unset variable gives nothing, while a set but empty one gives an empty string. The CI checks
// compare the result to exactly "1".
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// A path from the environment: "~" is the home folder, a relative path is taken from the current folder.
fs::path expandedPath(const std::string& text) { return fs::path(resolveAbsolutePath(text)); }

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// "scheme://host[:port]" of an absolute http(s) URL, or nothing.
std::optional<std::string> originOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    const auto end = url.find_first_of("/?#", scheme + 3);
    const auto origin = url.substr(0, end);
    if (origin.size() <= scheme + 3) return std::nullopt;
    return std::string(origin);
}

// The URL's last path component, percent-decoded.
std::string lastPathComponent(std::string_view url) {
    auto path = url;
    if (const auto origin = originOf(url)) path.remove_prefix(origin->size());
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return platform::text::percentDecode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// lastSuccess lets GET accept only 2xx (299) while HEAD also accepts 3xx (399), where a redirect
// is itself the answer. A 404 names the file taken from the URL. Any other status, including a 1xx
// or a 3xx on GET, becomes httpStatusCode.
void judge(const HttpResponse& response, const std::string& url, int lastSuccess) {
    const int status = response.statusCode;
    if (status >= 200 && status <= lastSuccess) return;
    if (status == 401 || status == 403) throw HubClientError::authorizationRequired();
    if (status == 404) throw HubClientError::fileNotFound(lastPathComponent(url));
    throw HubClientError::httpStatusCode(status);
}

// The Authorization header is added only when bearerAuthorization yields a value for the token.
HttpRequest hubRequest(const std::string& url, const std::optional<std::string>& token) {
    HttpRequest request(url);
    request.idleTimeout = requestTimeout;
    request.connectTimeout = requestTimeout;
    if (const auto authorization = bearerAuthorization(token)) request.setHeader("Authorization", *authorization);
    return request;
}

// A relative redirect target "/path[?query][#fragment]" as path and query, or nothing when the redirect is
// not one to follow (absolute, host-relative, not a path, not a URL).
std::optional<std::string> relativeTarget(const std::string& location) {
    if (location.empty() || location.front() != '/' || location.starts_with("//")) return std::nullopt;
    for (unsigned char c : location) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    return location.substr(0, location.find('#'));
}

// Accepts an optional sign and then decimal digits only, so surrounding spaces or an empty header
// give nothing. The magnitude is parsed unsigned and the sign applied afterwards, which lets
// "-9223372036854775808" map to INT64_MIN while "9223372036854775808" is refused.
std::optional<std::int64_t> parseSize(const std::string& text) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // |INT64_MIN|
    if (negative) {
        if (magnitude > limit) return std::nullopt;
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude >= limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// The final return covers a value outside the three enumerators.
std::string HubApi::rawValue(RepoType type) {
    switch (type) {
        case RepoType::models: return "models";
        case RepoType::datasets: return "datasets";
        case RepoType::spaces: return "spaces";
    }
    return "models";
}

// An exact, case-sensitive inverse of rawValue, so "Models" gives nothing.
std::optional<HubApi::RepoType> HubApi::repoTypeFromRawValue(std::string_view text) {
    if (text == "models") return RepoType::models;
    if (text == "datasets") return RepoType::datasets;
    if (text == "spaces") return RepoType::spaces;
    return std::nullopt;
}

void to_json(nlohmann::json& json, const HubApi::Repo& repo) {
    json = nlohmann::json{{"id", repo.id}, {"type", HubApi::rawValue(repo.type)}};
}

// The type is validated before anything is assigned, so on an unknown type or a missing "id" the
// repo is left unchanged. Missing keys throw from json.at.
void from_json(const nlohmann::json& json, HubApi::Repo& repo) {
    const auto type = HubApi::repoTypeFromRawValue(json.at("type").get<std::string>());
    if (!type) throw platform::InvalidValueError("Unknown repository type: " + json.at("type").get<std::string>());
    repo.id = json.at("id").get<std::string>();
    repo.type = *type;
}

namespace {
// Only the description gets the prefix. The constructor keeps the bare message for message(), so
// offlineModeError("x") reads "Offline mode error: x" but message() returns "x".
std::string environmentErrorPrefix(HubApi::EnvironmentError::Kind kind) {
    switch (kind) {
        case HubApi::EnvironmentError::Kind::invalidMetadataError: return "Invalid metadata: ";
        case HubApi::EnvironmentError::Kind::offlineModeError: return "Offline mode error: ";
        case HubApi::EnvironmentError::Kind::fileIntegrityError: return "File integrity check failed: ";
        case HubApi::EnvironmentError::Kind::fileWriteError: return "Failed to write file: ";
    }
    return "";
}
}  // namespace

HubApi::EnvironmentError::EnvironmentError(Kind kind, std::string message)
    : LocalizedError(environmentErrorPrefix(kind) + message), kind_(kind), text_(std::move(message)) {}

// One process-wide logger, created on first use; a function-local static is initialised once even
// under concurrent calls.
const platform::Logger& HubApi::logger() {
    static const platform::Logger instance("", "");
    return instance;
}

// Sources are listed in this order: the two variables, then HF_TOKEN_PATH as the token file
// itself, then "token" inside HF_HOME, then the two fixed files under the home folder. For
// example, HF_HOME="~/hf" names "<home>/hf/token". An unset variable passes nothing for its file.
std::optional<std::string> HubApi::hfTokenFromEnv() {
    const auto fileNamedBy = [](const char* variable, const char* inFolder) -> std::optional<fs::path> {
        const auto value = environment(variable);
        if (!value) return std::nullopt;
        const fs::path named = expandedPath(*value);
        return *inFolder ? named / inFolder : named;
    };
    const fs::path home = platform::files::homeDirectory();
    return platform::net::TokenLookup()
        .variable("HF_TOKEN")
        .variable("HUGGING_FACE_HUB_TOKEN")
        .file(fileNamedBy("HF_TOKEN_PATH", ""))
        .file(fileNamedBy("HF_HOME", "token"))
        .file(home / ".cache" / "huggingface" / "token")
        .file(home / ".huggingface" / "token")
        .find(false);
}

// Built once, on first use.
const platform::net::HubEndpoint& HubApi::hubEndpoint() {
    static const platform::net::HubEndpoint endpoint{{"HF_ENDPOINT"}, true, publicHubEndpoint};
    return endpoint;
}

// An explicit token, even an empty one, is used as given; only a missing one triggers the
// environment and file lookup.
HubApi::HubApi(std::optional<fs::path> downloadBase, std::optional<std::string> hfToken,
               std::optional<std::string> endpoint, bool useBackgroundSession, std::optional<bool> useOfflineMode)
    : networkMonitor(std::make_shared<NetworkMonitor>()) {
    // The client's own monitor, which copies of this client share.
    networkMonitor->startMonitoring();
    this->hfToken = hfToken ? hfToken : hfTokenFromEnv();
    // The token diagnostic is printed only when CI_DISABLE_NETWORK_MONITOR is exactly "1".
    if (environment("CI_DISABLE_NETWORK_MONITOR") == std::optional<std::string>("1")) {
        std::printf("%s\n", this->hfToken ? "\u2705 got token" : "\U0001F534 NO TOKEN **");
        std::fflush(stdout);
    }
    this->downloadBase = downloadBase ? *downloadBase : platform::files::documentsDirectory() / "huggingface";
    this->endpoint = hubEndpoint().resolve(endpoint);
    this->useBackgroundSession = useBackgroundSession;
    this->useOfflineMode = useOfflineMode;
    // Points at the process-wide client with a deleter that does nothing, so releasing this
    // pointer never destroys the shared client. Tests may assign another client.
    http = std::shared_ptr<const platform::net::HttpClient>(&platform::net::HttpClient::shared(),
                                                            [](const platform::net::HttpClient*) {});
    clock = platform::Clock::system();
    // Offline decisions in snapshot read this shared monitor rather than networkMonitor, so it has
    // to run as well.
    NetworkMonitor::shared().startMonitoring();
}

// Only HttpError from the transport is turned into downloadError; any other exception from data()
// passes through unchanged. A non-2xx answer is judged against the requested URL.
HubApi::GetResult HubApi::httpGet(const std::string& url, std::stop_token stop) const {
    HttpRequest request = hubRequest(url, hfToken);
    platform::net::HttpClient::DataResult result;
    try {
        result = http->data(request, stop);
    } catch (const HttpError& error) {
        throw HubClientError::downloadError(error.localizedDescription());
    }
    judge(result.response, url, 299);
    return {std::move(result.body), std::move(result.response)};
}

// Redirects are turned off so the 3xx and its Location reach this code. Asking for identity
// encoding keeps Content-Length as the size of the file itself, which getFileMetadata falls back
// on.
HttpResponse HubApi::httpHead(const std::string& url, std::stop_token stop) const {
    HttpRequest request = hubRequest(url, hfToken);
    request.method = "HEAD";
    request.setHeader("Accept-Encoding", "identity");
    request.redirects = platform::net::RedirectPolicy::none;
    // Copied before sending, so every follow-up carries the same Authorization and
    // Accept-Encoding.
    const auto initialHeaders = request.headers;
    HttpResponse response = http->send(request, {}, stop);

    // A relative redirect is followed on the same origin with the first request's headers (its body is
    // never read); an absolute one is answered by the redirect itself.
    int followed = 0;
    // The origin of the original URL. A URL without one never has its redirects followed.
    const auto origin = originOf(url);
    while (response.statusCode >= 300 && response.statusCode <= 399 && origin) {
        const auto location = response.header("Location");
        if (!location) break;
        const auto target = relativeTarget(*location);
        if (!target) break;
        // With maxRedirects at 5, for example, the sixth relative redirect throws instead of being
        // followed.
        if (++followed > request.maxRedirects) {
            throw HttpError(HttpError::Kind::tooManyRedirects, url, std::to_string(request.maxRedirects) + " redirects");
        }
        HttpRequest next(*origin + *target);
        next.idleTimeout = requestTimeout;
        next.connectTimeout = requestTimeout;
        next.redirects = platform::net::RedirectPolicy::none;
        next.headers = initialHeaders;
        next.setHeader("Location", next.url);
        platform::net::BodyHandler headersOnly;
        headersOnly.onResponse = [](const HttpResponse&) { return false; };
        response = http->send(next, headersOnly, stop);
        // Filled in when the client leaves it empty, so getFileMetadata reports the last followed
        // URL as the location.
        if (response.url.empty()) response.url = next.url;
    }
    // Judged against the original URL, so a 404 names the requested file rather than a redirect
    // target.
    judge(response, url, 399);
    return response;
}

std::vector<std::string> HubApi::getFilenames(const Repo& from, const std::string& revision,
                                              const std::vector<std::string>& matching, std::stop_token stop) const {
    if (!originOf(endpoint) || !(endpoint.starts_with("http://") || endpoint.starts_with("https://"))) {
        throw HubClientError::downloadError("The hub endpoint is not a valid URL: " + endpoint);
    }
    // Forms "<endpoint>/api/<type>/<id>/revision/<revision>", encoding the id as a path and the
    // revision as one component.
    const std::string url = withoutTrailingSlash(endpoint) + "/api/" + rawValue(from.type) + "/" +
                            platform::text::percentEncodePath(from.id) + "/revision/" +
                            platform::text::percentEncode(revision);
    const auto result = httpGet(url, stop);

    std::vector<std::string> names;
    try {
        // A body that is not JSON, a missing "siblings" or "rfilename", or a non-string name all
        // raise json exceptions, and each becomes parseError.
        const auto json = nlohmann::json::parse(result.body.begin(), result.body.end());
        for (const auto& sibling : json.at("siblings")) names.push_back(sibling.at("rfilename").get<std::string>());
    } catch (const nlohmann::json::exception& error) {
        throw HubClientError::parseError(std::string("Unreadable repository listing: ") + error.what());
    }
    // Without patterns the names come back in the server's order, exactly as listed. With
    // patterns, the union goes through a std::set, so the result is sorted and a name hit by two
    // patterns appears once.
    if (matching.empty()) return names;
    std::set<std::string> selected;
    for (const auto& pattern : matching) {
        for (auto& name : dadodizuroz::matching(names, pattern)) selected.insert(std::move(name));
    }
    return {selected.begin(), selected.end()};
}

// Only a 302 takes its Location header as the file's location; otherwise the URL httpHead ended on
// is used. A missing or empty value falls back to the requested URL.
HubApi::FileMetadata HubApi::getFileMetadata(const std::string& url, std::stop_token stop) const {
    const HttpResponse response = httpHead(url, stop);
    FileMetadata metadata;
    std::optional<std::string> location;
    if (response.statusCode == 302) {
        location = response.header("Location");
    } else if (!response.url.empty()) {
        location = response.url;
    }
    metadata.location = location && !location->empty() ? *location : url;
    metadata.commitHash = response.header("X-Repo-Commit");
    // The linked etag and size headers take precedence over Etag and Content-Length. A size that
    // parseSize refuses becomes nothing.
    auto etag = response.header("X-Linked-Etag");
    if (!etag) etag = response.header("Etag");
    metadata.etag = normalizeEtag(etag);
    auto size = response.header("X-Linked-Size");
    if (!size) size = response.header("Content-Length");
    metadata.size = parseSize(size.value_or(""));
    return metadata;
}

// Drops a weak "W/" marker and every surrounding quote, so W/"abc" gives abc. A missing header
// stays nothing rather than becoming empty.
std::optional<std::string> HubApi::normalizeEtag(const std::optional<std::string>& etag) {
    if (!etag) return std::nullopt;
    std::string_view text(*etag);
    if (text.starts_with("W/")) text.remove_prefix(2);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// Compiles the pattern on every call and returns Regex::contains, so a pattern must carry its own
// ^ and $ anchors, as sha256Pattern and commitHashPattern do. A RegexError gives false.
bool HubApi::matches(const std::string& text, const std::string& pattern) {
    try {
        return platform::text::Regex(pattern).contains(text);
    } catch (const platform::text::RegexError&) {
        return false;
    }
}

// The id's slash makes a nested folder: base "/d/huggingface" with models "o/m" gives
// "/d/huggingface/models/o/m".
fs::path HubApi::repositoryFolder(const Repo& repo) const { return downloadBase / rawValue(repo.type) / repo.id; }

// A hidden folder inside the repository folder. The snapshot file walk skips hidden entries, so
// metadata files are never counted as repository files.
fs::path HubApi::metadataFolder(const Repo& repo) const {
    return repositoryFolder(repo) / ".cache" / "huggingface" / "download";
}

// ---- network state ----

void HubApi::NetworkStateActor::update(bool isConnected, bool isExpensive, bool isConstrained) {
    // The getters take the same mutex, so each read sees a whole update of its field.
    std::lock_guard lock(mutex_);
    isConnected_ = isConnected;
    isExpensive_ = isExpensive;
    isConstrained_ = isConstrained;
}

bool HubApi::NetworkStateActor::shouldUseOfflineMode() const {
    if (environment("CI_DISABLE_NETWORK_MONITOR") == std::optional<std::string>("1")) return false;
    return !isConnected();
}

bool HubApi::NetworkStateActor::isConnected() const {
    std::lock_guard lock(mutex_);
    return isConnected_;
}
bool HubApi::NetworkStateActor::isExpensive() const {
    std::lock_guard lock(mutex_);
    return isExpensive_;
}
bool HubApi::NetworkStateActor::isConstrained() const {
    std::lock_guard lock(mutex_);
    return isConstrained_;
}

// A null path monitor selects the system one; tests pass their own.
HubApi::NetworkMonitor::NetworkMonitor(std::shared_ptr<platform::net::NetworkPathMonitor> pathMonitor)
    : monitor_(pathMonitor ? std::move(pathMonitor) : std::make_shared<platform::net::SystemNetworkPathMonitor>()),
      state_(std::make_shared<NetworkStateActor>()) {}

// Cancels under the mutex so it cannot interleave with replacePathMonitor swapping monitor_.
HubApi::NetworkMonitor::~NetworkMonitor() {
    std::lock_guard lock(mutex_);
    monitor_->cancel();
}

HubApi::NetworkMonitor& HubApi::NetworkMonitor::shared() {
    // Because the instance is never deleted, its destructor never runs and the path monitor is not
    // cancelled at exit.
    static NetworkMonitor* instance = new NetworkMonitor();  // never released
    return *instance;
}

void HubApi::NetworkMonitor::startMonitoring() {
    std::lock_guard lock(mutex_);
    // Updates are applied in the order the monitor delivers them, so a later path always wins.
    std::weak_ptr<NetworkStateActor> weakState = state_;
    // The handler holds only a weak_ptr, so an update arriving after the state is gone is dropped
    // instead of touching freed memory.
    monitor_->start([weakState](const platform::net::NetworkPath& path) {
        if (auto state = weakState.lock()) state->update(path.satisfied, path.isExpensive, path.isConstrained);
    });
}

void HubApi::NetworkMonitor::replacePathMonitor(std::shared_ptr<platform::net::NetworkPathMonitor> pathMonitor) {
    {
        // The old monitor is cancelled before the swap so it stops delivering. The state is reset
        // to the fresh defaults: connected, not expensive, not constrained.
        std::lock_guard lock(mutex_);
        monitor_->cancel();
        monitor_ = std::move(pathMonitor);
        state_->update(true, false, false);
    }
    // Called after the inner lock is released, because startMonitoring takes the same
    // non-recursive mutex and would otherwise deadlock.
    startMonitoring();
}

}  // namespace dadodizuroz
