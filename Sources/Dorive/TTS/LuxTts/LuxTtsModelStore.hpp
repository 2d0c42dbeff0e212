#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

class LuxTtsTokenizer;

// The LuxTts models of one engine instance: the text encoder, the flow-matching decoder and the token table,
// loaded together, and the two vocoders, each loaded the first time a synthesis needs its length and then
// kept. Any thread may call; loads run one at a time.
class LuxTtsModelStore {
public:
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::ml::MLComputeUnits> computeUnitsOverride);
    ~LuxTtsModelStore();

    // Fetches missing files, then loads the encoder, the decoder and the token table; returns at once when the
    // encoder, the decoder and the token table are loaded. Throws the downloader's errors, LuxTtsError::modelFileNotFound, corruptedModel or
    // tokenizerFailed; what loaded before a failure stays loaded.
    void loadIfNeeded(const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // LuxTtsError::notInitialized when absent.
    std::shared_ptr<platform::ml::MLModel> textEncoder() const;
    std::shared_ptr<platform::ml::MLModel> fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;

    // The vocoder for 282 frames, or for 555 for any other bucket; loaded on first use, also after unload().
    // notInitialized before the repository folder is known.
    std::shared_ptr<platform::ml::MLModel> vocoder(int bucket);

    // Drops every model and the token table; the repository folder stays known.
    void unload();

    // The units the encoder and decoder load with: the override, else the Neural Engine for "ane", else GPU.
    platform::ml::MLComputeUnits mainComputeUnits() const;
    // The vocoders': the override, else GPU whatever the variant.
    platform::ml::MLComputeUnits vocoderComputeUnits() const;

private:
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                     const platform::ml::MLModelConfiguration& config) const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    const std::string variant_;
    mutable std::mutex stateMutex_;
    std::mutex loadMutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::ml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::ml::MLModel> fmDecoderModel_;
    std::map<int, std::shared_ptr<platform::ml::MLModel>> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace dorive
