/*
 * Downloads a remote file into a partial file, resuming it when possible. run() adds Range,
 * If-Range and the stall credit to the request, then streams the answer through HttpClient::send
 * with a BodyHandler. Its onResponse judges whether the answer continues, replaces or mismatches
 * the file and opens the file to match; its onData writes bytes either at once or in whole chunks.
 * Bytes held back for chunking are flushed only after send returns normally. TransferFile owns the
 * descriptor and turns system failures into FileError.
 */
#include "Platform/Net/ResumableTransfer.hpp"

#include "Platform/Files/Files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace platform::net {

namespace fs = std::filesystem;

namespace {

// Accepts only a non-negative decimal integer with optional spaces or tabs around it: " 42" gives
// 42, while "4x", "-1", "" or a value beyond the int64 range give nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The partial file, opened once a 2xx answer says how it continues.
class TransferFile {
public:
    explicit TransferFile(fs::path path) : path_(std::move(path)) {}
    ~TransferFile() {
        if (fd_ >= 0) ::close(fd_);  // a failure to close changes nothing for the caller
    }
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    // Keeps the first `length` bytes and positions after them.
    void openKeeping(std::int64_t length) {
        // The file is not truncated on open because the kept prefix must survive; ftruncate then
        // cuts anything past length, or pads a shorter file with zeros up to it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fail("open");
        if (::ftruncate(fd_, length) != 0) fail("truncate");
        if (::lseek(fd_, length, SEEK_SET) < 0) fail("position");
    }

    void write(const std::uint8_t* data, std::size_t count) {
        while (count > 0) {
            // Loops over short writes and retries on EINTR.
            const ssize_t written = ::write(fd_, data, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail("write");
            }
            data += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    bool isOpen() const { return fd_ >= 0; }

private:
    [[noreturn]] void fail(const char* operation) {
        const int error = errno;
        // errno is captured before anything else can change it, and zero is reported as EIO.
        throw files::FileError(operation, path_, std::strerror(error ? error : EIO));
    }

    fs::path path_;
    int fd_ = -1;
};

}  // namespace

ContentRange ContentRange::parse(std::string_view header) {
    ContentRange range;
    std::string_view text = header;
    if (text.starts_with("bytes ")) {
        const std::string_view positions = text.substr(6);
        if (const auto dash = positions.find('-'); dash != std::string_view::npos) {
            range.first = wholeNumber(positions.substr(0, dash));
        }
    }
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // Trailing slashes were removed first, so "bytes 0-9/1000/" still yields 1000; the total comes
    // from the last slash whether or not the "bytes " prefix was present.
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) range.total = wholeNumber(text.substr(slash + 1));
    return range;
}

ContentRange ContentRange::of(const HttpResponse& response) {
    const auto header = response.header("Content-Range");
    return header ? parse(*header) : ContentRange{};
}

ResumableTransfer::Result ResumableTransfer::run(const HttpClient& client, HttpRequest request, const fs::path& partial,
                                                 const Options& options, std::stop_token stop) {
    // A negative offset is treated as 0, which means a full download.
    const std::int64_t offset = std::max<std::int64_t>(options.resumeOffset, 0);
    if (offset > 0) {
        request.setRange(offset);
        if (options.validator) request.setHeader("If-Range", *options.validator);
    }
    request.stall = options.stall;
    // Credits the kept bytes as already received, so the first stall window does not judge a
    // resume only by its new bytes.
    if (request.stall) request.stall->creditBytes = offset;

    TransferFile file(partial);
    Result result;
    std::vector<std::uint8_t> pending;
    // A negative chunk size acts as 0, so bytes are written as they arrive.
    const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(options.chunkBytes, 0));

    BodyHandler handler;
    handler.onResponse = [&](const HttpResponse& response) {
        // Returning false makes send() return normally; fit stays empty and the file is never
        // opened.
        if (!response.isSuccess()) return false;  // the caller reads the status; the body is not needed
        Fit fit = Fit::replaces;
        const ContentRange range = ContentRange::of(response);
        if (response.statusCode == 206) {
            // With offset 500, a 206 from 500 continues, a 206 from 0 replaces, and a 206 from 300
            // or one with no start mismatches. With offset 0, a 206 from 0 replaces, and a 200
            // always replaces.
            if (range.first == offset) {
                fit = offset > 0 ? Fit::continues : Fit::replaces;
            } else if (range.first != 0) {
                fit = Fit::mismatch;  // also a partial answer that does not say where it starts
            }
        }
        result.fit = fit;
        if (options.onResponse) options.onResponse(response, fit);
        if (fit == Fit::mismatch) return false;  // bytes from elsewhere in the file cannot follow what is on disk

        // A replacing answer cuts the file to 0 bytes; a continuing one keeps the first offset
        // bytes.
        const std::int64_t base = fit == Fit::continues ? offset : 0;
        file.openKeeping(base);
        if (range.total) {
            result.expectedTotal = *range.total;
        } else {
            // Without a total in Content-Range, the total is the kept bytes plus Content-Length:
            // 500 kept and a Content-Length of 300 give 800.
            result.expectedTotal = response.expectedContentLength < 0 ? -1 : base + response.expectedContentLength;
        }
        result.bytesInFile = base;
        if (options.onOpened) options.onOpened(response);
        return true;
    };
    handler.onData = [&](std::span<const std::uint8_t> bytes) {
        // Ignores body bytes for an answer the file was not opened for.
        if (!file.isOpen()) return;
        if (chunk == 0) {
            file.write(bytes.data(), bytes.size());
            result.bytesInFile += static_cast<std::int64_t>(bytes.size());
            if (options.onProgress) options.onProgress(result.bytesInFile, result.expectedTotal);
            return;
        }
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        std::size_t used = 0;
        // With chunk 4 and 10 pending bytes, two chunks are written, used becomes 8, and 2 bytes
        // wait for more data.
        while (pending.size() - used >= chunk) {
            file.write(pending.data() + used, chunk);
            used += chunk;
            result.bytesInFile += static_cast<std::int64_t>(chunk);
            if (options.onProgress) options.onProgress(result.bytesInFile, result.expectedTotal);
        }
        // Only the written bytes are removed; the shorter tail stays for later data or the final
        // flush.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    };

    // If send() throws (stop, network failure or a callback), the flush below is skipped, so a
    // broken chunked transfer leaves only whole chunks on disk.
    result.response = client.send(request, handler, stop);
    // The tail shorter than a chunk is written once the transfer has completed; onProgress is not
    // called for it.
    if (file.isOpen() && !pending.empty()) {
        file.write(pending.data(), pending.size());
        result.bytesInFile += static_cast<std::int64_t>(pending.size());
    }
    return result;
}

}  // namespace platform::net
