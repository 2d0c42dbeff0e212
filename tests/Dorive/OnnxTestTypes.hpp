#pragma once

#include "support/OnnxBuilder.hpp"

namespace dorivetest {

// Short names for the element types of the tiny test graphs.
inline constexpr auto f32 = testsupport::OnnxType::Float32;
inline constexpr auto i32 = testsupport::OnnxType::Int32;
inline constexpr auto i64 = testsupport::OnnxType::Int64;

}  // namespace dorivetest
