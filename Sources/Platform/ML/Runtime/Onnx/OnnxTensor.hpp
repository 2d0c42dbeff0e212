#pragma once

#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform::ml::runtime {

// Reads one serialized ONNX TensorProto (the format of ONNX test data and of constant tensors), keeping the
// element type it declares. `name` receives the tensor's name when given. Throws RuntimeError.
Tensor readOnnxTensor(std::span<const std::uint8_t> bytes, std::string* name = nullptr);
Tensor readOnnxTensorFile(const std::filesystem::path& file, std::string* name = nullptr);

}  // namespace platform::ml::runtime
