#pragma once

// ONNX's element type numbers (TensorProto.DataType), as Cast's "to" attribute takes them.

#include <cstdint>

namespace testsupport {

inline constexpr std::int64_t onnxFloat = 1;
inline constexpr std::int64_t onnxInt32 = 6;
inline constexpr std::int64_t onnxInt64 = 7;
inline constexpr std::int64_t onnxFloat16 = 10;

}  // namespace testsupport
