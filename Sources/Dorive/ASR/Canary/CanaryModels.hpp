#pragma once

#include "Dorive/ASR/Shared/Tokenizer.hpp"
#include "Dorive/Shared/CanaryPrecision.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace dorive {

// One loaded Canary model set. A value; copies share the models, which stay loaded while any copy lives.
struct CanaryModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;  // samples to log-mel features
    std::shared_ptr<platform::ml::MLModel> encoder;       // features to encoder frames
    std::shared_ptr<platform::ml::MLModel> decoder;       // tokens and encoder frames to hidden states
    std::shared_ptr<platform::ml::MLModel> projection;    // one hidden state to vocabulary logits
    std::shared_ptr<const Tokenizer> tokenizer;           // "vocab.json"

    // <models root>/canary-1b-v2 unless complete for the precision (or always with `force`, after removing
    // the folder). Returns the folder; the hub's errors pass through.
    static std::filesystem::path download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // True when every file of the precision's set is complete in the folder (a bundle cut short by an
    // interrupted download is not); a set of packages only is not.
    static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);
    // Loads the four models (a package is compiled into a temporary copy when no compiled bundle is there)
    // and the vocabulary. ASRError processingFailed "Canary model not found: <name>" for a missing model.
    static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler = {},
                                        std::stop_token stop = {});
    // <Application Support>/Dorive/Models.
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace dorive
