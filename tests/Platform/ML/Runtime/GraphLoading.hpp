#pragma once

// Graphs written with OnnxBuilder, loaded through the runtime's ONNX front end as a model file would be.

#include "Platform/ML/Runtime/Graph.hpp"
#include "support/OnnxBuilder.hpp"

#include <memory>

namespace testsupport {

inline std::shared_ptr<const platform::ml::runtime::Graph> loadGraph(const OnnxBuilder& builder,
                                                                     platform::ml::runtime::AllocationLimit limit = {}) {
    return platform::ml::runtime::loadOnnx(builder.serialize(), {}, limit);
}

}  // namespace testsupport
