#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

// Puts what the StyleTTS2 engine loads into the local cache beforehand, fetching only what is missing from
// the model hub: the eight default model bundles, the two bundles of a token bucket on demand, and the shared
// English G2P assets and lexicon (which the Inflect engine uses too). A bundle counts as present only when
// complete ("coremldata.bin" inside, no ".partial" left). Stateless: any thread may call; overlapping calls
// for the same missing files each download.
namespace dorive::StyleTTS2ResourceDownloader {

// <models root>/styletts2 with the eight default bundles, where the models root is the given folder or the
// default one. Throws StyleTTS2Error::downloadFailed, or the file system's error when the default root
// cannot be made.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// Both bundles of bucket T (64, 128 or 256) in the repository folder ensureDefaultModels returned. Throws
// StyleTTS2Error::noBucketAvailable for another T, StyleTTS2Error::downloadFailed when the fetch fails.
void ensureBucket(int forT, const std::filesystem::path& in, std::stop_token stop = {});

// The G2P encoder, decoder and vocabulary in the default root's "kokoro" folder: the shared G2P model reads
// them only there, so a caller's own models folder never holds them. Throws StyleTTS2Error::downloadFailed,
// or the file system's error.
void ensureG2PAssets(const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The default root's "kokoro" folder holding "us_lexicon_cache.json", fetched when missing. Throws
// StyleTTS2Error::downloadFailed, or the file system's error when the folder cannot be made.
std::filesystem::path ensureLexiconCache(std::stop_token stop = {});

// <synthesis cache root>/Models, created when missing.
std::filesystem::path defaultCacheRoot();

}  // namespace dorive::StyleTTS2ResourceDownloader
