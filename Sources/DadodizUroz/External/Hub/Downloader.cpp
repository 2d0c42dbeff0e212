#include "DadodizUroz/External/Hub/Downloader.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/Files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace dadodizuroz {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpError;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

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

std::string describe(Downloader::DownloadError::Kind kind) {
    switch (kind) {
        case Downloader::DownloadError::Kind::invalidDownloadLocation: return "The download location is not valid.";
        case Downloader::DownloadError::Kind::unexpectedError: return "The download ended unexpectedly.";
        case Downloader::DownloadError::Kind::tempFileNotFound: return "The partial download file was not found.";
    }
    return "The download failed.";
}

Downloader::DownloadError unexpected() { return Downloader::DownloadError(Downloader::DownloadError::Kind::unexpectedError); }

// The first byte position of "bytes <first>-<last>/<total>".
std::optional<std::int64_t> contentRangeStart(const HttpResponse& response) {
    const auto range = response.header("Content-Range");
    if (!range) return std::nullopt;
    std::string_view text(*range);
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    std::int64_t first = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '-') return std::nullopt;
    return first;
}

// The open partial file; closed when it goes away.
class PartialFile {
public:
    explicit PartialFile(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail("open");
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    std::int64_t seekToEnd() {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) fail("position");
        return end;
    }
    void truncate() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) fail("truncate");
    }
    void write(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(fd_, bytes, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail("write");
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
    }

private:
    [[noreturn]] void fail(const char* operation) {
        throw platform::files::FileError(operation, path_, std::strerror(errno ? errno : EIO));
    }
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

Downloader::DownloadError::DownloadError(Kind kind) : LocalizedError(describe(kind)), kind_(kind) {}

struct Downloader::State {
    fs::path destination;
    fs::path incompleteDestination;
    bool inBackground = false;
    std::int64_t chunkSize = chunkBytes;
    std::shared_ptr<const HttpClient> http;
    std::shared_ptr<platform::Clock> clock;
    Broadcaster<DownloadState> broadcaster{[] { return std::optional<DownloadState>(DownloadState::notStarted()); }};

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

    void setUpDownload(const Request& request, std::stop_token stop) {
        std::optional<PartialFile> file;
        try {
            std::int64_t resumeSize = incompleteFileSize(incompleteDestination);
            const auto expectedNow = expected();
            file.emplace(incompleteDestination);
            // A partial file that already holds the announced size cannot be resumed (the range would be
            // refused at every attempt); it is fetched again from the start.
            if (resumeSize > 0 && expectedNow && resumeSize >= *expectedNow) {
                file->truncate();
                resumeSize = 0;
            }
            setDownloaded(resumeSize);
            if (resumeSize > 0 && expectedNow && *expectedNow > 0) {
                broadcaster.broadcast(DownloadState::downloading(static_cast<double>(resumeSize) / static_cast<double>(*expectedNow), std::nullopt));
            } else {
                broadcaster.broadcast(DownloadState::downloading(0, std::nullopt));
            }
            if (resumeSize > 0) file->seekToEnd();
            httpGet(request, *file, stop);
            if (stop.stop_requested()) throw platform::CancellationError();
            file.reset();
            moveDownloadedFile(incompleteDestination, destination);
            broadcaster.broadcast(DownloadState::completed(destination));
        } catch (...) {
            file.reset();
            broadcaster.broadcast(DownloadState::failed(std::current_exception()));
        }
    }

    void httpGet(const Request& request, PartialFile& file, std::stop_token stop) {
        int retries = request.numRetries;
        bool restartedFromZero = false;
        std::vector<std::uint8_t> buffer;
        buffer.reserve(static_cast<std::size_t>(chunkBytes));
        for (;;) {
            HttpRequest get(request.url);
            get.idleTimeout = request.timeout;
            get.connectTimeout = request.timeout;
            if (request.authorization) get.setHeader("Authorization", *request.authorization);
            const std::int64_t rangeStart = downloaded();
            if (rangeStart > 0) get.setRange(rangeStart);

            buffer.clear();
            bool responseArrived = false;
            bool restart = false;
            auto lastReport = clock->now();
            std::int64_t sizeAtLastReport = rangeStart;

            platform::net::BodyHandler handler;
            handler.onResponse = [&](const HttpResponse& response) {
                responseArrived = true;
                if (response.statusCode == 416 && rangeStart > 0 && !restartedFromZero) {
                    restart = true;  // the partial file does not fit the remote file: start again
                    return false;
                }
                if (!response.isSuccess()) throw unexpected();
                if (response.statusCode == 206) {
                    // Only bytes that continue the partial file may be appended.
                    if (contentRangeStart(response).value_or(-1) != rangeStart) throw unexpected();
                } else if (rangeStart > 0) {
                    // The whole file came instead of the rest: it replaces what the partial file held.
                    file.truncate();
                    setDownloaded(0);
                    sizeAtLastReport = 0;
                }
                return true;
            };
            handler.onData = [&](std::span<const std::uint8_t> bytes) {
                buffer.insert(buffer.end(), bytes.begin(), bytes.end());
                if (static_cast<std::int64_t>(buffer.size()) < chunkBytes) return;
                // Whole chunks only, so that a resumed range always starts at a chunk boundary.
                const auto chunk = static_cast<std::size_t>(chunkBytes);
                file.write(buffer.data(), chunk);
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk));
                std::int64_t nowDownloaded = 0;
                {
                    std::lock_guard lock(mutex);
                    downloadedSize += chunkBytes;
                    nowDownloaded = downloadedSize;
                }
                if (const auto expectedNow = expected()) {
                    const auto now = clock->now();
                    const double elapsed = std::chrono::duration<double>(now - lastReport).count();
                    const double delta = static_cast<double>(nowDownloaded - sizeAtLastReport);
                    const double fraction = *expectedNow == 0 ? 0 : static_cast<double>(nowDownloaded) / static_cast<double>(*expectedNow);
                    broadcaster.broadcast(DownloadState::downloading(
                        fraction, elapsed > 0 ? std::optional<double>(delta / elapsed) : std::nullopt));
                    lastReport = now;
                    sizeAtLastReport = nowDownloaded;
                }
                retries = 5;
            };

            try {
                http->send(get, handler, stop);
            } catch (const HttpError&) {
                // A request that got no answer at all is not retried; a body that broke off is.
                if (!responseArrived || retries <= 0) throw;
                if (!clock->sleepFor(std::chrono::seconds(1), stop)) throw platform::CancellationError();
                --retries;
                continue;
            }
            if (restart) {
                file.truncate();
                setDownloaded(0);
                restartedFromZero = true;
                continue;
            }
            if (!buffer.empty()) {
                file.write(buffer.data(), buffer.size());
                std::lock_guard lock(mutex);
                downloadedSize += static_cast<std::int64_t>(buffer.size());
            }
            const std::int64_t length = file.seekToEnd();
            if (const auto expectedNow = expected(); expectedNow && *expectedNow != length) throw unexpected();
            return;
        }
    }
};

Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool inBackground,
                       std::int64_t chunkSize, Transport transport)
    : state_(std::make_shared<State>()) {
    state_->destination = std::move(destination);
    state_->incompleteDestination = std::move(incompleteDestination);
    state_->inBackground = inBackground;
    state_->chunkSize = chunkSize;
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
    auto task = platform::Task::run([state = state_, request](std::stop_token stop) { state->setUpDownload(request, stop); });
    {
        std::lock_guard lock(state_->mutex);
        state_->task = task;
    }
    return states;
}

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

std::int64_t Downloader::incompleteFileSize(const fs::path& at) {
    std::error_code error;
    const auto size = fs::file_size(at, error);
    if (error) return 0;
    return static_cast<std::int64_t>(size);
}

}  // namespace dadodizuroz
