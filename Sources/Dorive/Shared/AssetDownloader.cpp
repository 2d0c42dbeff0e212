/*
 * Downloads a remote asset to a destination path unless it is already there, or fetches bytes into
 * memory. ensure picks the transfer by the descriptor's mode. A file transfer goes through a
 * resumable download into a temporary directory and is then handed to the mover, while a data
 * transfer reads the whole body and hands it to the writer. A failed status or a mismatched
 * partial answer throws before the writer or mover runs. The default writer writes atomically, and
 * the default mover replaces an existing file by rename, falling back to a copy across devices.
 */
#include "Dorive/Shared/AssetDownloader.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Net/ResumableTransfer.hpp"

namespace dorive {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& description, int status) {
    // Statuses of zero or below, such as a transfer with no HTTP answer, are reported as -1.
    throw AssetDownloader::Error::invalidResponse(description, status <= 0 ? -1 : status);
}

// A temporary file that is removed unless it was moved away.
struct TemporaryDownload {
    fs::path path = platform::files::makeUniqueDirectory("asset-download") / "body";
    // Removes the whole unique directory and ignores errors, so the body goes whether the transfer
    // failed, the mover threw, or the mover copied instead of renaming.
    ~TemporaryDownload() {
        std::error_code ignored;
        fs::remove_all(path.parent_path(), ignored);
    }
};

}  // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : LocalizedError("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(std::move(description), statusCode);
}

const AssetDownloader::DataWriter& AssetDownloader::defaultDataWriter() {
    static const DataWriter writer = [](const std::vector<std::uint8_t>& bytes, const fs::path& destination) {
        platform::files::writeAtomically(destination, bytes);
    };
    return writer;
}

const AssetDownloader::FileMover& AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path& temporary, const fs::path& destination) {
        std::error_code error;
        // symlink_status makes a link, even a dangling one, count as existing, so the link itself
        // is removed rather than followed.
        if (fs::exists(fs::symlink_status(destination, error))) {
            fs::remove(destination, error);
            if (error) throw platform::files::FileError("remove", destination, error.message());
        }
        fs::rename(temporary, destination, error);
        // Rename cannot cross file systems; the copy leaves the temporary body for
        // TemporaryDownload to delete.
        if (error && error == std::errc::cross_device_link) {
            error.clear();
            fs::copy_file(temporary, destination, error);
        }
        if (error) throw platform::files::FileError("move", temporary, error.message());
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const platform::net::HttpClient& session,
                                 const AppLogger& logger, std::stop_token stop) {
    std::error_code error;
    // An error while checking counts as not existing, so the download goes ahead.
    if (descriptor.skipIfExists && fs::exists(descriptor.destinationURL, error)) return descriptor.destinationURL;
    const fs::path parent = descriptor.destinationURL.parent_path();
    // A bare file name has no parent, so no folder is created.
    if (!parent.empty()) {
        fs::create_directories(parent, error);
        if (error) throw platform::files::FileError("create folder", parent, error.message());
    }
    logger.info("Downloading " + descriptor.description + "\u2026");
    const platform::net::HttpRequest request(descriptor.remoteURL);
    if (const auto* file = std::get_if<TransferMode::File>(&descriptor.transferMode.value)) {
        TemporaryDownload temporary;
        const auto result = platform::net::ResumableTransfer::run(session, request, temporary.path, {}, stop);
        // The whole file was asked for: a partial answer from elsewhere in it cannot stand for the asset.
        if (!result.response.isSuccess() || result.fit == platform::net::ResumableTransfer::Fit::mismatch)
            refuse(descriptor.description, result.response.statusCode);
        file->mover(temporary.path, descriptor.destinationURL);
    } else {
        const auto& data = std::get<TransferMode::Data>(descriptor.transferMode.value);
        const auto result = session.data(request, stop);
        if (!result.response.isSuccess()) refuse(descriptor.description, result.response.statusCode);
        data.writer(result.body, descriptor.destinationURL);
    }
    logger.info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
    return descriptor.destinationURL;
}

std::vector<std::uint8_t> AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                                     const platform::net::HttpClient& session, const AppLogger& logger,
                                                     std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    auto result = session.data(platform::net::HttpRequest(url), stop);
    if (!result.response.isSuccess()) refuse(description, result.response.statusCode);
    // The body is returned as it came, and nothing is written to disk.
    return std::move(result.body);
}

}  // namespace dorive
