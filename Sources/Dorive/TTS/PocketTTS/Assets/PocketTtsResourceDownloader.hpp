#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace dorive {

// Puts PocketTTS language packs and voices on disk below a storage root, mirroring the hub repository
// "Vornhall/pocket-tts-coreml": <root>/Models/pocket-tts/v2.1/<language>/...
struct PocketTtsResourceDownloader {
    // <root>/Models/pocket-tts, the root being `directory` or the speech-synthesis cache folder.
    static std::filesystem::path repoDirectory(const std::optional<std::filesystem::path>& directory);

    // The language root, with every model the precision and placement need complete (a bundle with
    // "coremldata.bin" and no partial file). Missing or incomplete packs are downloaded; a cached pack gets
    // the files later pack versions added. Bundles of the other precision are kept: another engine on the
    // same cache may use them.
    static std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // A named voice, fetched into the pack's "constants_bin" when it is not there yet.
    static PocketTtsVoiceData ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot, std::stop_token stop = {});

    // The shared Mimi encoder for voice cloning, <repo>/mimi_encoderv2.mlmodelc, downloaded when it is missing or
    // incomplete. Throws when it cannot be had.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                   std::stop_token stop = {});
    // The pack's own Mimi encoder, mimi_encoderv3.mlmodelc in the pack folder, downloaded when needed (an
    // incomplete download is cleared and fetched once more). None when it cannot be had: the caller falls
    // back to the shared encoder. Only a cancellation is thrown.
    static std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                      const std::optional<std::filesystem::path>& directory,
                                                                      std::stop_token stop = {});

    // Whether a pack download leaves this hub path (file or folder) out.
    static bool shouldSkipAsset(std::string_view hubPath, const std::set<std::string>& required);
};

}  // namespace dorive
