/*
 * Turns a package into a compiled bundle inside a fresh temporary folder. compilePackage first
 * loads every graph and builds its interface from the package metadata, so nothing is written
 * unless all of them pass. Only then does write copy the data folder and rename its graphs into
 * the compiled layout. A failure in either step is rethrown as compilationFailed, and a failed
 * write removes the temporary folder.
 */
#include "Platform/ML/Bundle/PackageCompiler.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/Bundle/ModelInterface.hpp"
#include "Platform/ML/MLModelError.hpp"

namespace platform::ml::bundle {

namespace fs = std::filesystem;

namespace {

// The package's name: the nearest enclosing "*.mlpackage" folder, else the opened path's stem.
std::string packageName(const fs::path& location) {
    // Walks up from the opened path until the root. For /m/A.mlpackage/Data/x/model.mlmodel the
    // result is A; for /m/B.mlmodel, with no package above it, it is the stem B.
    for (fs::path path = location; !path.empty() && path != path.root_path(); path = path.parent_path()) {
        if (path.extension() == ".mlpackage") return path.stem().string();
    }
    return location.stem().string();
}

void validate(const ModelSource& package) {
    auto graphs = package.allGraphFiles();
    if (graphs.empty()) throw MLModelError(MLModelError::Kind::invalidBundle, package.displayName() + " holds no graph");
    for (const auto& file : graphs) {
        auto graph = package.loadGraph(file);
        // The interface is built only for its checks and then discarded.
        ModelInterface::build(*graph, package.metadata, package.displayName());
    }
}

void write(const ModelSource& package, const fs::path& bundle) {
    // Everything beside the model file is copied, weights and metadata.json included, so external
    // tensor data still resolves relative to the bundle.
    fs::copy(package.dataFolder, bundle, fs::copy_options::recursive);
    if (fs::exists(package.mainGraph)) {
        // The main graph must end up as model.onnx, the name openCompiledBundle looks for.
        fs::rename(bundle / fs::relative(package.mainGraph, package.dataFolder), bundle / "model.onnx");
    }
    for (const auto& function : package.metadata.functions) {
        fs::path functions = bundle / "functions";
        // Function graphs get the .onnx extension that graphFile expects in a compiled bundle.
        fs::rename(functions / (function + package.graphExtension), functions / (function + ".onnx"));
    }
    // This is the marker openCompiledBundle requires; its content is not read.
    files::writeAtomically(bundle / "coremldata.bin", std::string_view("quendel compiled model\n"));
}

}  // namespace

fs::path compilePackage(const ModelSource& package) {
    std::string origin = package.location.string();
    try {
        validate(package);
    } catch (const MLModelError& error) {
        // The original error kind is replaced; its message is kept inside the new one.
        throw MLModelError(MLModelError::Kind::compilationFailed, "Cannot compile " + origin + ": " + error.what());
    }
    fs::path folder;
    try {
        folder = files::makeUniqueDirectory("quendel-compiled-");
        fs::path bundle = folder / (packageName(package.location) + ".mlmodelc");
        write(package, bundle);
        return bundle;
    } catch (const std::exception& error) {
        std::error_code ignored;
        // folder is still empty when makeUniqueDirectory itself threw, and then there is nothing
        // to remove.
        if (!folder.empty()) fs::remove_all(folder, ignored);
        throw MLModelError(MLModelError::Kind::compilationFailed,
                           "Cannot write the compiled model of " + origin + ": " + error.what());
    }
}

}  // namespace platform::ml::bundle
