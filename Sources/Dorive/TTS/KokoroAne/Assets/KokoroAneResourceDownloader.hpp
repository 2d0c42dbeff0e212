#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive::KokoroAneResourceDownloader {

inline const std::string modelsSubdirectory = "Models";

// The models root: the given folder, else <synthesis cache root>/Models.
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);

// The variant's folder with its stage bundles, vocabulary and default voice complete (a bundle counts only
// with its "coremldata.bin" and no ".partial" left inside), repaired by the cache migration first and
// downloaded from the hub when anything is missing. Throws the cache root's, migration's or hub's error.
std::filesystem::path ensureModels(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

// The file of one voice in the variant folder, fetched when missing. The name keeps only letters, numbers
// and "_". Throws KokoroAneError::downloadFailed for a name with none of them, AssetDownloader::Error for a
// response outside 200-299, or the network's or file system's error.
std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                      KokoroAneVariant variant, std::stop_token stop = {});

// The Mandarin pinyin dictionaries in <repoDirectory>/g2p; throws on any failure. The handler is never called.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
// The jieba HMM tables in <repoDirectory>/g2p, or none (with a warning) when any is unavailable.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            std::stop_token stop = {});
// The g2pW folder <repoDirectory>/g2pw with its vocabulary, polyphone list and model, or none when any is
// unavailable (the model itself comes with the variant's download).
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        std::stop_token stop = {});

// The shared English G2P models and vocabulary in <models root>/kokoro, downloaded when incomplete.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory, const ProgressHandler& progressHandler = {},
                     std::stop_token stop = {});

// <models root>/kokoro holding "us_lexicon_cache.json", fetched when missing; none (with a warning) when it
// cannot be made available. Never throws.
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory,
                                                          std::stop_token stop = {});

}  // namespace dorive::KokoroAneResourceDownloader
