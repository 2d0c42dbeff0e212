/*
 * Model helpers for the Whisper pipeline. They guess a variant from two model dimensions, turn a
 * repository's file list into sorted model folder names, and load a tokenizer. Tokenizer loading
 * looks in local folders first and falls back to a hub download. The last helper looks up device
 * support in a given or built-in table. Each function stands alone and shares no state with the
 * others.
 */
#include "Dozoduz/Core/ModelUtilities.hpp"

#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/HubWrapper.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/Logging.hpp"

#include <algorithm>
#include <set>

namespace dozoduz::ModelUtilities {

// Example: (51865, 768) gives small, and (51864, 768) gives smallEn.
ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim) {
    switch (logitsDim) {
        case 51864:
            switch (encoderDim) {
                case 384: return ModelVariant::tinyEn;
                case 512: return ModelVariant::baseEn;
                case 768: return ModelVariant::smallEn;
                case 1024: return ModelVariant::mediumEn;
                // An unknown encoder width falls back silently; only an unknown vocabulary size is
                // logged.
                default: return ModelVariant::baseEn;
            }
        case 51865:
            switch (encoderDim) {
                case 384: return ModelVariant::tiny;
                case 512: return ModelVariant::base;
                case 768: return ModelVariant::small;
                case 1024: return ModelVariant::medium;
                case 1280: return ModelVariant::largev2;
                default: return ModelVariant::base;
            }
        // Here the encoder width is not consulted: every model with this vocabulary size maps to
        // largev3.
        case 51866: return ModelVariant::largev3;
        default:
            Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
            return ModelVariant::base;
    }
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles) {
    std::vector<std::string> filters;
    for (ModelVariant variant : allModelVariants) {
        const std::string text = description(variant);
        // Non-large text forms get a trailing "/", so they match only at the end of a folder name,
        // since folders below also end in "/". A text form containing "large" may match anywhere
        // inside the name.
        filters.push_back(text.find("large") != std::string::npos ? text : text + "/");
    }
    std::set<std::string> folders;
    for (const std::string& path : modelFiles) {
        // The folder is the first path component plus "/". A path with no "/" is taken whole,
        // because find returns npos and substr then keeps everything. Example:
        // "whisper-tiny/AudioEncoder.mlmodelc/weights" gives "whisper-tiny/".
        const std::string folder = path.substr(0, path.find('/')) + "/";
        const bool named = std::any_of(filters.begin(), filters.end(),
                                       [&](const std::string& filter) { return folder.find(filter) != std::string::npos; });
        // The set removes duplicate folders and keeps them in string order, and the stable sort
        // below uses that order as its starting point.
        if (named) folders.insert(folder);
    }
    std::vector<std::string> names;
    // Only one trailing "/" is trimmed, which gives back the bare folder name.
    for (const std::string& folder : folders) names.push_back(dadodizuroz::trimmingFromEnd(folder, "/", 1));

    // The size of a name: the first text form, in case order, that it contains.
    auto sizeOf = [](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < allModelVariants.size(); ++i) {
            if (name.find(description(allModelVariants[i])) != std::string::npos) return i;
        }
        return std::nullopt;
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto sizeA = sizeOf(a);
        const auto sizeB = sizeOf(b);
        if (sizeA == sizeB) return a < b;
        // Names that match no variant sort after all named ones. Two such names compare equal in
        // size, so the earlier branch orders them by string.
        if (!sizeA) return false;
        if (!sizeB) return true;
        return *sizeA < *sizeB;
    });
    return names;
}

std::string tokenizerNameForVariant(ModelVariant variant) { return "openai/whisper-" + description(variant); }

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
                                                const std::vector<std::filesystem::path>& additionalSearchPaths,
                                                bool useBackgroundSession) {
    namespace fs = std::filesystem;
    const std::string repository = tokenizerNameForVariant(variant);
    // The hub client is built with the given tokenizer folder as its download base. That also
    // decides hubFolder, the first place searched.
    const dadodizuroz::HubApiWrapper hub(tokenizerFolder, std::nullopt, std::nullopt, useBackgroundSession);
    const fs::path hubFolder = hub.localRepoLocation({repository, dadodizuroz::HubApiWrapper::RepoType::models});

    // Search order: the hub's repository folder, then the given folder, then the extra paths. The
    // first folder holding "tokenizer.json" wins.
    std::vector<fs::path> candidates{hubFolder};
    if (tokenizerFolder) candidates.push_back(*tokenizerFolder);
    candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());
    std::optional<fs::path> local;
    for (const fs::path& candidate : candidates) {
        const fs::path file = candidate / "tokenizer.json";
        // The error_code overload makes an unreadable path count as "not found" instead of
        // throwing.
        std::error_code error;
        const bool found = fs::exists(file, error);
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (found ? "found" : "not found"));
        if (found) {
            local = candidate;
            Logging::debug("Found local tokenizer at " + candidate.string());
            break;
        }
    }
    if (!local) Logging::debug("No tokenizer found in any local search paths");

    if (local) {
        Logging::debug("Loading tokenizer from " + local->string());
        try {
            return std::make_shared<WhisperTokenizerWrapper>(dadodizuroz::AutoTokenizerWrapper::fromModelFolder(*local, hub, true), *local);
        } catch (const std::exception& error) {
            Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
        }
    }
    Logging::debug("Downloading tokenizer from Hub at file://" + hubFolder.string());
    // The downloaded tokenizer is tied to hubFolder, even when a different local folder was tried
    // and failed.
    return std::make_shared<WhisperTokenizerWrapper>(dadodizuroz::AutoTokenizerWrapper::fromPretrained(repository, hub, true), hubFolder);
}

ModelSupport modelSupport(const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& from) {
    return (from ? *from : Constants::fallbackModelSupportConfig()).modelSupport(deviceIdentifier);
}

}  // namespace dozoduz::ModelUtilities
