#pragma once

#include "Platform/ML/Bundle/BundleMetadata.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Mil/ProgramLoader.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace platform::ml::bundle {

// The files of one model, found from a path: a compiled bundle or a package (or the package's model file).
//
// Compiled bundle `Name.mlmodelc/`: coremldata.bin (required marker; content free), model.onnx (the default
// function's graph), functions/<name>.onnx (one graph per function of a multi-function bundle),
// metadata.json (optional, see BundleMetadata), weights/ and any other external tensor data, resolved
// relative to the bundle folder. Without model.onnx, the platform's compiled ML program: model.mil (every
// function in one text) with weights/weight.bin; coremldata.bin's content is not read.
// Package `Name.mlpackage/`: Manifest.json, Data/com.apple.CoreML/model.mlmodel (an ONNX graph),
// functions/<name>.mlmodel, metadata.json and weights/ beside it; external data resolves relative to that
// data folder.
struct ModelSource {
    enum class Kind { compiledBundle, package };

    Kind kind = Kind::compiledBundle;
    std::filesystem::path location;    // what was opened: the bundle or package folder (or model file)
    std::filesystem::path dataFolder;  // where the graphs, metadata and weights are
    std::filesystem::path mainGraph;   // the default function's graph; may not exist in a multi-function bundle
    std::string graphExtension;        // ".onnx" or ".mlmodel"
    BundleMetadata metadata;
    std::shared_ptr<const runtime::mil::ProgramFile> program;  // set for a compiled ML program

    // Opens and checks the layout. Throws MLModelError: modelNotFound, invalidBundle, unsupportedFormat.
    static ModelSource open(const std::filesystem::path& path);

    // The graph file of a function (none: the default). Throws MLModelError (functionNotFound).
    std::filesystem::path graphFile(const std::optional<std::string>& functionName) const;
    // Every graph file of the model: the main graph when present, then each function's.
    std::vector<std::filesystem::path> allGraphFiles() const;

    // Reads and checks one graph file (external tensor data relative to dataFolder), its tensors held to
    // `limit`. Throws MLModelError: invalidBundle (unreadable), invalidModel (corrupt), unsupportedOperator.
    std::shared_ptr<const runtime::Graph> loadGraph(const std::filesystem::path& file, const runtime::AllocationLimit& limit = {}) const;

    std::string displayName() const { return location.filename().string(); }

    // One function ready to run, its tensors held to `limit`, with the metadata its interface is built from
    // and every state buffer of the bundle. Throws MLModelError as graphFile and loadGraph do.
    struct LoadedFunction {
        std::shared_ptr<const runtime::Graph> graph;
        BundleMetadata metadata;
        std::vector<StateSchema> bundleStates;
    };
    LoadedFunction loadFunction(const std::optional<std::string>& functionName, const runtime::AllocationLimit& limit = {}) const;
};

}  // namespace platform::ml::bundle
