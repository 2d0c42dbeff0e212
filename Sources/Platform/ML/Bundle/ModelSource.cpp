/*
 * Finds the files of one model on disk and turns them into loadable graphs. open tells the layout
 * from the path. A lone .mlmodel file, or a folder with Manifest.json or the .mlpackage extension,
 * is a package. Any other folder is a compiled bundle that must hold coremldata.bin. A compiled
 * bundle with neither model.onnx nor listed functions falls back to one model.mil program, and
 * loadFunction then takes functions, metadata and states from that program. File-system and
 * runtime failures are rethrown as MLModelError kinds, with the runtime's unsupportedOperator kept
 * apart from other load errors.
 */
#include "Platform/Files/JsonFile.hpp"
#include "Platform/ML/Bundle/ModelSource.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/Bundle/ProgramInterface.hpp"
#include "Platform/ML/Failures.hpp"
#include "Platform/ML/MLModelError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <new>

namespace platform::ml::bundle {

namespace fs = std::filesystem;

namespace {

// The default model file lives under this folder. Paths named by the manifest are taken relative
// to its Data part instead.
constexpr const char* packageDataFolder = "Data/com.apple.CoreML";

bool pathExists(const fs::path& path) {
    // Errors such as denied access count as absence, so callers report a missing file rather than
    // a file-system error.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A relative path that stays inside its folder: no root, no "..".
bool isContained(const fs::path& relative) {
    // "a/b.x" is contained, while "/a" and "a/../b" are not. Any ".." part is rejected, even one
    // that would stay inside.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
    return std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

BundleMetadata readMetadata(const fs::path& folder, const std::string& origin) {
    fs::path file = folder / "metadata.json";
    // With no file, default metadata applies. A file that exists but cannot be read is an invalid
    // bundle, and parse errors come from BundleMetadata::parse.
    if (!pathExists(file)) return {};
    std::string text;
    try {
        text = files::readText(file);
    } catch (const std::exception& error) {
        fail(MLModelError::Kind::invalidBundle, "Cannot read the metadata of " + origin + ": " + error.what());
    }
    return BundleMetadata::parse(text, origin);
}

// The model file a package's manifest names (relative to Data/), or the usual one.
fs::path packageModelFile(const fs::path& package) {
    fs::path manifestFile = package / "Manifest.json";
    if (!pathExists(manifestFile)) {
        fail(MLModelError::Kind::invalidBundle, package.string() + " is not a model package: Manifest.json is missing");
    }
    nlohmann::json manifest;
    try {
        manifest = readJsonFile(manifestFile);
    } catch (const std::exception& error) {
        fail(MLModelError::Kind::invalidBundle, "The manifest of " + package.string() + " cannot be read: " + error.what());
    }
    fs::path relative = fs::path(packageDataFolder) / "model.mlmodel";
    // A manifest that lacks these keys or has other types falls back silently to the default path.
    // Only a named path that leaves the package is an error.
    if (manifest.is_object() && manifest.contains("rootModelIdentifier") && manifest.contains("itemInfoEntries")) {
        const auto& root = manifest["rootModelIdentifier"];
        const auto& entries = manifest["itemInfoEntries"];
        if (root.is_string() && entries.is_object() && entries.contains(root.get<std::string>())) {
            const auto& entry = entries[root.get<std::string>()];
            if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
                fs::path named = entry["path"].get<std::string>();
                // A path entry "Models/m.mlmodel" resolves to <package>/Data/Models/m.mlmodel; an
                // entry with a root or a ".." part fails here.
                if (!isContained(named)) {
                    fail(MLModelError::Kind::invalidBundle,
                         "The manifest of " + package.string() + " names a model outside the package: " + named.string());
                }
                relative = fs::path("Data") / named;
            }
        }
    }
    return package / relative;
}

ModelSource openPackage(const fs::path& location, const fs::path& modelFile) {
    if (!pathExists(modelFile)) {
        fail(MLModelError::Kind::invalidBundle, location.string() + " has no model file (" + modelFile.string() + ")");
    }
    ModelSource source;
    source.kind = ModelSource::Kind::package;
    source.location = location;
    // Metadata, function graphs and weights are looked up beside the model file, not at the
    // package root.
    source.dataFolder = modelFile.parent_path();
    source.mainGraph = modelFile;
    source.graphExtension = ".mlmodel";
    source.metadata = readMetadata(source.dataFolder, location.filename().string());
    return source;
}

ModelSource openCompiledBundle(const fs::path& folder) {
    std::string name = folder.filename().string();
    // Only the marker's presence is checked; its content is not read.
    if (!pathExists(folder / "coremldata.bin")) {
        fail(MLModelError::Kind::invalidBundle,
             "The model bundle " + folder.string() + " is not a compiled model: coremldata.bin is missing");
    }
    ModelSource source;
    source.kind = ModelSource::Kind::compiledBundle;
    source.location = folder;
    source.dataFolder = folder;
    source.mainGraph = folder / "model.onnx";
    source.graphExtension = ".onnx";
    source.metadata = readMetadata(folder, name);
    // The program fallback applies only when model.onnx and a function list are both absent. A
    // multi-function bundle without model.onnx keeps mainGraph pointing at the absent file.
    if (!pathExists(source.mainGraph) && source.metadata.functions.empty()) {
        // model.onnx first; otherwise the platform's own compiled program.
        if (!pathExists(folder / "model.mil")) {
            // A folder named model0 is reported as unsupportedFormat rather than invalidBundle.
            if (pathExists(folder / "model0"))
                fail(MLModelError::Kind::unsupportedFormat, "The model bundle " + folder.string() + " is a compiled pipeline of several models, which this runtime cannot load");
            fail(MLModelError::Kind::invalidBundle, "The model bundle " + folder.string() + " has neither model.onnx nor model.mil");
        }
        source.mainGraph = folder / "model.mil";
        source.graphExtension = ".mil";
        try {
            source.program = runtime::mil::ProgramFile::open(source.mainGraph, folder);
        } catch (const runtime::RuntimeError& error) {
            auto kind = error.kind() == runtime::RuntimeError::Kind::unsupportedOperator ? MLModelError::Kind::unsupportedOperator
                                                                                          : MLModelError::Kind::invalidModel;
            fail(kind, "Cannot load the model " + name + " (model.mil): " + error.what());
        }
    }
    return source;
}

}  // namespace

ModelSource ModelSource::open(const fs::path& path) {
    if (!pathExists(path)) fail(MLModelError::Kind::modelNotFound, "No model at " + path.string());
    std::error_code error;
    // A regular file is accepted only as a package model file. It then serves as both location and
    // model file, so dataFolder is its parent.
    if (fs::is_regular_file(path, error)) {
        if (path.extension() == ".mlmodel") return openPackage(path, path);
        fail(MLModelError::Kind::invalidBundle, path.string() + " is not a compiled model bundle (a folder) or a package");
    }
    // Either sign makes a package. For a .mlpackage without Manifest.json, packageModelFile then
    // fails with invalidBundle.
    if (pathExists(path / "Manifest.json") || path.extension() == ".mlpackage") return openPackage(path, packageModelFile(path));
    return openCompiledBundle(path);
}

fs::path ModelSource::graphFile(const std::optional<std::string>& functionName) const {
    std::optional<std::string> function = functionName;
    if (!function) {
        // With no name, mainGraph is returned when it exists or when no functions are listed. In
        // that second case it may be absent, and loadGraph then fails on reading it. Otherwise the
        // declared default function is used, or else the first listed one.
        if (pathExists(mainGraph) || metadata.functions.empty()) return mainGraph;
        function = metadata.defaultFunctionName ? metadata.defaultFunctionName : metadata.functions.front();
    }
    bool known = std::find(metadata.functions.begin(), metadata.functions.end(), *function) != metadata.functions.end();
    // Besides being listed, the name must be a single relative path part, so a listed "../x" or
    // "a/b" cannot select a file outside functions/.
    if (!known || !isContained(*function) || fs::path(*function).has_parent_path()) {
        std::string available;
        for (const auto& name : metadata.functions) available += (available.empty() ? "" : ", ") + name;
        fail(MLModelError::Kind::functionNotFound, "The model " + displayName() + " has no function named '" + *function +
                                                       "' (functions: " + (available.empty() ? "none" : available) + ")");
    }
    // A function "f" resolves to functions/f.onnx in a compiled bundle and to functions/f.mlmodel
    // in a package.
    fs::path file = dataFolder / "functions" / (*function + graphExtension);
    if (!pathExists(file)) {
        fail(MLModelError::Kind::invalidBundle, "The model " + displayName() + " lacks the graph of function '" +
                                                    *function + "' (" + file.string() + ")");
    }
    return file;
}

std::shared_ptr<const runtime::Graph> ModelSource::loadGraph(const fs::path& file, const runtime::AllocationLimit& limit) const {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = files::readBytes(file);
    } catch (const std::exception& error) {
        fail(MLModelError::Kind::invalidBundle, "Cannot read the graph of " + displayName() + ": " + error.what());
    }
    try {
        return runtime::loadOnnx(bytes, dataFolder, limit);
    } catch (const runtime::RuntimeError& error) {
        auto kind = error.kind() == runtime::RuntimeError::Kind::unsupportedOperator ? MLModelError::Kind::unsupportedOperator
                                                                                      : MLModelError::Kind::invalidModel;
        fail(kind, "Cannot load the model " + displayName() + " (" + file.filename().string() + "): " + error.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        fail(MLModelError::Kind::invalidModel, "Cannot load the model " + displayName() + " (" +
                                                   file.filename().string() + "): " + error.what());
    }
}

ModelSource::LoadedFunction ModelSource::loadFunction(const std::optional<std::string>& functionName,
                                                      const runtime::AllocationLimit& limit) const {
    LoadedFunction result;
    if (!program) {
        result.graph = loadGraph(graphFile(functionName), limit);
        // Graph-file models share one metadata across all functions and take every state from it.
        result.metadata = metadata;
        result.bundleStates = metadata.stateSchema;
        return result;
    }
    // The name is checked against the program's own function list; metadata.functions plays no
    // part on this path.
    std::string name = functionName ? *functionName : program->defaultFunction();
    auto names = program->functionNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string available;
        for (const auto& known : names) available += (available.empty() ? "" : ", ") + known;
        fail(MLModelError::Kind::functionNotFound,
             "The model " + displayName() + " has no function named '" + name + "' (functions: " + available + ")");
    }
    runtime::mil::ProgramFile::LoadedFunction function;
    try {
        function = program->load(name, limit);
    } catch (const runtime::RuntimeError& error) {
        auto kind = error.kind() == runtime::RuntimeError::Kind::unsupportedOperator ? MLModelError::Kind::unsupportedOperator
                                                                                      : MLModelError::Kind::invalidModel;
        fail(kind, "Cannot load the model " + displayName() + " (model.mil, function " + name + "): " + error.what());
    }
    result.graph = function.graph;
    // The function's metadata is derived from the program and the bundle metadata, with a flag
    // saying whether this is the program's default function.
    result.metadata = programFunctionMetadata(*program, function, metadata, name == program->defaultFunction(), displayName());
    result.bundleStates = programStates(*program, displayName());
    return result;
}

std::vector<fs::path> ModelSource::allGraphFiles() const {
    std::vector<fs::path> graphs;
    // Functions go through graphFile, so an unknown name or a missing function file throws here
    // rather than being skipped.
    if (pathExists(mainGraph)) graphs.push_back(mainGraph);
    for (const auto& function : metadata.functions) graphs.push_back(graphFile(function));
    return graphs;
}

}  // namespace platform::ml::bundle
