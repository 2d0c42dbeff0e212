#pragma once

// Private to the ONNX front end: the only place that sees the protobuf classes.

#include "Platform/ML/Runtime/Tensor.hpp"

#include <onnx/onnx_pb.h>

#include <filesystem>
#include <optional>

namespace platform::ml::runtime::onnxfile {

// The runtime's element type for an ONNX data type, for graph inputs and outputs (exact types only).
std::optional<ElementType> exactElementType(int onnxType);
std::string onnxTypeName(int onnxType);

// Converts a TensorProto; external data is read from files under `folder` (nullptr: not allowed).
// Unsigned 16/32/64-bit and bfloat16 data are widened to int32/int64/float32.
Tensor tensorFromProto(const onnx::TensorProto& proto, const std::filesystem::path* folder);

// Reads whole files with a clear error.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file);

}  // namespace platform::ml::runtime::onnxfile
