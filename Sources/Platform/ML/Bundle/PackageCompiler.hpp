#pragma once

#include "Platform/ML/Bundle/ModelSource.hpp"

#include <filesystem>

namespace platform::ml::bundle {

// Validates a package and writes its compiled bundle `<package name>.mlmodelc` (coremldata.bin,
// model.onnx, functions/<name>.onnx, metadata.json, weights/ and whatever else the data folder holds) into a
// new folder under the temporary folder. Returns the bundle's path. Throws MLModelError
// (compilationFailed) with the reason; nothing is left behind on failure.
std::filesystem::path compilePackage(const ModelSource& package);

}  // namespace platform::ml::bundle
