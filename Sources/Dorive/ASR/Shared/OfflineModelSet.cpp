/*
 * Checks whether a model repository is already installed, downloads it when it is not, and reads a
 * repository's vocabulary file. download asks filesComplete before contacting the hub, so a folder
 * is reused only when the model cache reports no incomplete file. With force, the folder is
 * removed first, so the hub starts from an empty folder. loadArrayOrObjectVocabulary is separate
 * from the download path and reads "vocab.json" from whatever folder it is given.
 */
#include "Dorive/ASR/Shared/OfflineModelSet.hpp"

#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include "Platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace dorive::OfflineModelSet {

namespace fs = std::filesystem;

bool filesComplete(const fs::path& folder, const FileSet& requiredFiles) {
    return ModelCache::incompleteFiles(folder, requiredFiles).empty();
}

fs::path download(Repo repo, const std::optional<std::string>& variant, const FileSet& requiredFiles, bool force,
                  const ProgressHandler& progressHandler, const AppLogger& logger, const DownloadMessages& messages,
                  std::stop_token stop) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    // The returned path is computed here from the root and the repository, not reported by the
    // hub.
    const fs::path folder = root / folderName(repo);
    if (force) {
        std::error_code ignored;
        // A removal error is discarded, so a folder that could not be deleted is still handed to
        // the hub.
        fs::remove_all(folder, ignored);
    } else if (filesComplete(folder, requiredFiles)) {
        logger.info(messages.present + folder.string());
        return folder;
    }
    logger.info(messages.downloading);
    // The files are not checked again after the hub returns; the folder is returned as it stands.
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt, stop);
    logger.info(messages.succeeded);
    return folder;
}

std::map<std::int64_t, std::string> loadArrayOrObjectVocabulary(const fs::path& folder) {
    const std::string text = platform::files::readText(folder / "vocab.json");
    // With exceptions disabled, text that is not JSON parses to a discarded value, which is
    // neither an array nor an object, so it reaches the processingFailed throw below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    std::map<std::int64_t, std::string> vocabulary;
    auto allTexts = [](const nlohmann::json& values) {
        // std::all_of is true for an empty container, so "[]" or "{}" yields an empty map rather
        // than an error.
        return std::all_of(values.begin(), values.end(), [](const nlohmann::json& value) { return value.is_string(); });
    };
    if (json.is_array() && allTexts(json)) {
        std::int64_t id = 0;
        // Ids come from position: ["a","b"] gives {0:"a", 1:"b"}.
        for (const auto& piece : json) vocabulary[id++] = piece.get<std::string>();
        return vocabulary;
    }
    if (json.is_object() && allTexts(json)) {
        for (const auto& [key, value] : json.items()) {
            // Keys that parseId rejects are dropped silently, and keys such as "5" and "+5" land
            // on the same id, so whichever is iterated later overwrites the other.
            if (const auto id = Tokenizer::parseId(key)) vocabulary[*id] = value.get<std::string>();
        }
        return vocabulary;
    }
    throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

}  // namespace dorive::OfflineModelSet
