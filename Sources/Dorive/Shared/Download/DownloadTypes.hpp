#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace dorive {

// Limits of every model download.
struct DownloadConfig {
    double timeout;              // seconds without a response byte before a file request fails
    std::int64_t minStallBytes;  // least gain per stall window; 0 or less turns the stall watchdog off
    double stallWindow;          // seconds; 0 or less turns the stall watchdog off
    int maxConcurrentFiles;      // files fetched at once by the sub-folder download

    DownloadConfig(double timeout, std::int64_t minStallBytes, double stallWindow, int maxConcurrentFiles)
        : timeout(timeout),
          minStallBytes(minStallBytes),
          stallWindow(stallWindow),
          maxConcurrentFiles(maxConcurrentFiles) {
        validate();
    }

    // The timeout must be a positive finite number of seconds and the stall window a number
    // (platform::InvalidValueError naming the field otherwise).
    void validate() const;

    static const DownloadConfig& defaultConfig();  // 1800 s, 1 MiB, 120 s, 4 files
};

// Where a download stands.
struct DownloadPhase {
    struct Listing {
        bool operator==(const Listing&) const = default;
    };
    struct Downloading {
        int completedFiles = 0;
        int totalFiles = 0;
        bool operator==(const Downloading&) const = default;
    };
    struct Compiling {
        std::string modelName;
        bool operator==(const Compiling&) const = default;
    };
    using Value = std::variant<Listing, Downloading, Compiling>;

    Value value;

    static DownloadPhase listing() { return {Listing{}}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Downloading{completedFiles, totalFiles}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Compiling{std::move(modelName)}}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

// Receives progress reports; may be called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

// Bytes of one file received so far (counting bytes kept from an earlier attempt) and its expected total
// (-1 when unknown); called from the transfer's thread.
using ByteCallback = std::function<void(std::int64_t bytes, std::int64_t expectedTotal)>;

// The failures of the model downloads, each with its fixed description.
class DownloadError : public platform::LocalizedError {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    // The underlying error is kept (for the retry decision) together with its description.
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const { return kind_; }
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return text_; }  // rateLimited
    const std::string& path() const { return path_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    const std::string& snippet() const { return text_; }    // htmlErrorResponse
    const std::string& reason() const { return text_; }     // invalidArtifact
    double window() const { return window_; }
    const std::string& operation() const { return text_; }  // networkDisabled
    const std::string& repo() const { return path_; }       // modelMissing
    const std::vector<std::string>& missing() const { return missing_; }

    std::string errorDescription() const { return localizedDescription(); }

private:
    DownloadError(Kind kind, std::string description) : LocalizedError(std::move(description)), kind_(kind) {}

    Kind kind_;
    int statusCode_ = 0;
    std::string path_;
    std::string text_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
};

// The logger of the model hub, the model cache and the file downloader (category "DownloadUtils").
const AppLogger& downloadLogger();

// The description of any error: the system's own text for the errors it knows, what() for the rest.
std::string describeError(const std::exception_ptr& error);

}  // namespace dorive
