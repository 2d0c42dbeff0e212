#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelNames.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

// What the offline engines' model sets (Canary, Paraformer, SenseVoice) share: a repository is present only when
// the model cache finds every required file complete, so an interrupted download is fetched again rather than
// counted as installed.
namespace dorive::OfflineModelSet {

// True when none of the files is incomplete in the folder (bundles need their "coremldata.bin" and no
// leftover ".partial" file).
bool filesComplete(const std::filesystem::path& folder, const FileSet& requiredFiles);

struct DownloadMessages {
    std::string present;      // followed by the folder's path
    std::string downloading;
    std::string succeeded;
};

// The repository's folder under the SDK's models root, downloaded unless complete. With `force` the folder is
// removed first (a failure to remove is ignored). The hub's errors pass through unchanged.
std::filesystem::path download(Repo repo, const std::optional<std::string>& variant, const FileSet& requiredFiles,
                               bool force, const ProgressHandler& progressHandler, const AppLogger& logger,
                               const DownloadMessages& messages, std::stop_token stop = {});

// "vocab.json" as an array of texts (ids by position) or an object of texts under decimal ids (other keys
// skipped). A read failure passes through; anything else is ASRError processingFailed "Failed to parse vocab.json
// (expected array or dict)".
std::map<std::int64_t, std::string> loadArrayOrObjectVocabulary(const std::filesystem::path& folder);

}  // namespace dorive::OfflineModelSet
