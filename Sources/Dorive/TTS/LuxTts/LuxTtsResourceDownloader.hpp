#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// Puts the LuxTts model files of one variant into the local cache from the model hub. Stateless: any thread
// may call.
namespace dorive::LuxTtsResourceDownloader {

// <cache root>/luxtts holding the variant's text encoder and decoder, both vocoders, "tokens.txt" and
// "config.json"; the cache root is the given folder or the default one. One hub download of the repository
// when any of those is missing. Throws LuxTtsError::downloadFailed, or the file system's error when the
// default root cannot be made.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace dorive::LuxTtsResourceDownloader
