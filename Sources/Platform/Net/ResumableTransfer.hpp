#pragma once

#include "Platform/Net/HttpClient.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::net {

// The byte positions of a "Content-Range: bytes <first>-<last>/<total>" header.
struct ContentRange {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> total;

    static ContentRange of(const HttpResponse& response);
    static ContentRange parse(std::string_view header);
};

// One transfer of a remote file into a partial file that may already hold its first bytes: the request asks
// for the rest ("Range", guarded by "If-Range" when a validator is known), and the answer either continues
// the partial file, replaces it, or is left out when it cannot follow what is on disk. Retries, checks of the
// finished file and where the validator is kept are the caller's.
class ResumableTransfer {
public:
    // How a 2xx answer fits the partial file.
    enum class Fit {
        continues,  // a 206 starting at the resume offset: appended after the bytes kept
        replaces,   // any other 2xx, or a 206 from byte 0: written from the start
        mismatch,   // a 206 starting elsewhere: the transfer stops and the file is left as it was
    };

    struct Options {
        // Bytes of the partial file to keep; above 0 the request asks for the rest.
        std::int64_t resumeOffset = 0;
        // Sent as "If-Range" with the range, so a changed remote file comes whole instead of mixed.
        std::optional<std::string> validator;
        // Watches the transfer (the bytes kept count as received before the first window).
        std::optional<StallWatchdog> stall;
        // 0: bytes are written as they arrive. Otherwise only whole chunks are written while the transfer
        // runs and the rest once it has completed, so a broken transfer leaves a whole number of chunks.
        std::int64_t chunkBytes = 0;
        // A 2xx answer and its fit, before the file is touched; throwing ends the transfer with that failure.
        std::function<void(const HttpResponse&, Fit)> onResponse;
        // A continuing or replacing answer once the file matches it (opened, cut, positioned).
        std::function<void(const HttpResponse&)> onOpened;
        // After every write during the transfer: bytes now in the file, its expected full size (-1 unknown).
        std::function<void(std::int64_t bytes, std::int64_t expectedTotal)> onProgress;
    };

    struct Result {
        HttpResponse response;          // any status: an answer other than 2xx leaves the file untouched
        std::optional<Fit> fit;         // for a 2xx answer
        std::int64_t bytesInFile = 0;   // after the transfer, when the file was written
        std::int64_t expectedTotal = -1;
    };

    // Throws HttpError, CancellationError, platform::files::FileError or what a callback threw.
    static Result run(const HttpClient& client, HttpRequest request, const std::filesystem::path& partial,
                      const Options& options, std::stop_token stop = {});
};

}  // namespace platform::net
