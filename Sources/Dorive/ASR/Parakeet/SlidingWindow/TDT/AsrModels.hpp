#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Dorive/ASR/Shared/Vocabulary.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace dorive {

// One loaded Parakeet TDT model set, and the static operations that fetch, check and load such sets. Copies
// share the model objects.
//
// Directory convention: every operation that takes a model directory works in the folder of the version's
// repository beside it, <parent of the argument>/<local folder name>; the argument's own last component is not used.
struct AsrModels {
    std::shared_ptr<platform::ml::MLModel> encoder;  // none for tdtCtc110m
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;
    std::shared_ptr<platform::ml::MLModel> ctcHead;  // only ever present for tdtCtc110m
    platform::ml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    // Preprocessor and encoder are two models (every version but tdtCtc110m).
    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    // The v2 file set.
    static const std::set<std::string>& requiredModelNames();

    // ---- loading ----

    // Fetches missing files through the model hub and loads every model of the set with its compute units (the
    // split preprocessor always on the CPU), then the vocabulary. Errors: the hub's, AsrModelsError.
    static AsrModels load(const std::filesystem::path& from,
                          const std::optional<platform::ml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static AsrModels loadFromCache(const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // v3 with the int8 encoder, from the given folder or the default one.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                          std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // CPU only when the environment has a variable "CI" (any value), else CPU and Neural Engine.
    static platform::ml::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static platform::ml::MLPredictionOptions optimizedPredictionOptions();

    // ---- download, presence and validation ----

    // Puts the set of the version into <parent of the target>/<local folder name> (the target defaults to the
    // version's folder in the SDK's models directory) unless it is there already, test-loading each model once,
    // then makes sure the vocabulary is there. Returns the target. A forced download starts that repository
    // folder afresh; a target with another name is left alone.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Every required model and the vocabulary exist in the version's folder beside `at`. Never throws.
    static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // The version detected from the path (case ignored; v3 when none matches), with the int8 encoder.
    static bool modelsExist(const std::filesystem::path& at);
    // Loads every model of the default folder on the CPU; false (logged) when a file is missing or a model fails.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

private:
    static Vocabulary loadVocabulary(const std::filesystem::path& from, AsrModelVersion version);
    static void ensureVocabularyDownloaded(AsrModelVersion version, const std::filesystem::path& targetDir,
                                           std::stop_token stop);
};

// The folder whose child the repository folder is: the argument's parent (a trailing "/" ignored).
std::filesystem::path repositoryParent(const std::filesystem::path& directory);

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string computeUnitsName(platform::ml::MLComputeUnits units);

}  // namespace dorive
