#pragma once

#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// Fans one sequence of states out to any number of subscribers. A new subscriber first receives the latest
// state (or the initial one when nothing was broadcast yet), then every later state.
template <typename T>
class Broadcaster {
public:
    explicit Broadcaster(std::function<std::optional<T>()> initialState) : initialState_(std::move(initialState)) {}

    std::shared_ptr<platform::Channel<T>> subscribe() {
        auto channel = std::make_shared<platform::Channel<T>>();
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        subscribers_.push_back(channel);
        if (latest_) {
            channel->send(*latest_);
        } else if (auto initial = initialState_()) {
            channel->send(std::move(*initial));
        }
        return channel;
    }

    void broadcast(const T& state) {
        std::lock_guard lock(mutex_);
        latest_ = state;
        for (const auto& weak : subscribers_) {
            if (auto channel = weak.lock()) channel->send(state);
        }
    }

private:
    std::mutex mutex_;
    std::function<std::optional<T>()> initialState_;
    std::optional<T> latest_;
    std::vector<std::weak_ptr<platform::Channel<T>>> subscribers_;
};

// "Bearer <token>" with line breaks removed, or nothing for an absent or empty token.
std::optional<std::string> bearerAuthorization(const std::optional<std::string>& token);

// Puts a finished file in place: an existing destination is replaced, missing folders are created.
void moveDownloadedFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves one remote file into a local file, resuming from the partial file that earlier attempts left,
// writing in 10 MiB chunks and retrying lost connections (1 s apart; every written chunk restores the
// retries). States arrive through a channel per subscriber.
class Downloader {
public:
    static constexpr std::int64_t chunkBytes = 10'485'760;

    struct DownloadState {
        enum class Kind { downloading, completed, failed, notStarted };
        Kind kind = Kind::notStarted;
        double fraction = 0;                 // downloading
        std::optional<double> speed;         // downloading: bytes per second since the previous report
        std::filesystem::path destination;   // completed
        std::exception_ptr error;            // failed

        static DownloadState downloading(double fraction, std::optional<double> speed) {
            return {Kind::downloading, fraction, speed, {}, nullptr};
        }
        static DownloadState completed(std::filesystem::path destination) {
            return {Kind::completed, 0, std::nullopt, std::move(destination), nullptr};
        }
        static DownloadState failed(std::exception_ptr error) { return {Kind::failed, 0, std::nullopt, {}, error}; }
        static DownloadState notStarted() { return {}; }
    };

    class DownloadError : public platform::LocalizedError {
    public:
        enum class Kind { invalidDownloadLocation, unexpectedError, tempFileNotFound };
        explicit DownloadError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const DownloadError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // What the transfers run on; the process's shared client and the real clock by default.
    struct Transport {
        std::shared_ptr<const platform::net::HttpClient> http;
        std::shared_ptr<platform::Clock> clock;
    };

    // inBackground is kept for callers that ask for a background transfer: there is no such session here,
    // so the transfer runs as usual. chunkSize is kept; writes always use chunkBytes.
    Downloader(std::filesystem::path destination, std::filesystem::path incompleteDestination,
               bool inBackground = false, std::int64_t chunkSize = chunkBytes, Transport transport = {});
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Starts the transfer (stopping one still running) and subscribes to its states. An empty token sends
    // no Authorization header. timeout is the idle time-out of each request, in seconds.
    std::shared_ptr<platform::Channel<DownloadState>> download(const std::string& from,
                                                               const std::optional<std::string>& authToken,
                                                               std::optional<std::int64_t> expectedSize,
                                                               double timeout = 10, int numRetries = 5);
    // Stops the transfer; subscribers see failed with a CancellationError. The partial file stays.
    void cancel();
    // Blocks until the transfer task (if any) has ended, also after cancel().
    void wait();

    bool inBackground() const;
    std::int64_t chunkSize() const;

    // The partial file's size; 0 when there is none or it cannot be read.
    static std::int64_t incompleteFileSize(const std::filesystem::path& at);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dadodizuroz
