#pragma once

#include "Platform/ML/Runtime/Ir/Model.hpp"
#include "Platform/ML/Runtime/Kernels/FusedAttributes.hpp"

namespace platform::ml::runtime {

// Constants in the types kernels compute in (float32, int64, bool); quantized tensors read only by
// (De)QuantizeLinear stay narrow until those run, and half-precision ones stay half (a Cast of one to float
// becomes that constant) until their readers' kernels are made.
void canonicalizeConstants(ir::Model& model);

// Rewrites that change how a model computes, never what: each keeps every output equal up to float
// rounding. Also drops constants nothing reads.
void rewriteForSpeed(ir::Model& model);

}  // namespace platform::ml::runtime
