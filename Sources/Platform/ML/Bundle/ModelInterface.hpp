#pragma once

#include "Platform/ML/Bundle/BundleMetadata.hpp"
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/Runtime/Graph.hpp"

#include <string>
#include <vector>

namespace platform::ml::bundle {

// How one function's graph meets the outside: the model description its callers see, and for every
// feature and state the graph value that carries it.
struct ModelInterface {
    struct Input {
        std::string name;
        runtime::ElementType graphType;
        MLMultiArrayConstraint constraint;
        bool isOptional = false;
    };
    struct Output {
        std::string name;
        MLMultiArrayDataType dataType;  // the type callers receive
        std::vector<std::int64_t> shape;  // -1 where only a run tells
        MLMultiArrayShapeConstraint shapeConstraint;  // what a prediction may return; unspecified: `shape`
    };
    struct State {
        StateSchema schema;
        bool readByGraph = false;     // the graph has schema.graphInput
        runtime::ElementType graphInputType = runtime::ElementType::Float32;
        bool writtenByGraph = false;  // the graph has schema.graphOutput
    };

    MLModelDescription description;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<State> states;  // the states this function uses
    bool enumeratedShapesShareIndex = false;  // see BundleMetadata

    // Checks the metadata against the graph. Throws MLModelError (invalidBundle) naming `origin`.
    static ModelInterface build(const runtime::Graph& graph, const BundleMetadata& metadata, const std::string& origin);
};

}  // namespace platform::ml::bundle
