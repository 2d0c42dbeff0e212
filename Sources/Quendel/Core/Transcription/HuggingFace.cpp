/*
 * Downloads a whole model repository from the hub into a local folder, all or nothing.
 * downloadSnapshot takes a per-destination lock and lists the repository's files through files().
 * It fetches each file with fetch() into one scratch file, moves it into a hidden staging folder,
 * and finally swaps that folder into the destination with replaceDestination. fetch retries
 * rate-limited, server and transport failures through RetryLoop, waiting on a clock that setClock
 * can replace. A Cleanup object removes the staging folder and scratch file on every exit, and the
 * lock keeps two downloads of one folder from sharing those paths.
 */
#include "Quendel/Core/Transcription/HuggingFace.hpp"

#include "Dorive/Shared/ModelRegistry.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/ResumableTransfer.hpp"
#include "Platform/Net/RetryLoop.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace quendel {

namespace fs = std::filesystem;
using platform::CancellationError;
using platform::files::FileError;

namespace {

// An attempt whose number exceeds this limit gives up at once, without another transfer.
constexpr int attemptLimit = 4;
// Waits grow linearly with the attempt number; the exact delay for each attempt comes from
// Backoff::delay.
const platform::net::Backoff retryBackoff{1.5, platform::net::Backoff::Growth::linear};

// A failed attempt that is tried again after the wait.
struct RetryableFetch {};

// Guards retryClock, which stays null until the first fetch or the first setClock call.
std::mutex clockLock;
std::shared_ptr<platform::Clock> retryClock;

// Installs the system clock lazily on first use. Handing out a shared_ptr lets a running fetch
// keep its clock alive even if setClock swaps it meanwhile.
std::shared_ptr<platform::Clock> currentClock() {
    std::lock_guard lock(clockLock);
    if (!retryClock) retryClock = platform::Clock::system();
    return retryClock;
}

// Turns a stop request into CancellationError, the exception downloadSnapshot documents for
// cancellation.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Checks one listing item: "type" and "path" must be strings, while "size" may be absent or null
// and is then left empty. Any other shape throws DecodingError.
HuggingFace::Entry decodeEntry(const nlohmann::json& item) {
    if (!item.is_object()) throw HuggingFace::DecodingError("an entry is not an object");
    const auto type = item.find("type");
    const auto path = item.find("path");
    if (type == item.end() || !type->is_string()) throw HuggingFace::DecodingError("an entry has no text \"type\"");
    if (path == item.end() || !path->is_string()) throw HuggingFace::DecodingError("an entry has no text \"path\"");
    HuggingFace::Entry entry{type->get<std::string>(), path->get<std::string>(), std::nullopt};
    if (const auto size = item.find("size"); size != item.end() && !size->is_null()) {
        if (!size->is_number_integer()) throw HuggingFace::DecodingError("\"size\" is not an integer");
        // Guard needed because get<std::int64_t> on an unsigned value above INT64_MAX would wrap
        // to a negative size.
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) {
            throw HuggingFace::DecodingError("\"size\" is out of range");
        }
        entry.size = size->get<std::int64_t>();
    }
    return entry;
}

// One download at a time per destination folder, across the process.
class DestinationLock {
public:
    // Blocks until no other holder has the same key, then claims it. The stop_token-aware wait
    // returns false on a stop request, which becomes CancellationError, so a cancelled waiter
    // never claims the key.
    DestinationLock(std::string key, const std::stop_token& stop) : key_(std::move(key)) {
        std::unique_lock lock(mutex());
        if (!released().wait(lock, stop, [&] { return !busy().contains(key_); })) throw CancellationError();
        busy().insert(key_);
    }
    // Releases the key under the mutex and only then wakes the waiters. notify_all is needed
    // because waiters for different keys share one condition variable.
    ~DestinationLock() {
        {
            std::lock_guard lock(mutex());
            busy().erase(key_);
        }
        released().notify_all();
    }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

private:
    // Function-local statics, so the shared state is built on first use whatever the order of
    // static initialization.
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    static std::condition_variable_any& released() {
        static std::condition_variable_any shared;
        return shared;
    }
    static std::set<std::string>& busy() {
        static std::set<std::string> shared;
        return shared;
    }
    std::string key_;
};

// Removes the staging folder and the fetch file however the download ends.
struct Cleanup {
    std::vector<fs::path> paths;
    // Errors are ignored so the destructor never throws; a path that was moved away earlier simply
    // has nothing left to remove.
    ~Cleanup() {
        for (const auto& path : paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// An existing folder is not an error; any other failure becomes a FileError naming the folder.
void createFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileError("create the folder", folder, error.message());
}

// The FileError names both ends of the move, the target in its detail.
void moveItem(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw FileError("move", from, error.message() + " (to " + to.string() + ")");
}

// Puts the complete staging folder in the destination's place. An existing destination is swapped out in
// one step (or set aside until the new copy is in), so a complete copy exists at every moment; the old copy
// ends in the staging folder's place, which the cleanup removes.
void replaceDestination(const fs::path& staging, const fs::path& destination) {
    std::error_code error;
    // symlink_status looks at the destination entry itself, so a link there counts as present even
    // if it dangles. When nothing is there, a plain rename is enough.
    if (!fs::exists(fs::symlink_status(destination, error))) {
        moveItem(staging, destination);
        return;
    }
    // RENAME_EXCHANGE swaps both paths in one step; afterwards the old copy sits at the staging
    // path, where Cleanup deletes it.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) return;
    // Only the errors that mean the exchange is unsupported fall through to the two-step move; any
    // other failure is reported.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        throw FileError("move", staging, std::strerror(errno) + (" (to " + destination.string() + ")"));
    }
    // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
    const fs::path previous =
        destination.parent_path() / std::string(".").append(destination.filename().string()).append(".previous");
    // A leftover ".<name>.previous" from an interrupted run is cleared first, so the move below
    // has a free place to land.
    fs::remove_all(previous, error);
    moveItem(destination, previous);
    try {
        moveItem(staging, destination);
    } catch (...) {
        // The old copy is put back before the error propagates, so a failed move never leaves the
        // destination empty.
        fs::rename(previous, destination, error);
        throw;
    }
    // Moves the old copy to the staging path so Cleanup removes it along with everything else.
    moveItem(previous, staging);
}

}  // namespace

std::string HuggingFace::Failure::localizedDescription() const {
    switch (kind_) {
        // The payload is the repository id for listingFailed and empty, and the file's path for
        // fileFailed.
        case Kind::listingFailed: return L(Phrase::errorHubListing, payload_);
        case Kind::empty: return L(Phrase::errorHubEmpty, payload_);
        case Kind::fileFailed: return L(Phrase::errorHubFile, payload_);
    }
    return {};
}

HuggingFace::DecodingError::DecodingError(const std::string& detail)
    : LocalizedError("The model list cannot be read: " + detail) {}

std::string HuggingFace::baseAddress() {
    // The speech SDK's registry variables, so that one setting moves the downloads of both clients.
    std::string base = dorive::ModelRegistry::hubEndpoint().resolve();
    // The trailing slash lets callers append "api/..." or a repository id directly.
    if (!base.ends_with('/')) base += '/';
    return base;
}

void HuggingFace::setClock(std::shared_ptr<platform::Clock> clock) {
    std::lock_guard lock(clockLock);
    retryClock = std::move(clock);
}

std::vector<HuggingFace::Entry> HuggingFace::files(const std::string& repo, std::stop_token stop) {
    // Lists the main branch recursively: base B and repository owner/name give B +
    // "api/models/owner/name/tree/main?recursive=true".
    const std::string url = baseAddress() + "api/models/" + repo + "/tree/main?recursive=true";
    platform::net::HttpClient::DataResult result;
    try {
        result = platform::net::HttpClient::shared().data(platform::net::HttpRequest(url), stop);
    } catch (const platform::net::HttpError& error) {
        // Only a malformed address becomes listingFailed; other HTTP errors propagate unchanged,
        // for hubFailurePhrase to classify.
        if (error.kind() == platform::net::HttpError::Kind::badURL) throw Failure::listingFailed(repo);
        throw;
    }
    // Any status other than 200 counts as a failed listing.
    if (result.response.statusCode != 200) throw Failure::listingFailed(repo);

    // Parsing with exceptions turned off yields a discarded value for malformed JSON, which
    // becomes a DecodingError.
    const auto listing = nlohmann::json::parse(result.body.begin(), result.body.end(), nullptr, false);
    if (listing.is_discarded()) throw DecodingError("the body is not JSON");
    if (!listing.is_array()) throw DecodingError("the body is not a list");
    std::vector<Entry> entries;
    for (const auto& item : listing) {
        Entry entry = decodeEntry(item);
        // Folders and any other non-file entries are dropped from the result.
        if (entry.type != "file") continue;
        // A path that isContainedRelativePath rejects aborts the whole listing instead of being
        // skipped, because every path is later joined onto the staging folder.
        if (!platform::files::isContainedRelativePath(entry.path)) {
            Log::logger().error("Hugging Face: путь за пределами папки модели в списке " + repo + ": " + entry.path);
            throw Failure::listingFailed(repo);
        }
        entries.push_back(std::move(entry));
    }
    // A repository without files is an error, so an empty folder is never installed as a model.
    if (entries.empty()) throw Failure::empty(repo);
    return entries;
}

void HuggingFace::fetch(const std::string& url, const std::string& path, const fs::path& temporary,
                        std::stop_token stop) {
    // Read once, so every wait within one fetch uses the same clock.
    const auto clock = currentClock();
    int lastStatus = 0;
    // Builds the error rather than throwing it, and logs the last HTTP status, which is 0 when the
    // last attempt failed in transport.
    const auto giveUp = [&] {
        Log::logger().error("Hugging Face не отдал " + path + ", последний ответ " + std::to_string(lastStatus));
        return Failure::fileFailed(path);
    };
    // The wait follows every retryable failure, the last one included, before the failure is reported.
    const std::function<bool(int)> attempt = [&](int number) {
        // Tested before cancellation, so once attempts run out the call reports failure instead of
        // transferring again.
        if (number > attemptLimit) throw giveUp();
        checkCancellation(stop);
        try {
            // A thrown transport error leaves the temporary file in place; a non-200 reply removes
            // it below, so an error response's bytes are not kept.
            const auto result = platform::net::ResumableTransfer::run(platform::net::HttpClient::shared(),
                                                                      platform::net::HttpRequest(url), temporary, {}, stop);
            lastStatus = result.response.statusCode;
        } catch (const CancellationError&) {
            // Rethrown as itself ahead of the catch-all, so a cancellation is never turned into a
            // retry.
            throw CancellationError();
        } catch (const std::exception&) {
            lastStatus = 0;  // any other failure counts as a transport failure
            throw RetryableFetch();
        }
        if (lastStatus == 200) return true;
        std::error_code ignored;
        fs::remove(temporary, ignored);
        // 429 and 5xx replies are retried; any other status, such as 404, gives up at once.
        if (lastStatus == 429 || lastStatus >= 500) throw RetryableFetch();
        throw giveUp();
    };
    // The decider gives a delay only for RetryableFetch; giveUp's Failure, CancellationError and
    // anything else get no delay.
    platform::net::RetryLoop::run<bool>(
        attempt,
        [](const std::exception_ptr& failure, int number) -> std::optional<double> {
            try {
                std::rethrow_exception(failure);
            } catch (const RetryableFetch&) {
                return retryBackoff.delay(number);
            } catch (...) {
                return std::nullopt;
            }
        },
        *clock, stop);
}

void HuggingFace::downloadSnapshot(const std::string& repo, const fs::path& into, const Progress& progress,
                                   std::stop_token stop, const std::function<bool()>& alreadyComplete) {
    // Normalizing gives one lock key for "a/b", "a/./b" and "a/b/". For "a/b/" the filename is
    // empty, so the parent "a/b" is used.
    fs::path destination = fs::absolute(into).lexically_normal();
    if (!destination.has_filename()) destination = destination.parent_path();
    const auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };

    // Held for the rest of the function, the completeness check included, so a download that
    // waited on a concurrent one can see its finished result through alreadyComplete.
    const DestinationLock exclusive(destination.string(), stop);
    if (alreadyComplete && alreadyComplete()) {
        report(1.0);
        return;
    }

    const auto entries = files(repo, stop);
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        // Missing or negative sizes count as 0; addExactly returns nothing on overflow.
        const auto sum = platform::addExactly<std::int64_t>(total, std::max<std::int64_t>(entry.size.value_or(0), 0));
        if (!sum) throw DecodingError("the file sizes add up to more than can be counted");
        total = *sum;
    }
    // Kept at least 1 so the progress fraction never divides by zero when no sizes are known.
    total = std::max<std::int64_t>(total, 1);

    const std::string name = destination.filename().string();
    // For destination /x/model the staging folder is /x/.model.partial and the scratch file
    // /x/.model.partial-file.
    const fs::path staging = destination.parent_path() / ("." + name + ".partial");
    const fs::path fetched = destination.parent_path() / ("." + name + ".partial-file");
    std::error_code ignored;
    // A staging folder left by an interrupted run is wiped, so stale files never reach the new
    // copy.
    fs::remove_all(staging, ignored);
    createFolders(staging);
    // From here on every exit, normal, thrown or cancelled, removes both paths.
    const Cleanup cleanup{{staging, fetched}};

    const std::string base = baseAddress();
    std::int64_t done = 0;
    for (const auto& entry : entries) {
        checkCancellation(stop);
        const fs::path target = staging / fs::path(entry.path);
        createFolders(target.parent_path());
        // Each file lands first at the single scratch path and only then moves into staging, so a
        // half-transferred file never sits at its final path.
        fetch(base + repo + "/resolve/main/" + platform::text::percentEncodePath(entry.path), entry.path, fetched,
              stop);
        // Clears whatever is already at the target, a folder of the same name included, so the
        // rename can land.
        fs::remove_all(target, ignored);
        moveItem(fetched, target);
        done += std::max<std::int64_t>(entry.size.value_or(0), 0);
        // With sizes 300 and 100, progress goes 0.75 then 1.0; files without a size add nothing,
        // and min keeps the fraction at most 1.
        report(std::min(static_cast<double>(done) / static_cast<double>(total), 1.0));
    }

    // The last cancellation point; past it the destination is replaced without further checks.
    checkCancellation(stop);
    createFolders(destination.parent_path());
    // Afterwards any old copy sits at the staging path and Cleanup removes it.
    replaceDestination(staging, destination);
    report(1.0);
}

}  // namespace quendel
