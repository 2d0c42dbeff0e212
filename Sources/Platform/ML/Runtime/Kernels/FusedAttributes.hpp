#pragma once

// The attributes by which the graph rewrites tell a kernel what they folded into its node.
namespace platform::ml::runtime {

// The attribute by which the embedding rewrite tells an LSTM that its input is already multiplied by W.
inline constexpr const char* projectedInputAttribute = "quendel.projected_input";

// The attribute by which an LSTM clips its cell state after each update instead of the gate inputs.
inline constexpr const char* cellClipAttribute = "quendel.clip_cell";

// The attribute by which a Conv applies v < 0 ? slope * v : v to its output: a Relu (slope 0) or LeakyRelu
// folded into it.
inline constexpr const char* fusedNegativeSlopeAttribute = "quendel.negative_slope";

// The attribute by which a Conv max-pools its output over 2x2 windows at stride 2 (no padding, floor mode): a
// MaxPool folded into it.
inline constexpr const char* fusedPairPoolingAttribute = "quendel.pair_pooling";

// The attribute by which a MatMul with a bias folded in (its third input) applies v * sigmoid(v) to the sum: a
// Sigmoid and Mul (Swish) folded into it.
inline constexpr const char* fusedSwishAttribute = "quendel.swish";

// The attribute by which a MatMul with a bias folded in applies the exact GELU, v/2 * (1 + erf(v / sqrt(2))), to
// the sum: the five steps of its usual export (or a Gelu node) folded into it.
inline constexpr const char* fusedGeluAttribute = "quendel.gelu";

// The attributes by which MatMul reads its first or second input through a transpose (the Transpose's perm)
// that was folded into it.
inline constexpr const char* transposedInputAttributes[2] = {"quendel.perm_a", "quendel.perm_b"};

// The operator (in the runtime's own domain) of a snake activation x + 1/alpha * sin(alpha * x)^2 folded from its
// five element-wise steps; inputs x and alpha, broadcast as the steps would.
inline constexpr const char* fusedDomain = "quendel";
inline constexpr const char* snakeOperator = "Snake";

// The operator (in the same domain) of attention's masked softmax over the last axis, softmax(scale * scores +
// mask_scale * Expand(mask, shape)), folded from its Mul, Mul, Add and Softmax: inputs scores, mask and the
// Expand's shape, attributes below. The expanded mask is never made.
inline constexpr const char* maskedSoftmaxOperator = "MaskedSoftmax";
inline constexpr const char* scoresScaleAttribute = "scale";
inline constexpr const char* maskScaleAttribute = "mask_scale";

// The operator (in the same domain) of attention, softmax(scale * Q K + mask_scale * Expand(mask, shape)) V over
// the last axis of the scores, folded from its two products and the softmax between them: inputs Q, K, V and
// optionally the mask and its shape; Q, K and V read through the transposes folded into the products (perms
// below), scale and mask_scale as for the masked softmax.
inline constexpr const char* attentionOperator = "Attention";
inline constexpr const char* attentionPermAttributes[3] = {"quendel.perm_q", "quendel.perm_k", "quendel.perm_v"};

}  // namespace platform::ml::runtime
