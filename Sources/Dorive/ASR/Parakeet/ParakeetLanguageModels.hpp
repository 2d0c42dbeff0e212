#pragma once

#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// What a per-language Parakeet model family is: its repository and file names, its blank id and log names.
// The SDK ships no concrete configuration; callers supply one.
struct ParakeetLanguageModelConfig {
    int blankId = 0;
    Repo repo = Repo::parakeetV3;
    std::string displayName;
    std::string logCategory;
    std::string preprocessorFileName;
    std::string encoderFileName;  // the int8 encoder when the family has variants
    std::string decoderFileName;
    std::string vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool hasEncoderVariants = false;
    std::optional<std::string> fp32EncoderFileName;
};

// One loaded per-language model set, and the operations that fetch, check and load such sets. The folder given
// to them is the repository folder (models root / the repository's folder name): existence checks, forced
// deletion and the vocabulary use it directly, the model hub its parent.
struct ParakeetLanguageModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;  // none when the family has no joint
    platform::ml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    int blankId = 0;

    // Errors: the hub's, AsrModelsError (missing models, missing or malformed vocabulary).
    static ParakeetLanguageModels load(const ParakeetLanguageModelConfig& config, const std::filesystem::path& from,
                                       bool useInt8Encoder,
                                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                       const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Fetches (and test-loads) the set unless it is complete; forced, starts the repository folder afresh.
    static std::filesystem::path download(const ParakeetLanguageModelConfig& config,
                                          const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static bool modelsExist(const ParakeetLanguageModelConfig& config, const std::filesystem::path& at);
    static ParakeetLanguageModels downloadAndLoad(const ParakeetLanguageModelConfig& config,
                                                  const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                                  const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelConfig& config);
    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();

private:
    static Vocabulary loadVocabulary(const ParakeetLanguageModelConfig& config, const std::filesystem::path& from);
};

}  // namespace dorive
