/*
 * Turns compute-unit settings into names, passes predictions straight to the model, finds a
 * model's file in a folder and reads declared multi-array shapes. Folder lookups prefer a compiled
 * .mlmodelc directory over the model file inside an .mlpackage. Filesystem errors end a search
 * rather than throw. The shape readers build on shapeOf and the dimension readers on entryAt, so
 * each step can yield nothing instead of failing.
 */
#include "DadodizUroz/ModelUtilities.hpp"
#include "Platform/Files/Existence.hpp"

#include <system_error>

namespace dadodizuroz {

namespace fs = std::filesystem;

namespace {

// Where a package keeps its model file, relative to the package directory; both package branches
// below append it.
const fs::path packageModelFile = fs::path("Data") / "com.apple.CoreML" / "model.mlmodel";

// Nothing unless the name is declared and is a multi-array feature with a constraint; other
// feature types have no shape here.
std::optional<std::vector<std::int64_t>> shapeOf(const std::map<std::string, platform::ml::MLFeatureDescription>& features,
                                                 const std::string& named) {
    const auto found = features.find(named);
    if (found == features.end()) return std::nullopt;
    const auto& feature = found->second;
    if (feature.type != platform::ml::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    return feature.multiArrayConstraint->shape;
}

// Bounds-checked lookup: for shape [1, 80, 3000], position 2 gives 3000, while position 3 or -1
// gives nothing, as does an absent shape.
std::optional<std::int64_t> entryAt(const std::optional<std::vector<std::int64_t>>& shape, std::int64_t position) {
    if (!shape || position < 0 || position >= static_cast<std::int64_t>(shape->size())) return std::nullopt;
    return (*shape)[static_cast<std::size_t>(position)];
}

}  // namespace

std::string description(MLComputeUnits units) {
    switch (platform::ml::rawValue(units)) {
        case 0: return "cpuOnly";
        case 1: return "cpuAndGPU";
        case 2: return "all";
        case 3: return "cpuAndNeuralEngine";
        default: return "unknown";
    }
}

std::string displayName(MLComputeUnits units) {
    switch (platform::ml::rawValue(units)) {
        case 0: return "CPU";
        case 1: return "GPU";
        case 2: return "All";
        case 3: return "Neural Engine";
        default: return "Unknown";
    }
}

std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model,
                                                                 const platform::ml::MLFeatureProvider& from,
                                                                 const platform::ml::MLPredictionOptions& options) {
    return model.prediction(from, options);
}

std::shared_ptr<platform::ml::MLFeatureProvider> asyncPrediction(const platform::ml::MLModel& model,
                                                                 const platform::ml::MLFeatureProvider& from,
                                                                 platform::ml::MLState& using_,
                                                                 const platform::ml::MLPredictionOptions& options) {
    return model.prediction(from, using_, options);
}

fs::path ModelUtilities::detectModelURL(const fs::path& inFolder, const std::string& named) {
    const fs::path compiled = inFolder / (named + ".mlmodelc");
    const fs::path package = inFolder / (named + ".mlpackage") / packageModelFile;
    // The package wins only when no compiled directory exists. With neither present the compiled
    // path is still returned, so callers must check that it exists.
    if (platform::files::entryExists(package) && !platform::files::entryExists(compiled)) return package;
    return compiled;
}

fs::path ModelUtilities::detectModelURL(const fs::path& inFolder, const std::string& named, bool recursive) {
    if (!recursive) return detectModelURL(inFolder, named);
    const fs::path compiled = inFolder / (named + ".mlmodelc");
    // A compiled model directly in the folder is taken before any walk of its subfolders.
    if (platform::files::entryExists(compiled)) return compiled;
    const std::string wanted = named + ".mlmodelc";
    std::error_code error;
    // The error_code overloads make an unreadable or missing folder stop the walk instead of
    // throwing; the compiled path is then the fallback.
    fs::recursive_directory_iterator walk(inFolder, error), end;
    for (; !error && walk != end; walk.increment(error)) {
        if (walk->path().filename() == wanted) return walk->path();
    }
    return compiled;
}

std::optional<fs::path> ModelUtilities::detectModelURL(const fs::path& inFolder) {
    std::error_code error;
    std::vector<fs::path> entries;
    // Entries are gathered first so that a compiled model is preferred over any package, whatever
    // order the directory lists them in; within a kind, the first listed wins.
    for (fs::directory_iterator it(inFolder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // Only a listing that failed before its first entry gives nothing here; a listing cut short by
    // an error is still searched.
    if (error && entries.empty()) return std::nullopt;
    for (const auto& entry : entries) {
        if (entry.extension() == ".mlmodelc") return entry;
    }
    for (const auto& entry : entries) {
        if (entry.extension() == ".mlpackage") return entry / packageModelFile;
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelInputShape(const platform::ml::MLModel* model,
                                                                            const std::string& named) {
    if (!model) return std::nullopt;
    return shapeOf(model->modelDescription().inputDescriptionsByName, named);
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelOutputShape(const platform::ml::MLModel* model,
                                                                             const std::string& named) {
    if (!model) return std::nullopt;
    return shapeOf(model->modelDescription().outputDescriptionsByName, named);
}

std::optional<std::int64_t> ModelUtilities::getModelInputDimension(const platform::ml::MLModel* model,
                                                                   const std::string& named, std::int64_t position) {
    return entryAt(getModelInputShape(model, named), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimension(const platform::ml::MLModel* model,
                                                                    const std::string& named, std::int64_t position) {
    return entryAt(getModelOutputShape(model, named), position);
}

}  // namespace dadodizuroz
