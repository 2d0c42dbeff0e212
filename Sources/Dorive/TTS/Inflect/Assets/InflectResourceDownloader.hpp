#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/Inflect/InflectVariant.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

// Puts the compiled Inflect models of one variant into the local cache from the model hub. Stateless: any
// thread may call.
namespace dorive::InflectResourceDownloader {

// <cache root>/inflect-v2-coreml/<variant> holding the encoder and the eight bucket synthesizers; the cache
// root is the given folder or the default one. One hub download of the variant when any file is missing.
// Throws InflectError::downloadFailed, or the file system's error when the default root cannot be made.
std::filesystem::path ensureModels(InflectVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace dorive::InflectResourceDownloader
