/*
 * Turns an exception from the network, download or hub layers into a phrase the user can read.
 * isConnectionFailure rethrows the stored exception and checks its kind to decide whether the
 * network itself failed. hubFailurePhrase asks it first, so every connection failure becomes
 * errorNoConnection before any other kind is looked at. A DownloadError of kind downloadFailed may
 * carry an underlying exception, and both functions follow it recursively, so a wrapped connection
 * loss still reads as no connection.
 */
#include "Quendel/Core/Transcription/HubFailure.hpp"

#include "Quendel/Core/Transcription/HuggingFace.hpp"

#include "DadodizUroz/External/Hub/Hub.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/HttpClient.hpp"

namespace quendel {

bool isConnectionFailure(const std::exception_ptr& error) {
    using platform::net::HttpError;
    using dorive::DownloadError;
    using dadodizuroz::Hub::HubClientError;
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& failure) {
        // Every HTTP error counts as a connection failure except a malformed address and a
        // redirect loop, which neither a retry nor a change of network would cure.
        return failure.kind() != HttpError::Kind::badURL && failure.kind() != HttpError::Kind::tooManyRedirects;
    } catch (const DownloadError& failure) {
        if (failure.kind() == DownloadError::Kind::downloadFailed)
            return failure.underlying() && isConnectionFailure(failure.underlying());
        return failure.kind() == DownloadError::Kind::networkDisabled || failure.kind() == DownloadError::Kind::stalled;
    } catch (const HubClientError& failure) {
        return failure.kind() == HubClientError::Kind::downloadError ||
               failure.kind() == HubClientError::Kind::networkError;
    } catch (...) {
        // Any other exception type, plain std::exception included, is never treated as a
        // connection failure.
        return false;
    }
}

std::optional<Phrase> hubFailurePhrase(const std::exception_ptr& error, FailureContext context) {
    using dorive::DownloadError;
    using dadodizuroz::Hub::HubClientError;
    // Asked first, so every failure isConnectionFailure accepts gets errorNoConnection before the
    // kind-specific mapping below is tried.
    if (isConnectionFailure(error)) return Phrase::errorNoConnection;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& failure) {
        switch (failure.kind()) {
        case DownloadError::Kind::rateLimited: return Phrase::errorHubBusy;
        case DownloadError::Kind::invalidArtifact: return Phrase::errorDownloadDamaged;
        case DownloadError::Kind::downloadFailed:
            if (failure.underlying()) {
                // The inner cause's phrase wins when it has one: an inner HubClientError of kind
                // fileSystemError gives errorDiskWrite rather than errorHubNoModel.
                if (auto inner = hubFailurePhrase(failure.underlying(), context)) return inner;
            }
            return Phrase::errorHubNoModel;
        case DownloadError::Kind::modelNotFound:
        case DownloadError::Kind::htmlErrorResponse:
        case DownloadError::Kind::invalidResponse:
        case DownloadError::Kind::modelMissing: return Phrase::errorHubNoModel;
        case DownloadError::Kind::stalled:
        case DownloadError::Kind::networkDisabled: return Phrase::errorNoConnection;
        }
    } catch (const HubClientError& failure) {
        switch (failure.kind()) {
        case HubClientError::Kind::fileSystemError: return Phrase::errorDiskWrite;
        // A missing configuration is the one hub client kind that gets no phrase at all.
        case HubClientError::Kind::configurationMissing: return std::nullopt;
        default: return Phrase::errorHubNoModel;
        }
    } catch (const HuggingFace::DecodingError&) {
        return Phrase::errorHubNoModel;
    } catch (const platform::files::FileError&) {
        // A file error is put down to the disk only during a model download; in any other context
        // it falls through to nullopt.
        if (context == FailureContext::modelDownload) return Phrase::errorDiskWrite;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace quendel
