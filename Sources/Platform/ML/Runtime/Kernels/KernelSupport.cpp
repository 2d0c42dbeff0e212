/*
 * Helpers that kernels share for checking and reading their operands: readable shape text for
 * messages, axis normalization, products of dimensions, lookup of required inputs, type checks,
 * and conversion of index or scalar tensors of any element type to int64 or float. Every rejected
 * operand is reported through fail(), and so surfaces as an execution error.
 */
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

namespace platform::ml::runtime::kernels {

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// For rank 3, axis -1 becomes 2, while 3 and -4 fail.
std::int64_t normalizeAxis(std::int64_t axis, std::size_t rank) {
    auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) fail("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + r : axis;
}

std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end) {
    std::int64_t p = 1;
    // The range is clipped to the shape's size, so an empty range gives 1; a zero dimension makes
    // the whole product 0, as with [2, 0, 5].
    for (std::size_t i = begin; i < end && i < shape.size(); ++i) p = checkedMultiply(p, shape[i], "a product of dimensions");
    return p;
}

const Tensor& required(Inputs inputs, std::size_t index) {
    // An index past the inputs and an omitted optional input (nullptr) are reported the same way.
    if (index >= inputs.size() || !inputs[index]) fail("input " + std::to_string(index) + " is required");
    return *inputs[index];
}

void expectType(const Tensor& tensor, ElementType type, const char* what) {
    if (tensor.type() != type) fail(std::string(what) + " must be " + elementTypeName(type) + ", not " + elementTypeName(tensor.type()));
}

void expectFloat(const Tensor& tensor, const char* what) { expectType(tensor, ElementType::Float32, what); }

std::vector<std::int64_t> integers(const Tensor& tensor) {
    // Converts from any element type, so index tensors may be int32 or int64 alike.
    std::vector<std::int64_t> values(static_cast<std::size_t>(tensor.elementCount()));
    if (!values.empty()) convertElements(tensor.rawData(), tensor.type(), values.data(), ElementType::Int64, tensor.elementCount());
    return values;
}

float scalarFloat(const Tensor& tensor) {
    // Exactly one element is required, so shapes [] and [1, 1] both pass.
    if (tensor.elementCount() != 1) fail("expects a scalar, got shape " + shapeText(tensor.shape()));
    float value;
    convertElements(tensor.rawData(), tensor.type(), &value, ElementType::Float32, 1);
    return value;
}

std::int64_t scalarInteger(const Tensor& tensor) {
    if (tensor.elementCount() != 1) fail("expects a scalar, got shape " + shapeText(tensor.shape()));
    std::int64_t value;
    convertElements(tensor.rawData(), tensor.type(), &value, ElementType::Int64, 1);
    return value;
}

std::size_t workerCount() { return ComputeTeam::shared().size(); }

}  // namespace platform::ml::runtime::kernels
