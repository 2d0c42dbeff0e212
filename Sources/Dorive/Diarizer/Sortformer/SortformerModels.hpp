#pragma once

#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// The loaded streaming Sortformer model with the six input arrays it is fed through. The arrays are sized from
// the configuration, allocated once and overwritten by every run; copies of a value share them, so one value
// and its copies serve one caller at a time.
class SortformerModels {
public:
    // The streaming geometry a bundle declares in its metadata.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;      // cache rows, FIFO rows, chunk rows; numSpeakers values each
        std::vector<float> chunkEmbeddings;  // preEncoderDims values per chunk frame
        std::int64_t chunkLength = 0;        // valid pre-encoder frames, as the model reports them
    };

    // Allocates the six input arrays; DiarizerError memoryAllocationFailed when that fails.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                     double compilationDuration);

    // Loads the model at a local path (a package is compiled first). Without compute units the
    // recommendedComputeUnits rule chooses them. Errors of the compiler and the runtime pass through.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    // Downloads the configuration's bundle from the SDK's repository when needed (into cacheDirectory, else the
    // SDK's models folder) and loads it. SortformerError modelLoadFailed for a configuration without a variant
    // (before any download) or when the bundle did not load; the hub's errors pass through.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                                const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // CPU only for the fp16 high-context bundles on machines with less than 8 GiB (with a warning), all units
    // otherwise. `physicalMemoryBytes` replaces the machine's own figure.
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
    // Low-precision GPU accumulation allowed; CPU and Neural Engine when the environment has "CI", else all.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    // The geometry in the model's metadata, or none when it is missing or unreadable.
    std::optional<EmbeddedConfig> embeddedConfig() const;
    // Logs the mismatch error when the model declares a geometry other than the configuration's; nothing else
    // changes. Returns whether it did.
    bool reportConfigurationMismatch(const SortformerConfig& config) const;

    // One run on a chunk's mel window (frame-major) with the state's cache and FIFO. Inputs are cut to their
    // arrays' sizes and the rest is zero. SortformerError inferenceFailed when an output is missing; the
    // runtime's errors pass through.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    const std::shared_ptr<platform::ml::MLModel>& mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }

private:
    std::shared_ptr<platform::ml::MLModel> mainModel_;
    double compilationDuration_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::ml::MLMultiArray> chunkArray_;
    std::shared_ptr<platform::ml::MLMultiArray> chunkLengthArray_;
    std::shared_ptr<platform::ml::MLMultiArray> fifoArray_;
    std::shared_ptr<platform::ml::MLMultiArray> fifoLengthArray_;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheArray_;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheLengthArray_;
};

// The variant's case name as the warnings print it ("highContextV2_1").
std::string caseName(ModelNames::Sortformer::Variant variant);

}  // namespace dorive
