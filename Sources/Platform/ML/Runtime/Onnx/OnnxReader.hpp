#pragma once

#include "Platform/ML/Runtime/Ir/Model.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform::ml::runtime {

// Turns a serialized ONNX ModelProto into the runtime's model description. External tensor data is read
// from files under externalDataFolder (never outside it). Throws RuntimeError.
ir::Model readOnnxModel(std::span<const std::uint8_t> bytes, const std::filesystem::path& externalDataFolder);

}  // namespace platform::ml::runtime
