#include "Platform/ML/Runtime/Executor/GraphRewrites.hpp"

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace platform::ml::runtime {

namespace {

bool isDefaultDomain(const ir::Node& node) { return node.domain.empty() || node.domain == "ai.onnx"; }

struct Uses {
    std::unordered_map<std::string, std::size_t> producer;  // value -> node index
    std::unordered_map<std::string, int> readers;           // value -> number of node inputs reading it
    std::unordered_set<std::string> outputs;

    explicit Uses(const ir::Model& model) {
        for (std::size_t n = 0; n < model.nodes.size(); ++n) {
            for (auto& name : model.nodes[n].outputs)
                if (!name.empty()) producer[name] = n;
            for (auto& name : model.nodes[n].inputs)
                if (!name.empty()) ++readers[name];
        }
        for (auto& value : model.outputs) outputs.insert(value.info.name);
    }

    // Read by exactly one node input and not an output of the graph.
    bool private_(const std::string& name) const {
        auto it = readers.find(name);
        return it != readers.end() && it->second == 1 && !outputs.count(name);
    }
};

// A float constant: float32, or half precision kept as the file stored it (widened where it is read).
bool isFloatConstant(const Tensor* t) { return t->type() == ElementType::Float32 || t->type() == ElementType::Float16; }

const Tensor* constantOf(const ir::Model& model, const std::string& name) {
    auto it = model.constants.find(name);
    return it == model.constants.end() ? nullptr : &it->second;
}

// Attributes the rewrites set on the nodes they fold into.
ir::Attribute floatAttribute(float value) {
    ir::Attribute attribute;
    attribute.kind = ir::Attribute::Kind::Float;
    attribute.f = value;
    return attribute;
}

ir::Attribute flagAttribute() {
    ir::Attribute attribute;
    attribute.kind = ir::Attribute::Kind::Int;
    attribute.i = 1;
    return attribute;
}

// A transducer's prediction network feeds an embedding lookup into an LSTM: Gather(table, token) ->
// [Transpose/Identity] -> LSTM. The LSTM multiplies each looked-up row by W; multiplying the whole table
// by W once at load lets every call look up the product instead, so the per-token step no longer reads W
// at all. Done only when the product table is not much larger than what it replaces.
void foldEmbeddingIntoLstm(ir::Model& model) {
    Uses uses(model);
    for (auto& lstm : model.nodes) {
        if (lstm.opType != "LSTM" || !isDefaultDomain(lstm) || lstm.inputs.size() < 3 || lstm.attributes.count(projectedInputAttribute))
            continue;
        auto direction = lstm.attributes.find("direction");
        if (direction != lstm.attributes.end() && direction->second.s == "bidirectional") continue;
        const Tensor* weights = constantOf(model, lstm.inputs[1]);
        if (!weights || !isFloatConstant(weights) || weights->rank() != 3 || weights->shape()[0] != 1) continue;
        std::int64_t gateRows = weights->shape()[1];
        std::int64_t width = weights->shape()[2];

        // Walk back from the LSTM's input through layout-only steps that keep the last axis last.
        std::string value = lstm.inputs[0];
        std::vector<std::size_t> chain;
        bool usable = true;
        for (;;) {
            auto producer = uses.producer.find(value);
            // (The length bound also ends the walk in a malformed graph whose steps form a cycle.)
            if (producer == uses.producer.end() || !uses.private_(value) || chain.size() > 8) {
                usable = false;
                break;
            }
            ir::Node& node = model.nodes[producer->second];
            if (!isDefaultDomain(node)) {
                usable = false;
                break;
            }
            if (node.opType == "Gather") break;
            bool layoutOnly = node.opType == "Identity";
            if (node.opType == "Transpose") {
                auto perm = node.attributes.find("perm");
                layoutOnly = perm != node.attributes.end() && !perm->second.ints.empty() &&
                             perm->second.ints.back() == static_cast<std::int64_t>(perm->second.ints.size()) - 1;
            }
            if (!layoutOnly || node.inputs.empty()) {
                usable = false;
                break;
            }
            chain.push_back(producer->second);
            value = node.inputs[0];
        }
        if (!usable) continue;
        ir::Node& gather = model.nodes[uses.producer.at(value)];
        auto axis = gather.attributes.find("axis");
        if ((axis != gather.attributes.end() && axis->second.i != 0) || gather.inputs.size() != 2) continue;
        const Tensor* table = constantOf(model, gather.inputs[0]);
        if (!table || !isFloatConstant(table) || table->rank() != 2 || table->shape()[1] != width) continue;
        std::int64_t rows = table->shape()[0];
        // Both tables exist, so their sizes fit; the product table's may not.
        std::int64_t replaced = rows * width + gateRows * width;
        auto productSize = multiplyExactly(rows, gateRows);
        if (!productSize || *productSize > 2 * replaced || *productSize > (std::int64_t{1} << 26)) continue;

        Tensor projected = Tensor::uninitialized(ElementType::Float32, {rows, gateRows});
        Tensor tableValues = convertTensor(*table, ElementType::Float32), weightValues = convertTensor(*weights, ElementType::Float32);
        kernels::gemm(false, true, rows, gateRows, width, 1.0f, tableValues.data<float>(), width, weightValues.data<float>(), width, 0.0f,
                      projected.data<float>(), gateRows);
        std::string name = gather.inputs[0] + "@" + lstm.inputs[1];
        model.constants[name] = std::move(projected);
        gather.inputs[0] = name;
        lstm.inputs[1].clear();
        ir::Attribute flag;
        flag.kind = ir::Attribute::Kind::Int;
        flag.i = 1;
        lstm.attributes[projectedInputAttribute] = flag;
    }
}

// Attention transposes its queries, keys and values into (heads, time, width) and the keys once more for
// the scores; a product can read each of them in place with BLAS's transpose flag and leading dimension.
// A Transpose of a computed value read by nothing but a MatMul is folded into that MatMul, provided the
// innermost axis of its input stays one of the two matrix axes (the rows or the columns stay contiguous).
// A product by a constant matrix keeps its transpose: it multiplies by panels packed at load with its bias
// folded in, where reading through the transpose would make it one product per batch (per frame, for the
// frames-first layout of an exported multi-head attention), each reading the whole matrix.
void foldTransposesIntoMatMul(ir::Model& model) {
    Uses uses(model);
    for (auto& matMul : model.nodes) {
        if (matMul.opType != "MatMul" || !isDefaultDomain(matMul) || matMul.inputs.size() != 2) continue;
        const Tensor* weights = constantOf(model, matMul.inputs[1]);
        if (weights && weights->type() == ElementType::Float32 && weights->rank() == 2) continue;
        for (std::size_t operand = 0; operand < 2; ++operand) {
            const std::string& value = matMul.inputs[operand];
            auto producer = uses.producer.find(value);
            if (value.empty() || producer == uses.producer.end() || !uses.private_(value)) continue;
            const ir::Node& transpose = model.nodes[producer->second];
            if (transpose.opType != "Transpose" || !isDefaultDomain(transpose) || transpose.inputs.size() != 1) continue;
            if (matMul.attributes.count(transposedInputAttributes[operand])) continue;
            auto perm = transpose.attributes.find("perm");
            if (perm == transpose.attributes.end()) continue;
            const auto& axes = perm->second.ints;
            // A constant is transposed once at load, by folding, unless it is a weight matrix the product packs: that
            // is packed straight from it as it is stored (a linear layer's weight [out, in], in half precision
            // where the file has it so), with no transposed copy on the way.
            if (const Tensor* weight = constantOf(model, transpose.inputs[0]))
                if (operand == 0 || weight->rank() != 2 || axes != std::vector<std::int64_t>{1, 0} || !isFloatConstant(weight)) continue;
            auto rank = static_cast<std::int64_t>(axes.size());
            if (rank < 2 || (axes[rank - 1] != rank - 1 && axes[rank - 2] != rank - 1)) continue;
            ir::Attribute attribute;
            attribute.kind = ir::Attribute::Kind::Ints;
            attribute.ints = axes;
            matMul.attributes[transposedInputAttributes[operand]] = attribute;
            matMul.inputs[operand] = transpose.inputs[0];
        }
    }
}

// Keeps the nodes not marked, in their order.
void dropNodes(ir::Model& model, const std::vector<bool>& dropped) {
    std::size_t kept = 0;
    for (std::size_t n = 0; n < model.nodes.size(); ++n) {
        if (dropped[n]) continue;
        if (kept != n) model.nodes[kept] = std::move(model.nodes[n]);
        ++kept;
    }
    model.nodes.resize(kept);
}

// Folds each one-input, one-output node that `fold` takes into the Conv whose result it alone reads:
// fold(node, conv) marks the Conv with what it is to do instead, or declines; the Conv then writes the node's
// output and the node goes.
template <typename Fold> void foldIntoConv(ir::Model& model, Fold fold) {
    Uses uses(model);
    std::vector<bool> folded(model.nodes.size(), false);
    for (std::size_t a = 0; a < model.nodes.size(); ++a) {
        const ir::Node& node = model.nodes[a];
        if (!isDefaultDomain(node) || node.inputs.size() != 1 || node.outputs.size() != 1 || node.outputs[0].empty()) continue;
        const std::string& value = node.inputs[0];
        auto producer = uses.producer.find(value);
        if (value.empty() || producer == uses.producer.end() || !uses.private_(value)) continue;
        ir::Node& conv = model.nodes[producer->second];
        if (conv.opType != "Conv" || !isDefaultDomain(conv) || conv.outputs.size() != 1 || !fold(node, conv)) continue;
        conv.outputs[0] = node.outputs[0];
        folded[a] = true;
    }
    dropNodes(model, folded);
}

// A Relu or LeakyRelu right behind a convolution costs a pass over its whole output; the convolution applies
// it instead to each block of output while that block is still in cache.
void foldActivationsIntoConv(ir::Model& model) {
    foldIntoConv(model, [](const ir::Node& activation, ir::Node& conv) {
        if (activation.opType != "Relu" && activation.opType != "LeakyRelu") return false;
        if (conv.attributes.count(fusedNegativeSlopeAttribute) || conv.attributes.count(fusedPairPoolingAttribute)) return false;
        float slope = 0.0f;
        if (activation.opType == "LeakyRelu") {
            auto alpha = activation.attributes.find("alpha");
            slope = alpha == activation.attributes.end() ? 0.01f : alpha->second.f;
        }
        conv.attributes[fusedNegativeSlopeAttribute] = floatAttribute(slope);
        return true;
    });
}

// A CNN's 2x2 max pooling at stride 2 behind a convolution (and its activation) reads the whole output back;
// the convolution pools each pair of output rows instead while they are in cache.
void foldPairPoolingIntoConv(ir::Model& model) {
    foldIntoConv(model, [](const ir::Node& pool, ir::Node& conv) {
        if (pool.opType != "MaxPool" || conv.attributes.count(fusedPairPoolingAttribute)) return false;
        auto ints = [&](const char* name, std::vector<std::int64_t> fallback) {
            auto it = pool.attributes.find(name);
            return it == pool.attributes.end() ? fallback : it->second.ints;
        };
        auto integer = [&](const char* name) {
            auto it = pool.attributes.find(name);
            return it == pool.attributes.end() ? 0 : it->second.i;
        };
        auto padding = pool.attributes.find("auto_pad");
        bool unpadded = padding == pool.attributes.end() || padding->second.s == "NOTSET" || padding->second.s == "VALID";
        if (ints("kernel_shape", {}) != std::vector<std::int64_t>{2, 2} || ints("strides", {}) != std::vector<std::int64_t>{2, 2} ||
            ints("dilations", {1, 1}) != std::vector<std::int64_t>{1, 1} || ints("pads", {0, 0, 0, 0}) != std::vector<std::int64_t>{0, 0, 0, 0} ||
            !unpadded || integer("ceil_mode") != 0 || integer("storage_order") != 0)
            return false;
        conv.attributes[fusedPairPoolingAttribute] = flagAttribute();
        return true;
    });
}

// A constant float vector of `columns` values: added to a product of any rank, it leaves the shape as it is.
bool isColumnVector(const Tensor* t, std::int64_t columns) {
    return t && isFloatConstant(t) && t->rank() == 1 && t->elementCount() == columns;
}

// A linear layer's bias, and the Swish (x * sigmoid(x)) or GELU of a feed-forward block behind it, each cost a pass
// over the product's whole output; the product adds them to each block of output while it is in cache instead. A
// MatMul by a constant matrix whose result only an Add of a constant vector [n] reads takes that Add's
// vector as its third input; then, if the sum is read by exactly a Sigmoid and a Mul of the sum by that
// Sigmoid, or by exactly one exact Gelu, those go as well.
void foldBiasAndSwishIntoMatMul(ir::Model& model) {
    Uses uses(model);
    std::vector<bool> dropped(model.nodes.size(), false);
    auto readersOf = [&](const std::string& value) {
        std::vector<std::size_t> found;
        for (std::size_t n = 0; n < model.nodes.size(); ++n)
            for (auto& input : model.nodes[n].inputs)
                if (input == value) found.push_back(n);
        return found;
    };
    for (std::size_t a = 0; a < model.nodes.size(); ++a) {
        const ir::Node& add = model.nodes[a];
        if (add.opType != "Add" || !isDefaultDomain(add) || add.inputs.size() != 2 || add.outputs.size() != 1 || add.outputs[0].empty()) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const std::string& product = add.inputs[side];
            const std::string& biasName = add.inputs[1 - side];
            auto producer = uses.producer.find(product);
            if (product.empty() || producer == uses.producer.end() || !uses.private_(product)) continue;
            ir::Node& matMul = model.nodes[producer->second];
            if (matMul.opType != "MatMul" || !isDefaultDomain(matMul) || matMul.inputs.size() != 2 || matMul.outputs.size() != 1) continue;
            if (matMul.attributes.count(transposedInputAttributes[0]) || matMul.attributes.count(transposedInputAttributes[1])) continue;
            const Tensor* weights = constantOf(model, matMul.inputs[1]);
            if (!weights || !isFloatConstant(weights) || weights->rank() != 2 || weights->elementCount() == 0) continue;
            if (!isColumnVector(constantOf(model, biasName), weights->shape()[1])) continue;
            matMul.inputs.push_back(biasName);
            matMul.outputs[0] = add.outputs[0];
            dropped[a] = true;
            const std::string& sum = add.outputs[0];
            auto readers = readersOf(sum);
            if (uses.outputs.count(sum)) break;
            // A GELU behind the sum (its five steps are a Gelu node by now).
            if (readers.size() == 1) {
                const ir::Node& gelu = model.nodes[readers[0]];
                auto approximate = gelu.attributes.find("approximate");
                bool exact = approximate == gelu.attributes.end() || approximate->second.s == "none";
                if (gelu.opType == "Gelu" && isDefaultDomain(gelu) && exact && gelu.inputs.size() == 1 && gelu.outputs.size() == 1 &&
                    !gelu.outputs[0].empty()) {
                    matMul.attributes[fusedGeluAttribute] = flagAttribute();
                    matMul.outputs[0] = gelu.outputs[0];
                    dropped[readers[0]] = true;
                }
                break;
            }
            // A Swish behind the sum.
            if (readers.size() != 2) break;
            for (std::size_t order = 0; order < 2; ++order) {
                const ir::Node& sigmoid = model.nodes[readers[order]];
                const ir::Node& mul = model.nodes[readers[1 - order]];
                if (sigmoid.opType != "Sigmoid" || !isDefaultDomain(sigmoid) || sigmoid.inputs.size() != 1 || sigmoid.outputs.size() != 1) continue;
                if (mul.opType != "Mul" || !isDefaultDomain(mul) || mul.inputs.size() != 2 || mul.outputs.size() != 1 || mul.outputs[0].empty()) continue;
                const std::string& gate = sigmoid.outputs[0];
                bool pairs = (mul.inputs[0] == sum && mul.inputs[1] == gate) || (mul.inputs[1] == sum && mul.inputs[0] == gate);
                if (!pairs || !uses.private_(gate)) continue;
                matMul.attributes[fusedSwishAttribute] = flagAttribute();
                matMul.outputs[0] = mul.outputs[0];
                dropped[readers[0]] = dropped[readers[1]] = true;
                break;
            }
            break;
        }
    }
    dropNodes(model, dropped);
}

// A one-element float value the graph fixes at load, and its rank: broadcast against another operand, it leaves
// that operand's shape as it is only when its rank is no greater (a [1, 1, 1] scale lifts a matrix to rank 3).
struct Scalar {
    float value;
    std::size_t rank;
};

// The one value of a float constant, or of a Constant node's output, if it has exactly one; also of a scalar
// computed from such values by Pow, Mul, Div, Add, Sub, Sqrt or Reciprocal (how an exporter writes attention's
// 1/sqrt(d) scale), evaluated as folding at load would, its rank the largest of its operands'.
std::optional<Scalar> scalarOf(const ir::Model& model, const Uses& uses, const std::string& name, int depth = 0) {
    const Tensor* tensor = constantOf(model, name);
    auto producer = uses.producer.find(name);
    if (!tensor && producer != uses.producer.end()) {
        const ir::Node& node = model.nodes[producer->second];
        if (!isDefaultDomain(node) || depth > 4) return std::nullopt;
        if (node.opType != "Constant") {
            std::optional<Scalar> operands[2];
            if (node.inputs.empty() || node.inputs.size() > 2 || node.outputs.size() != 1) return std::nullopt;
            for (std::size_t i = 0; i < node.inputs.size(); ++i)
                if (!(operands[i] = scalarOf(model, uses, node.inputs[i], depth + 1))) return std::nullopt;
            float a = operands[0]->value;
            std::size_t rank = operands[0]->rank;
            if (node.inputs.size() == 1) {
                if (node.opType == "Sqrt") return Scalar{std::sqrt(a), rank};
                if (node.opType == "Reciprocal") return Scalar{1.0f / a, rank};
                return std::nullopt;
            }
            float b = operands[1]->value;
            rank = std::max(rank, operands[1]->rank);
            if (node.opType == "Pow") return Scalar{std::pow(a, b), rank};
            if (node.opType == "Mul") return Scalar{a * b, rank};
            if (node.opType == "Div") return Scalar{a / b, rank};
            if (node.opType == "Add") return Scalar{a + b, rank};
            if (node.opType == "Sub") return Scalar{a - b, rank};
            return std::nullopt;
        }
        if (auto real = node.attributes.find("value_float"); real != node.attributes.end()) return Scalar{real->second.f, 0};
        auto value = node.attributes.find("value");
        if (value == node.attributes.end() || value->second.kind != ir::Attribute::Kind::Tensor) return std::nullopt;
        tensor = &value->second.t;
    }
    if (!tensor || !isFloatConstant(tensor) || tensor->elementCount() != 1) return std::nullopt;
    return Scalar{convertTensor(*tensor, ElementType::Float32).data<float>()[0], tensor->rank()};
}

// The least rank `name` can have in a run that succeeds, as far as the graph shows it at load: a constant's rank, a
// graph input's declared one (every run checks it), a Transpose's perm, an Expand's constant shape, and what
// element-wise steps and products keep of their operands' ranks. 0 where nothing is known. (The walk stops 8 steps
// back: a hostile graph of steps that each read one value twice would otherwise make it exponential.)
std::size_t leastRank(const ir::Model& model, const Uses& uses, const std::string& name, int depth = 0) {
    if (name.empty()) return 0;
    if (const Tensor* tensor = constantOf(model, name)) return tensor->rank();
    for (const ir::Value& input : model.inputs)
        if (input.info.name == name) return input.rankKnown ? input.info.shape.size() : 0;
    auto producer = uses.producer.find(name);
    if (producer == uses.producer.end() || depth >= 8) return 0;
    const ir::Node& node = model.nodes[producer->second];
    if (node.outputs.empty() || node.outputs[0] != name || node.inputs.empty()) return 0;
    auto operand = [&](std::size_t i) { return i < node.inputs.size() ? leastRank(model, uses, node.inputs[i], depth + 1) : std::size_t{0}; };
    static const std::unordered_set<std::string> elementwise{"Add", "Sub", "Mul", "Div", "Pow", "Relu", "LeakyRelu", "Sigmoid", "Tanh", "Erf",
                                                             "Sin", "Cos", "Exp", "Log", "Neg", "Abs", "Sqrt", "Reciprocal", "Identity",
                                                             "Cast", "Softmax", "Gelu", "Where"};
    if (node.domain == fusedDomain && node.opType == attentionOperator) return 0;
    if (node.domain == fusedDomain && (node.opType == maskedSoftmaxOperator || node.opType == snakeOperator))
        return std::max(operand(0), operand(1));
    if (!isDefaultDomain(node)) return 0;
    if (node.opType == "Transpose") {
        auto perm = node.attributes.find("perm");
        return perm != node.attributes.end() ? perm->second.ints.size() : operand(0);
    }
    if (node.opType == "Expand") {
        const Tensor* shape = constantOf(model, node.inputs.size() == 2 ? node.inputs[1] : std::string());
        std::size_t extents = shape && shape->rank() == 1 ? static_cast<std::size_t>(shape->elementCount()) : 0;
        return std::max(operand(0), extents);
    }
    if (node.opType == "MatMul") {
        // Each operand's rank is its folded transpose's where it reads through one. Two matrices or stacks of them keep
        // the larger rank; a vector operand drops the axis it contracts.
        std::size_t ranks[2];
        for (std::size_t i = 0; i < 2; ++i) {
            auto perm = node.attributes.find(transposedInputAttributes[i]);
            ranks[i] = perm != node.attributes.end() ? perm->second.ints.size() : operand(i);
        }
        std::size_t larger = std::max(ranks[0], ranks[1]);
        return ranks[0] >= 2 && ranks[1] >= 2 ? larger : larger > 0 ? larger - 1 : 0;
    }
    // A convolution or pooling reads at least a batch, a channel and one spatial axis, and keeps its input's rank;
    // a normalisation keeps its input's rank; a Reshape to a constant shape takes that shape's length.
    static const std::unordered_set<std::string> spatial{"Conv", "ConvTranspose", "MaxPool", "AveragePool", "LpPool",
                                                         "GlobalAveragePool", "GlobalMaxPool", "InstanceNormalization"};
    if (spatial.count(node.opType)) return std::max<std::size_t>(3, operand(0));
    if (node.opType == "BatchNormalization") return std::max<std::size_t>(2, operand(0));
    if (node.opType == "LayerNormalization" || node.opType == "GroupNormalization") return operand(0);
    if (node.opType == "Reshape") {
        const Tensor* shape = constantOf(model, node.inputs.size() == 2 ? node.inputs[1] : std::string());
        return shape && shape->rank() == 1 ? static_cast<std::size_t>(shape->elementCount()) : 0;
    }
    if (elementwise.count(node.opType)) {
        std::size_t rank = 0;
        for (std::size_t i = 0; i < node.inputs.size(); ++i) rank = std::max(rank, operand(i));
        return rank;
    }
    return 0;
}

// The snake activation of speech vocoders, x + 1/alpha * sin(alpha * x)^2 with a constant alpha per channel, is
// exported as five element-wise steps (Mul, Sin, Pow, Reciprocal and Mul, Add), each a pass over the whole
// signal; one kernel computes it in a single pass. Matched on Add(x, Mul(Reciprocal(alpha), Pow(Sin(Mul(alpha,
// x)), 2))) with the operands of each Add and Mul in either order and every value between read only there, where
// the exponent's rank leaves the result's shape as it is.
void foldSnakeActivations(ir::Model& model) {
    Uses uses(model);
    std::vector<bool> dropped(model.nodes.size(), false);
    // The node that alone reads `value` and computes it, if it is of `type` with `inputs` inputs.
    auto privateProducer = [&](const std::string& value, const char* type, std::size_t inputs) -> const ir::Node* {
        auto producer = uses.producer.find(value);
        if (value.empty() || producer == uses.producer.end() || !uses.private_(value) || dropped[producer->second]) return nullptr;
        const ir::Node& node = model.nodes[producer->second];
        bool fits = node.opType == type && isDefaultDomain(node) && node.inputs.size() == inputs && node.outputs.size() == 1;
        return fits ? &node : nullptr;
    };
    auto indexOf = [&](const ir::Node* node) { return static_cast<std::size_t>(node - model.nodes.data()); };
    for (std::size_t a = 0; a < model.nodes.size(); ++a) {
        ir::Node& add = model.nodes[a];
        if (add.opType != "Add" || !isDefaultDomain(add) || add.inputs.size() != 2 || add.outputs.size() != 1 || add.outputs[0].empty()) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const std::string& x = add.inputs[side];
            const ir::Node* scaled = privateProducer(add.inputs[1 - side], "Mul", 2);
            if (!scaled) continue;
            std::vector<const ir::Node*> steps;
            std::string alpha;
            for (std::size_t order = 0; order < 2 && alpha.empty(); ++order) {
                const ir::Node* reciprocal = privateProducer(scaled->inputs[order], "Reciprocal", 1);
                const ir::Node* square = privateProducer(scaled->inputs[1 - order], "Pow", 2);
                auto exponent = square ? scalarOf(model, uses, square->inputs[1]) : std::nullopt;
                if (!reciprocal || !exponent || exponent->value != 2.0f) continue;
                const Tensor* constant = constantOf(model, reciprocal->inputs[0]);
                const ir::Node* sine = privateProducer(square->inputs[0], "Sin", 1);
                const ir::Node* product = sine ? privateProducer(sine->inputs[0], "Mul", 2) : nullptr;
                if (!constant || !isFloatConstant(constant) || !product) continue;
                // The snake's result is x and alpha broadcast; an exponent of a higher rank would lift it.
                if (exponent->rank > std::max(leastRank(model, uses, x), constant->rank())) continue;
                const std::string& candidate = reciprocal->inputs[0];
                bool pairs = (product->inputs[0] == candidate && product->inputs[1] == x) || (product->inputs[1] == candidate && product->inputs[0] == x);
                if (!pairs) continue;
                alpha = candidate;
                steps = {scaled, reciprocal, square, sine, product};
            }
            if (alpha.empty()) continue;
            for (const ir::Node* step : steps) dropped[indexOf(step)] = true;
            add.opType = snakeOperator;
            add.domain = fusedDomain;
            add.inputs = {x, alpha};
            break;
        }
    }
    dropNodes(model, dropped);
}

// The exact GELU, x/2 * (1 + erf(x / sqrt(2))), exported before the Gelu operator existed: Erf(Div(x, sqrt 2)) (or
// Mul by 1/sqrt 2), plus 1, times x and times 1/2 in either order (Mul(Mul(x, that), 0.5) or Mul(Mul(x, 0.5), that)),
// every operand order, each value between read only there, no scalar of a higher rank than x. Five passes over the
// signal become one Gelu node.
void foldGeluActivations(ir::Model& model) {
    Uses uses(model);
    std::unordered_map<std::string, std::vector<std::size_t>> readers;
    for (std::size_t n = 0; n < model.nodes.size(); ++n)
        for (auto& input : model.nodes[n].inputs)
            if (!input.empty()) readers[input].push_back(n);
    std::vector<bool> dropped(model.nodes.size(), false);
    auto is = [&](std::size_t n, const char* type, std::size_t inputs) {
        const ir::Node& node = model.nodes[n];
        return !dropped[n] && node.opType == type && isDefaultDomain(node) && node.inputs.size() == inputs && node.outputs.size() == 1 &&
               !node.outputs[0].empty();
    };
    // The one node reading `value`, which nothing else reads and is no output of the graph.
    auto soleReader = [&](const std::string& value) -> std::optional<std::size_t> {
        auto it = readers.find(value);
        if (!uses.private_(value) || it == readers.end() || it->second.size() != 1) return std::nullopt;
        return it->second[0];
    };
    // The largest rank of the scalars matched for the current Erf: the Gelu node keeps x's shape, which the steps
    // keep only where no scalar's rank exceeds x's.
    std::size_t scalarRank = 0;
    // The operand of a two-input node beside a scalar constant equal to `wanted` (within `tolerance`).
    auto besideScalar = [&](const ir::Node& node, float wanted, float tolerance) -> std::optional<std::string> {
        for (std::size_t side = 0; side < 2; ++side)
            if (auto scalar = scalarOf(model, uses, node.inputs[1 - side]); scalar && std::fabs(scalar->value - wanted) <= tolerance) {
                scalarRank = std::max(scalarRank, scalar->rank);
                return node.inputs[side];
            }
        return std::nullopt;
    };
    for (std::size_t e = 0; e < model.nodes.size(); ++e) {
        if (!is(e, "Erf", 1)) continue;
        scalarRank = 0;
        const ir::Node& erf = model.nodes[e];
        auto scaling = uses.producer.find(erf.inputs[0]);
        if (scaling == uses.producer.end() || !uses.private_(erf.inputs[0])) continue;
        std::size_t s = scaling->second;
        std::optional<std::string> x;
        if (is(s, "Div", 2) && !scalarOf(model, uses, model.nodes[s].inputs[0])) {
            if (auto divisor = scalarOf(model, uses, model.nodes[s].inputs[1]); divisor && std::fabs(divisor->value - 1.41421356f) <= 1e-5f) {
                x = model.nodes[s].inputs[0];
                scalarRank = divisor->rank;
            }
        } else if (is(s, "Mul", 2)) {
            x = besideScalar(model.nodes[s], 0.70710678f, 1e-6f);
        }
        if (!x) continue;
        auto plusOne = soleReader(erf.outputs[0]);
        if (!plusOne || !is(*plusOne, "Add", 2) || besideScalar(model.nodes[*plusOne], 1.0f, 0.0f) != erf.outputs[0]) continue;
        auto product = soleReader(model.nodes[*plusOne].outputs[0]);
        if (!product || !is(*product, "Mul", 2)) continue;
        const ir::Node& times = model.nodes[*product];
        const std::string& other = times.inputs[0] == model.nodes[*plusOne].outputs[0] ? times.inputs[1] : times.inputs[0];
        std::vector<std::size_t> steps{s, e, *plusOne};
        std::size_t last;
        if (other == *x) {
            // x * (1 + erf), then times 1/2.
            auto half = soleReader(times.outputs[0]);
            if (!half || !is(*half, "Mul", 2) || besideScalar(model.nodes[*half], 0.5f, 0.0f) != times.outputs[0]) continue;
            steps.push_back(*product);
            last = *half;
        } else {
            // (x * 1/2) * (1 + erf).
            auto halving = uses.producer.find(other);
            if (halving == uses.producer.end() || !uses.private_(other) || !is(halving->second, "Mul", 2) ||
                besideScalar(model.nodes[halving->second], 0.5f, 0.0f) != *x)
                continue;
            steps.push_back(halving->second);
            last = *product;
        }
        if (scalarRank > leastRank(model, uses, *x)) continue;
        for (std::size_t step : steps) dropped[step] = true;
        ir::Node& gelu = model.nodes[last];
        gelu.opType = "Gelu";
        gelu.domain.clear();
        gelu.inputs = {*x};
        gelu.attributes.clear();
    }
    dropNodes(model, dropped);
}

// Attention with a padding mask adds the mask, expanded to a full copy of the scores' shape, to the scaled scores
// before the softmax: three passes over the scores and a copy of the mask as large. Softmax(Add(Mul(scores, c1),
// Mul(Expand(mask, shape), c2))), with c1 and c2 scalar constants (the scores' Mul may be missing) of no higher rank
// than the scores and the expanded mask, and the softmax over the last axis, becomes one step that adds each row's
// mask as it normalises the row.
void foldMaskIntoSoftmax(ir::Model& model) {
    Uses uses(model);
    std::vector<bool> dropped(model.nodes.size(), false);
    auto privateProducer = [&](const std::string& value, const char* type) -> std::optional<std::size_t> {
        auto producer = uses.producer.find(value);
        if (value.empty() || producer == uses.producer.end() || !uses.private_(value) || dropped[producer->second]) return std::nullopt;
        const ir::Node& node = model.nodes[producer->second];
        if (node.opType != type || !isDefaultDomain(node) || node.inputs.size() != 2 || node.outputs.size() != 1) return std::nullopt;
        return producer->second;
    };
    // A Mul of `value` by a scalar constant: the other operand and the scalar.
    auto scaled = [&](std::size_t mul) -> std::optional<std::pair<std::string, Scalar>> {
        const ir::Node& node = model.nodes[mul];
        for (std::size_t side = 0; side < 2; ++side)
            if (auto scalar = scalarOf(model, uses, node.inputs[1 - side])) return std::pair{node.inputs[side], *scalar};
        return std::nullopt;
    };
    for (auto& softmax : model.nodes) {
        if (softmax.opType != "Softmax" || !isDefaultDomain(softmax) || softmax.inputs.size() != 1) continue;
        auto axis = softmax.attributes.find("axis");
        if (axis == softmax.attributes.end() || axis->second.i != -1) continue;
        auto add = privateProducer(softmax.inputs[0], "Add");
        if (!add) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            auto maskMul = privateProducer(model.nodes[*add].inputs[1 - side], "Mul");
            auto maskTerm = maskMul ? scaled(*maskMul) : std::nullopt;
            if (!maskTerm) continue;
            auto expand = uses.producer.find(maskTerm->first);
            if (expand == uses.producer.end()) continue;
            const ir::Node& expansion = model.nodes[expand->second];
            if (expansion.opType != "Expand" || !isDefaultDomain(expansion) || expansion.inputs.size() != 2) continue;
            std::string scores = model.nodes[*add].inputs[side];
            const std::string& expanded = maskTerm->first;
            // The step's result is the scores and the expanded mask broadcast: a scale of a higher rank would lift the
            // sum's rank. The scores' is then left to its Mul; the mask's leaves the softmax as it is.
            const std::size_t expandedRank = leastRank(model, uses, expanded);
            auto rankBeside = [&](const std::string& value) { return std::max(leastRank(model, uses, value), expandedRank); };
            float scale = 1.0f;
            std::optional<std::size_t> scoresMul;  // the scores' Mul when it is folded in
            if (auto mul = privateProducer(scores, "Mul"))
                if (auto term = scaled(*mul); term && term->second.rank <= rankBeside(term->first)) {
                    scores = term->first;
                    scale = term->second.value;
                    scoresMul = *mul;
                }
            if (maskTerm->second.rank > rankBeside(scores)) continue;
            if (scoresMul) dropped[*scoresMul] = true;
            dropped[*add] = dropped[*maskMul] = true;
            softmax.opType = maskedSoftmaxOperator;
            softmax.domain = fusedDomain;
            softmax.inputs = {scores, expansion.inputs[0], expansion.inputs[1]};
            softmax.attributes.clear();
            softmax.attributes[scoresScaleAttribute] = floatAttribute(scale);
            softmax.attributes[maskScaleAttribute] = floatAttribute(maskTerm->second.value);
            break;
        }
    }
    dropNodes(model, dropped);
}

// Attention's scores (heads x frames x frames for a long signal) are written out by one product, read and written
// by the softmax and read back by the next product: MatMul(Softmax(scores), V), the softmax over the last axis of
// MatMul(Q, K) (possibly scaled by a scalar constant of no higher rank) or a masked softmax of it, becomes one step
// that keeps each piece of scores in cache from the first product to the second.
void foldAttention(ir::Model& model) {
    Uses uses(model);
    std::vector<bool> dropped(model.nodes.size(), false);
    auto privateProducer = [&](const std::string& value) -> std::optional<std::size_t> {
        auto producer = uses.producer.find(value);
        if (value.empty() || producer == uses.producer.end() || !uses.private_(value) || dropped[producer->second]) return std::nullopt;
        if (model.nodes[producer->second].outputs.size() != 1) return std::nullopt;
        return producer->second;
    };
    auto plainProduct = [&](const ir::Node& node) {
        return node.opType == "MatMul" && isDefaultDomain(node) && node.inputs.size() == 2 && !node.attributes.count(fusedSwishAttribute) &&
               !node.attributes.count(fusedGeluAttribute);
    };
    for (std::size_t index = 0; index < model.nodes.size(); ++index) {
        ir::Node& second = model.nodes[index];
        if (dropped[index] || !plainProduct(second) || second.outputs.size() != 1 || second.attributes.count(transposedInputAttributes[0])) continue;
        auto softmaxIndex = privateProducer(second.inputs[0]);
        if (!softmaxIndex) continue;
        const ir::Node& softmax = model.nodes[*softmaxIndex];
        std::string scores;
        std::vector<std::string> maskInputs;
        float scale = 1.0f, maskScale = 1.0f;
        std::optional<std::size_t> scaling;
        if (softmax.opType == "Softmax" && isDefaultDomain(softmax) && softmax.inputs.size() == 1) {
            auto axis = softmax.attributes.find("axis");
            if (axis == softmax.attributes.end() || axis->second.i != -1) continue;
            scores = softmax.inputs[0];
            if (auto mul = privateProducer(scores); mul && model.nodes[*mul].opType == "Mul" && isDefaultDomain(model.nodes[*mul]) &&
                                                     model.nodes[*mul].inputs.size() == 2)
                for (std::size_t side = 0; side < 2 && !scaling; ++side)
                    // (A scale of a higher rank than the scores would lift the rank of the softmax and the product.)
                    if (auto scalar = scalarOf(model, uses, model.nodes[*mul].inputs[1 - side]);
                        scalar && scalar->rank <= leastRank(model, uses, model.nodes[*mul].inputs[side])) {
                        scores = model.nodes[*mul].inputs[side];
                        scale = scalar->value;
                        scaling = mul;
                    }
        } else if (softmax.opType == maskedSoftmaxOperator && softmax.domain == fusedDomain && softmax.inputs.size() == 3) {
            scores = softmax.inputs[0];
            maskInputs = {softmax.inputs[1], softmax.inputs[2]};
            auto number = [&](const char* name) {
                auto it = softmax.attributes.find(name);
                return it == softmax.attributes.end() ? 1.0f : it->second.f;
            };
            scale = number(scoresScaleAttribute);
            maskScale = number(maskScaleAttribute);
        } else {
            continue;
        }
        auto firstIndex = privateProducer(scores);
        if (!firstIndex || !plainProduct(model.nodes[*firstIndex])) continue;
        const ir::Node& first = model.nodes[*firstIndex];
        std::map<std::string, ir::Attribute> attributes;
        auto movePerm = [&](const ir::Node& from, const char* name, const char* to) {
            if (auto it = from.attributes.find(name); it != from.attributes.end()) attributes[to] = it->second;
        };
        movePerm(first, transposedInputAttributes[0], attentionPermAttributes[0]);
        movePerm(first, transposedInputAttributes[1], attentionPermAttributes[1]);
        movePerm(second, transposedInputAttributes[1], attentionPermAttributes[2]);
        attributes[scoresScaleAttribute] = floatAttribute(scale);
        attributes[maskScaleAttribute] = floatAttribute(maskScale);
        std::vector<std::string> inputs{first.inputs[0], first.inputs[1], second.inputs[1]};
        inputs.insert(inputs.end(), maskInputs.begin(), maskInputs.end());
        dropped[*firstIndex] = dropped[*softmaxIndex] = true;
        if (scaling) dropped[*scaling] = true;
        second.opType = attentionOperator;
        second.domain = fusedDomain;
        second.inputs = std::move(inputs);
        second.attributes = std::move(attributes);
    }
    dropNodes(model, dropped);
}

void dropUnreadConstants(ir::Model& model) {
    std::unordered_set<std::string> read;
    for (auto& node : model.nodes)
        for (auto& name : node.inputs) read.insert(name);
    for (auto& value : model.outputs) read.insert(value.info.name);
    for (auto it = model.constants.begin(); it != model.constants.end();) {
        if (read.count(it->first)) ++it;
        else it = model.constants.erase(it);
    }
}

}  // namespace

void canonicalizeConstants(ir::Model& model) {
    std::unordered_map<std::string, bool> onlyQuantization;
    for (auto& node : model.nodes)
        for (auto& name : node.inputs)
            if (model.constants.count(name)) {
                auto [it, inserted] = onlyQuantization.emplace(name, true);
                it->second = it->second && (node.opType == "DequantizeLinear" || node.opType == "QuantizeLinear");
            }
    for (auto& [name, tensor] : model.constants) {
        // Half-precision weights stay half: the products pack them as they are, and every other reader widens
        // them when its kernel is made, one at a time, rather than all of them at once here.
        if (tensor.type() == ElementType::Float16) continue;
        auto it = onlyQuantization.find(name);
        if (it == onlyQuantization.end() || !it->second) tensor = convertTensor(tensor, computeType(tensor.type()));
    }
    // A Cast of a half-precision constant to float (how a graph that computes in float32 reads weights stored in
    // float16) gives exactly the widened values: its result is that constant, still half, and the Cast goes.
    std::vector<bool> dropped(model.nodes.size(), false);
    for (std::size_t n = 0; n < model.nodes.size(); ++n) {
        const ir::Node& cast = model.nodes[n];
        if (cast.opType != "Cast" || !isDefaultDomain(cast) || cast.inputs.size() != 1 || cast.outputs.size() != 1 || cast.outputs[0].empty())
            continue;
        auto to = cast.attributes.find("to");
        auto source = model.constants.find(cast.inputs[0]);
        if (to == cast.attributes.end() || source == model.constants.end() || source->second.type() != ElementType::Float16) continue;
        auto type = ir::elementTypeFromCode(to->second.i);
        if ((type != ElementType::Float32 && type != ElementType::Float16) || model.constants.count(cast.outputs[0])) continue;
        Tensor value = source->second;
        model.constants.emplace(cast.outputs[0], std::move(value));
        dropped[n] = true;
    }
    dropNodes(model, dropped);
}

void rewriteForSpeed(ir::Model& model) {
    foldEmbeddingIntoLstm(model);
    foldTransposesIntoMatMul(model);
    foldGeluActivations(model);
    foldBiasAndSwishIntoMatMul(model);
    foldActivationsIntoConv(model);
    foldPairPoolingIntoConv(model);
    foldSnakeActivations(model);
    foldMaskIntoSoftmax(model);
    foldAttention(model);
    dropUnreadConstants(model);
}

}  // namespace platform::ml::runtime
