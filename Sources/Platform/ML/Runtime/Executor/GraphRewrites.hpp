#pragma once

#include "Platform/ML/Runtime/Ir/Model.hpp"

namespace platform::ml::runtime {

// Constants in the types kernels compute in (float32, int64, bool); quantized tensors read only by
// (De)QuantizeLinear stay narrow until those run.
void canonicalizeConstants(ir::Model& model);

// Rewrites that change how a model computes, never what: each keeps every output equal up to float
// rounding. Also drops constants nothing reads.
void rewriteForSpeed(ir::Model& model);

// The attribute by which the embedding rewrite tells an LSTM that its input is already multiplied by W.
inline constexpr const char* projectedInputAttribute = "quendel.projected_input";

// The attribute by which an LSTM clips its cell state after each update instead of the gate inputs.
inline constexpr const char* cellClipAttribute = "quendel.clip_cell";

// The attribute by which a Conv applies v < 0 ? slope * v : v to its output: a Relu (slope 0) or LeakyRelu
// folded into it.
inline constexpr const char* fusedNegativeSlopeAttribute = "quendel.negative_slope";

// The attributes by which MatMul reads its first or second input through a transpose (the Transpose's perm)
// that was folded into it.
inline constexpr const char* transposedInputAttributes[2] = {"quendel.perm_a", "quendel.perm_b"};

}  // namespace platform::ml::runtime
