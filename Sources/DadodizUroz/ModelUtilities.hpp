#pragma once

#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

using platform::ml::MLComputeUnits;

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other raw value.
std::string description(MLComputeUnits units);
// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for any other raw value.
std::string displayName(MLComputeUnits units);

// An object that loads and unloads one model (offered to users of the module).
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;
    virtual void loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode) = 0;
    virtual void unloadModel() = 0;
    void loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits) { loadModel(at, computeUnits, false); }
};

// A prediction awaited by the caller; the runtime's prediction already runs off no particular thread, so
// this is the runtime's own call. Prediction failures pass on unchanged.
std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model,
                                                                 const platform::ml::MLFeatureProvider& from,
                                                                 const platform::ml::MLPredictionOptions& options = {});
std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model,
                                                                 const platform::ml::MLFeatureProvider& from,
                                                                 platform::ml::MLState& using_,
                                                                 const platform::ml::MLPredictionOptions& options = {});

namespace ModelUtilities {

// "<name>.mlmodelc" in the folder, unless only the package "<name>.mlpackage" is there: then the package's
// "Data/com.apple.CoreML/model.mlmodel". Never fails; the compiled path is returned when neither exists.
std::filesystem::path detectModelURL(const std::filesystem::path& inFolder, const std::string& named);
// With recursive, the compiled model of that name anywhere below the folder (packages are not searched).
std::filesystem::path detectModelURL(const std::filesystem::path& inFolder, const std::string& named, bool recursive);
// The first compiled model of the folder, else the model file of its first package, else nothing.
std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& inFolder);

// The declared shape of a multi-array input or output; nothing for no model, an unknown name, another
// feature type or a feature without a multi-array constraint.
std::optional<std::vector<std::int64_t>> getModelInputShape(const platform::ml::MLModel* model, const std::string& named);
std::optional<std::vector<std::int64_t>> getModelOutputShape(const platform::ml::MLModel* model, const std::string& named);
// One entry of that shape; nothing when the position is outside it.
std::optional<std::int64_t> getModelInputDimension(const platform::ml::MLModel* model, const std::string& named,
                                                   std::int64_t position);
std::optional<std::int64_t> getModelOutputDimension(const platform::ml::MLModel* model, const std::string& named,
                                                    std::int64_t position);

}  // namespace ModelUtilities

}  // namespace dadodizuroz
