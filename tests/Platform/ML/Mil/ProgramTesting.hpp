/*
 * Builds small test tensors from doubles, reads result tensors back as doubles, and runs a
 * MilWriter program through the runtime. The `load` function writes the program as a bundle in a
 * temporary folder, opens its model.mil with the bundle as base directory, and loads one named
 * function. `run` goes through `load` and calls that function's graph with the given inputs.
 * `Loaded` holds the opened program together with the loaded function.
 */
#pragma once

// Runs programs written with MilWriter through the runtime's front end (lowering, planning, kernels).

#include "Platform/ML/Runtime/Mil/ProgramLoader.hpp"
#include "Platform/Numerics/Half.hpp"
#include "support/MilWriter.hpp"
#include "support/TemporaryFolder.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace programtesting {

using platform::ml::runtime::ElementType;
using platform::ml::runtime::Tensor;

// Each double is narrowed with static_cast, so integer types truncate toward zero: 2.7 becomes 2
// for Int32. Only Float32, Int32 and Int8 can be built; any other type throws invalid_argument,
// but only once there is at least one value.
inline Tensor tensor(ElementType type, std::vector<std::int64_t> shape, const std::vector<double>& values) {
    Tensor t(type, std::move(shape));
    for (std::size_t i = 0; i < values.size(); ++i) {
        switch (type) {
        case ElementType::Float32: t.data<float>()[i] = static_cast<float>(values[i]); break;
        case ElementType::Int32: t.data<std::int32_t>()[i] = static_cast<std::int32_t>(values[i]); break;
        case ElementType::Int8: t.data<std::int8_t>()[i] = static_cast<std::int8_t>(values[i]); break;
        default: throw std::invalid_argument("unsupported test tensor type");
        }
    }
    return t;
}

inline Tensor floats(std::vector<std::int64_t> shape, const std::vector<double>& values) { return tensor(ElementType::Float32, std::move(shape), values); }
inline Tensor ints(std::vector<std::int64_t> shape, const std::vector<double>& values) { return tensor(ElementType::Int32, std::move(shape), values); }

// Reads back two more types than `tensor` can build: Int64, and Float16, whose raw 16-bit halves
// are widened through halfToFloat.
inline std::vector<double> valuesOf(const Tensor& t) {
    std::vector<double> values(static_cast<std::size_t>(t.elementCount()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        switch (t.type()) {
        case ElementType::Float32: values[i] = t.data<float>()[i]; break;
        case ElementType::Int32: values[i] = t.data<std::int32_t>()[i]; break;
        case ElementType::Int8: values[i] = t.data<std::int8_t>()[i]; break;
        case ElementType::Int64: values[i] = static_cast<double>(t.data<std::int64_t>()[i]); break;
        case ElementType::Float16: values[i] = platform::numerics::halfToFloat(t.data<std::uint16_t>()[i]); break;
        default: throw std::invalid_argument("unsupported result type");
        }
    }
    return values;
}

struct Loaded {
    std::shared_ptr<const platform::ml::runtime::mil::ProgramFile> program;
    platform::ml::runtime::mil::ProgramFile::LoadedFunction function;
};

// Writes the program as a bundle in `folder` and loads one function.
inline Loaded load(const testsupport::MilWriter& mil, const testsupport::TemporaryFolder& folder, const std::string& function = "main") {
    // The static counter gives each bundle its own name (Program0, Program1, …), so repeated loads
    // into one folder don't reuse a bundle.
    static int counter = 0;
    auto bundle = mil.writeBundle(folder.path(), "Program" + std::to_string(counter++));
    Loaded loaded;
    loaded.program = platform::ml::runtime::mil::ProgramFile::open(bundle / "model.mil", bundle);
    loaded.function = loaded.program->load(function);
    return loaded;
}

inline std::unordered_map<std::string, Tensor> run(const testsupport::MilWriter& mil, const testsupport::TemporaryFolder& folder,
                                                   const std::unordered_map<std::string, Tensor>& inputs) {
    // Always loads the function named "main".
    return load(mil, folder).function.graph->run(inputs);
}

}  // namespace programtesting
