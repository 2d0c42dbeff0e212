#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// Puts the Supertonic3 files into the local cache from the model hub: the model set of one vector-estimator
// variant and single voice-style files, fetching only what is missing. Stateless: any thread may call;
// overlapping calls for the same missing files each download.
namespace dorive::Supertonic3ResourceDownloader {

// <cache root>/supertonic-3 holding every file the catalogue names for the variant ("ane-int4", "dyn-int8",
// none for the half-precision estimator); the cache root is the given folder or the default one. One hub
// download of the whole set when any file is missing. Throws Supertonic3Error::downloadFailed, or the file
// system's error when the default root cannot be made.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The voice's file, fetched alone when missing. Throws Supertonic3Error::downloadFailed.
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// downloadVoiceStyle, then the file loaded (Supertonic3VoiceStyle::load's errors pass on).
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// <synthesis cache root>/Models, created when missing.
std::filesystem::path defaultCacheRoot();

}  // namespace dorive::Supertonic3ResourceDownloader
