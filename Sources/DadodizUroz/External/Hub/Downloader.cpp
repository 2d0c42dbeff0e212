/*
 * Runs one file download on a background task that shares a mutex-guarded State with the
 * Downloader. download() records the expected size, cancels and waits for any earlier task,
 * subscribes a channel and then starts setUpDownload, which picks the resume offset, runs httpGet
 * and moves the finished file into place. httpGet wraps ResumableTransfer in a RetryLoop.
 * Progress, completion and failure reach every subscriber through the State's broadcaster. Each
 * exception raised in the task ends as one failed state, never as an escaped throw.
 */
#include "DadodizUroz/External/Hub/Downloader.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/ResumableTransfer.hpp"
#include "Platform/Net/RetryLoop.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace dadodizuroz {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

// Carriage returns and line feeds are dropped, so "abc\r\n" gives "Bearer abc", and a token made
// only of line breaks gives nothing.
std::optional<std::string> bearerAuthorization(const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    std::string clean;
    for (char c : *token) {
        if (c != '\r' && c != '\n') clean += c;
    }
    if (clean.empty()) return std::nullopt;
    return "Bearer " + clean;
}

void moveDownloadedFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link at the destination also counts
    // as existing and is removed.
    if (fs::exists(fs::symlink_status(to, error))) {
        fs::remove(to, error);
        if (error) throw platform::files::FileError("remove", to, error.message());
    }
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), error);
        if (error) throw platform::files::FileError("create folder", to.parent_path(), error.message());
    }
    fs::rename(from, to, error);
    if (error) throw platform::files::FileError("move", from, error.message());
}

namespace {

// The return after the switch covers enum values outside the three named kinds.
std::string describe(Downloader::DownloadError::Kind kind) {
    switch (kind) {
        case Downloader::DownloadError::Kind::invalidDownloadLocation: return "The download location is not valid.";
        case Downloader::DownloadError::Kind::unexpectedError: return "The download ended unexpectedly.";
        case Downloader::DownloadError::Kind::tempFileNotFound: return "The partial download file was not found.";
    }
    return "The download failed.";
}

Downloader::DownloadError unexpected() { return Downloader::DownloadError(Downloader::DownloadError::Kind::unexpectedError); }

}  // namespace

Downloader::DownloadError::DownloadError(Kind kind) : LocalizedError(describe(kind)), kind_(kind) {}

// The task's lambda holds its own shared_ptr to this State, so the State outlives a Downloader
// destroyed while a transfer still runs.
struct Downloader::State {
    fs::path destination;
    fs::path incompleteDestination;
    bool inBackground = false;
    std::int64_t chunkSize = chunkBytes;
    std::shared_ptr<const HttpClient> http;
    std::shared_ptr<platform::Clock> clock;
    // A subscriber arriving before any broadcast first receives notStarted.
    Broadcaster<DownloadState> broadcaster{[] { return std::optional<DownloadState>(DownloadState::notStarted()); }};

    // Guards expectedSize, downloadedSize and task, which both the caller's thread and the
    // transfer task read and write.
    std::mutex mutex;
    std::optional<std::int64_t> expectedSize;
    std::int64_t downloadedSize = 0;
    platform::Task task;

    struct Request {
        std::string url;
        std::optional<std::string> authorization;
        double timeout = 10;
        int numRetries = 5;
    };

    std::optional<std::int64_t> expected() {
        std::lock_guard lock(mutex);
        return expectedSize;
    }
    std::int64_t downloaded() {
        std::lock_guard lock(mutex);
        return downloadedSize;
    }
    void setDownloaded(std::int64_t value) {
        std::lock_guard lock(mutex);
        downloadedSize = value;
    }

    // Example: with an expected size of 100 and a 40-byte partial file, the transfer resumes at 40
    // and first reports 0.4. A 100-byte partial file is emptied and starts again at 0.
    void setUpDownload(const Request& request, std::stop_token stop) {
        try {
            // The caller prepares the partial file; a missing one means the cache is not where it should be.
            std::error_code error;
            if (!fs::is_regular_file(incompleteDestination, error)) {
                throw platform::files::FileError("open", incompleteDestination, std::strerror(ENOENT));
            }
            std::int64_t resumeSize = incompleteFileSize(incompleteDestination);
            const auto expectedNow = expected();
            // A partial file that already holds the announced size cannot be resumed (the range would be
            // refused at every attempt); it is fetched again from the start.
            if (resumeSize > 0 && expectedNow && resumeSize >= *expectedNow) {
                truncatePartial();
                resumeSize = 0;
            }
            setDownloaded(resumeSize);
            if (resumeSize > 0 && expectedNow && *expectedNow > 0) {
                broadcaster.broadcast(DownloadState::downloading(static_cast<double>(resumeSize) / static_cast<double>(*expectedNow), std::nullopt));
            } else {
                broadcaster.broadcast(DownloadState::downloading(0, std::nullopt));
            }
            httpGet(request, stop);
            // A stop that lands after the transfer returned still leaves the partial file unmoved
            // and reports a CancellationError.
            if (stop.stop_requested()) throw platform::CancellationError();
            moveDownloadedFile(incompleteDestination, destination);
            broadcaster.broadcast(DownloadState::completed(destination));
        } catch (...) {
            broadcaster.broadcast(DownloadState::failed(std::current_exception()));
        }
    }

    void truncatePartial() {
        std::error_code error;
        fs::resize_file(incompleteDestination, 0, error);
        if (error) throw platform::files::FileError("truncate", incompleteDestination, error.message());
    }

    // Transfers the rest of the file into the partial file. A body that broke off is tried again after a
    // second, up to numRetries times in a row (every written chunk restores five); a request that got no
    // answer at all is not retried.
    void httpGet(const Request& request, std::stop_token stop) {
        using platform::net::ResumableTransfer;
        // These three locals outlive single attempts. The retry policy reads retries and
        // responseArrived, and a 416 restart happens at most once per httpGet.
        int retries = request.numRetries;
        bool restartedFromZero = false;
        bool responseArrived = false;

        const std::function<bool(int)> attempt = [&](int) {
            // The loop repeats only after the 416 restart below. Every other outcome returns or
            // throws to the RetryLoop.
            for (;;) {
                HttpRequest get(request.url);
                get.idleTimeout = request.timeout;
                get.connectTimeout = request.timeout;
                if (request.authorization) get.setHeader("Authorization", *request.authorization);
                // The offset is read again on each attempt, so a retry resumes after the last
                // bytes that progress recorded.
                const std::int64_t rangeStart = downloaded();
                responseArrived = false;
                auto lastReport = clock->now();
                std::int64_t sizeAtLastReport = rangeStart;

                ResumableTransfer::Options options;
                options.resumeOffset = rangeStart;
                // Whole chunks only, so that a resumed range always starts at a chunk boundary.
                options.chunkBytes = chunkBytes;
                options.onResponse = [&](const HttpResponse& response, ResumableTransfer::Fit fit) {
                    responseArrived = true;
                    // Only bytes that continue the partial file may be appended.
                    if (response.statusCode == 206 && fit != ResumableTransfer::Fit::continues &&
                        (rangeStart > 0 || fit == ResumableTransfer::Fit::mismatch)) {
                        throw unexpected();
                    }
                };
                // Any status other than 206, such as 200, means the body starts at byte 0, so the
                // counted size resets.
                options.onOpened = [&](const HttpResponse& response) {
                    if (response.statusCode == 206) return;
                    // The whole file came instead of the rest: it replaces what the partial file held.
                    setDownloaded(0);
                    sizeAtLastReport = 0;
                };
                // bytes is the file's total size so far. Example: 10 MiB more than the last
                // report, 2 s later, gives a speed of 5,242,880 bytes per second. Without an
                // expected size nothing is broadcast, but the size is still recorded.
                options.onProgress = [&](std::int64_t bytes, std::int64_t) {
                    setDownloaded(bytes);
                    if (const auto expectedNow = expected()) {
                        const auto now = clock->now();
                        const double elapsed = std::chrono::duration<double>(now - lastReport).count();
                        const double delta = static_cast<double>(bytes - sizeAtLastReport);
                        const double fraction =
                            *expectedNow == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(*expectedNow);
                        broadcaster.broadcast(DownloadState::downloading(
                            fraction, elapsed > 0 ? std::optional<double>(delta / elapsed) : std::nullopt));
                        lastReport = now;
                        sizeAtLastReport = bytes;
                    }
                    retries = 5;
                };

                const auto result = ResumableTransfer::run(*http, get, incompleteDestination, options, stop);
                const int status = result.response.statusCode;
                // After the single restart a second 416 fails the isSuccess check below and ends
                // as an unexpected error.
                if (status == 416 && rangeStart > 0 && !restartedFromZero) {
                    // The partial file does not fit the remote file: start again.
                    truncatePartial();
                    setDownloaded(0);
                    restartedFromZero = true;
                    continue;
                }
                if (!result.response.isSuccess()) throw unexpected();
                setDownloaded(result.bytesInFile);
                // The file on disk must match the announced size exactly; a mismatch fails without
                // a retry.
                const std::int64_t length = incompleteFileSize(incompleteDestination);
                if (const auto expectedNow = expected(); expectedNow && *expectedNow != length) throw unexpected();
                return true;
            }
        };
        platform::net::RetryLoop::run<bool>(
            attempt,
            [&](const std::exception_ptr& failure, int number) -> std::optional<double> {
                try {
                    std::rethrow_exception(failure);
                } catch (const HttpError&) {
                    if (!responseArrived || retries <= 0) return std::nullopt;
                    --retries;
                    return platform::net::Backoff{1, platform::net::Backoff::Growth::constant}.delay(number);
                } catch (...) {
                    return std::nullopt;
                }
            },
            *clock, stop);
    }
};

Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool inBackground,
                       std::int64_t chunkSize, Transport transport)
    : state_(std::make_shared<State>()) {
    state_->destination = std::move(destination);
    state_->incompleteDestination = std::move(incompleteDestination);
    state_->inBackground = inBackground;
    state_->chunkSize = chunkSize;
    // The process-wide client is wrapped with a deleter that does nothing, so releasing this
    // pointer never destroys the shared client.
    state_->http = transport.http ? transport.http
                                  : std::shared_ptr<const HttpClient>(&HttpClient::shared(), [](const HttpClient*) {});
    state_->clock = transport.clock ? transport.clock : platform::Clock::system();
}

Downloader::~Downloader() = default;

bool Downloader::inBackground() const { return state_->inBackground; }
std::int64_t Downloader::chunkSize() const { return state_->chunkSize; }

std::shared_ptr<platform::Channel<Downloader::DownloadState>> Downloader::download(
    const std::string& from, const std::optional<std::string>& authToken, std::optional<std::int64_t> expectedSize,
    double timeout, int numRetries) {
    // The earlier task is copied under the lock but cancelled and waited for outside it. That task
    // locks the same mutex in expected() and setDownloaded(), so waiting while holding it could
    // deadlock.
    platform::Task previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = state_->task;
        state_->expectedSize = expectedSize;
    }
    // Two writers must never share the partial file: the earlier transfer ends before this one starts.
    if (previous) {
        previous.cancel();
        previous.wait();
    }
    State::Request request{from, bearerAuthorization(authToken), timeout, numRetries};
    // Subscribed before the transfer starts, so the caller sees its start however fast it runs.
    auto states = state_->broadcaster.subscribe();
    // The lambda copies state_ and the request, so the task does not depend on this Downloader or
    // the caller's strings.
    auto task = platform::Task::run([state = state_, request](std::stop_token stop) { state->setUpDownload(request, stop); });
    {
        std::lock_guard lock(state_->mutex);
        state_->task = task;
    }
    return states;
}

// Only the stop is requested; the task is not waited for. Subscribers see this failed state at
// once, and the task may add its own failed state when it notices the stop.
void Downloader::cancel() {
    platform::Task task;
    {
        std::lock_guard lock(state_->mutex);
        task = state_->task;
    }
    task.cancel();
    state_->broadcaster.broadcast(DownloadState::failed(std::make_exception_ptr(platform::CancellationError())));
}

void Downloader::wait() {
    platform::Task task;
    {
        std::lock_guard lock(state_->mutex);
        task = state_->task;
    }
    task.wait();
}

// A missing or unreadable file gives 0, so the transfer then starts from the beginning.
std::int64_t Downloader::incompleteFileSize(const fs::path& at) {
    std::error_code error;
    const auto size = fs::file_size(at, error);
    if (error) return 0;
    return static_cast<std::int64_t>(size);
}

}  // namespace dadodizuroz
