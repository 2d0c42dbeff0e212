/*
 * Resolves one file of a hub repository to a local path and downloads it only when the cached copy
 * does not match what the server reports. download builds the resolve URL with source and compares
 * the server's metadata with the local metadata file and with the file itself. On a miss it
 * streams the file through Downloader into a partial file named by the etag, holding a per-file
 * lock, and then records the commit and etag. The destination, metadata, partial and lock paths
 * all derive from relativeFilename, so download checks that name for containment before using any
 * of them.
 */
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include "Platform/Files/Existence.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/PercentEncoding.hpp"

namespace dadodizuroz {

namespace fs = std::filesystem;

namespace {

// An etag names the partial file, so it must be one harmless file-name component.
bool isSafeFileNameComponent(const std::string& text) {
    // Empty text, "." and ".." are refused, and so is any text over 200 bytes: a 201-byte etag is
    // rejected even when every byte is printable.
    if (text.empty() || text == "." || text == ".." || text.size() > 200) return false;
    for (unsigned char c : text) {
        // Control bytes and either path separator are refused, so the etag cannot add a folder
        // level; bytes above 0x7F pass.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// Trailing slashes are trimmed so that an endpoint with or without them gives the same URL.
// Dataset and space repositories get a type prefix and models get none. The id and the filename
// use the path encoder, and the revision uses the single-piece encoder.
std::string HubApi::HubFileDownloader::source() const {
    std::string base = endpoint.value_or(publicHubEndpoint);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (repo.type == RepoType::datasets) base += "/datasets";
    if (repo.type == RepoType::spaces) base += "/spaces";
    return base + "/" + platform::text::percentEncodePath(repo.id) + "/resolve/" +
           platform::text::percentEncode(revision) + "/" + platform::text::percentEncodePath(relativeFilename);
}

fs::path HubApi::HubFileDownloader::destination() const { return repoDestination / relativeFilename; }

// The metadata mirrors the relative path under the metadata root, so "a/b.bin" gives
// "a/b.bin.metadata" there.
fs::path HubApi::HubFileDownloader::metadataFile() const {
    return repoMetadataDestination / (relativeFilename + ".metadata");
}

// The etag is part of the name, so a transfer for one etag never writes into the partial file of
// another.
fs::path HubApi::HubFileDownloader::partialFile(const std::string& etag) const {
    return repoMetadataDestination / (relativeFilename + "." + etag + ".incomplete");
}

void HubApi::HubFileDownloader::prepareCacheDestination(const fs::path& file) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) throw platform::files::FileError("create folder", file.parent_path(), error.message());
    // An existing entry, including a link, is left untouched, so an earlier partial file keeps its
    // bytes; only when nothing is there is an empty file created.
    if (!fs::exists(fs::symlink_status(file, error))) platform::files::writeAtomically(file, std::string_view());
}

fs::path HubApi::HubFileDownloader::download(const FileProgressHandler& progressHandler, std::stop_token stop) const {
    // A listed name decides where the file is written: it must stay inside the repository folder.
    if (!platform::files::isContainedRelativePath(relativeFilename)) {
        throw EnvironmentError::fileWriteError("Refusing to write the listed file \"" + relativeFilename +
                                               "\" outside the repository folder");
    }
    const fs::path destinationFile = destination();
    const auto local = hub->readDownloadMetadata(metadataFile());
    // The server is asked even for cached files, because the commit hash it reports decides the
    // fast path below.
    const FileMetadata remote = hub->getFileMetadata(source(), stop);

    const std::string remoteCommit = remote.commitHash.value_or("");
    // Fast path: the file is returned without further checks only when a well-formed remote commit
    // hash equals the recorded one and the file is present.
    if (matches(remoteCommit, hub->commitHashPattern) && platform::files::itemExists(destinationFile) && local &&
        local->commitHash == remoteCommit) {
        return destinationFile;
    }
    // This check comes after the fast path, so a cached file is still returned when the server
    // omits, for example, the etag.
    if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty()) {
        throw EnvironmentError::invalidMetadataError("File metadata must have been retrieved from server");
    }
    const std::string& etag = *remote.etag;
    const auto isCurrent = [&](const std::optional<LocalDownloadFileMetadata>& metadata) {
        return platform::files::itemExists(destinationFile) && metadata && metadata->etag == etag;
    };
    if (platform::files::itemExists(destinationFile)) {
        // The file is accepted either by its recorded etag or, when the etag has the sha256 form,
        // by hashing its contents. Rewriting the metadata in the second case lets the next call
        // use the cheaper check.
        if (isCurrent(local) || (matches(etag, hub->sha256Pattern) && hub->computeFileHash(destinationFile) == etag)) {
            hub->writeDownloadMetadata(*remote.commitHash, etag, metadataFile());
            return destinationFile;
        }
    }
    // The etag is checked only once a transfer is needed, because only then does it become part of
    // a file name.
    if (!isSafeFileNameComponent(etag)) {
        throw EnvironmentError::invalidMetadataError("The etag of " + relativeFilename + " cannot name a file: " + etag);
    }

    // One transfer per partial file at a time: interleaved writers would leave a corrupt file under a valid
    // etag. The lock lives on a file of its own that is never moved, so that whoever waited for it looks again
    // and finds the file that the transfer before it brought, with its metadata.
    const fs::path partial = partialFile(etag);
    const fs::path lockFile = repoMetadataDestination / (relativeFilename + ".lock");
    std::error_code folderError;
    fs::create_directories(lockFile.parent_path(), folderError);
    if (folderError) throw platform::files::FileError("create folder", lockFile.parent_path(), folderError.message());
    const auto lock = platform::files::FileLock::acquire(lockFile, stop);
    // The metadata is read again under the lock, because another holder may have completed this
    // file while this one waited.
    if (isCurrent(hub->readDownloadMetadata(metadataFile()))) return destinationFile;
    prepareCacheDestination(partial);

    Downloader downloader(destinationFile, partial, backgroundSession, Downloader::chunkBytes,
                          Downloader::Transport{hub->http, hub->clock});
    const auto states = downloader.download(source(), hfToken, remote.size);
    {
        // The callback lives only as long as the receive loop, so a stop after completion no
        // longer cancels the downloader.
        std::stop_callback cancelOnStop(stop, [&] { downloader.cancel(); });
        for (;;) {
            const auto state = states->receive();
            // An empty receive is skipped and the loop asks again.
            if (!state) continue;
            if (state->kind == Downloader::DownloadState::Kind::downloading) {
                if (progressHandler) progressHandler(state->fraction, state->speed);
            } else if (state->kind == Downloader::DownloadState::Kind::failed) {
                downloader.wait();  // the writer has stopped before the lock is released
                std::rethrow_exception(state->error);
            } else if (state->kind == Downloader::DownloadState::Kind::completed) {
                break;
            }
        }
    }
    downloader.wait();
    // The metadata is written last, so an interrupted or failed transfer leaves no record and the
    // next call downloads again.
    hub->writeDownloadMetadata(*remote.commitHash, etag, metadataFile());
    return destinationFile;
}

}  // namespace dadodizuroz
