#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace platform::ml {

// Every failure of the model runtime: loading, compiling, predicting, and misuse of arrays and tensors.
// The kind says which; the message says what and where (bundle path, feature name, shapes).
class MLModelError : public LocalizedError {
public:
    enum class Kind {
        modelNotFound,        // nothing at the given path
        invalidBundle,        // not a compiled bundle or package: marker, graph or metadata missing or malformed
        unsupportedFormat,    // a bundle of a kind this runtime cannot read (a compiled pipeline of several models)
        invalidModel,         // the graph itself is corrupt or inconsistent
        unsupportedOperator,  // the graph uses an operator the runtime does not execute (named in the message)
        functionNotFound,     // the configuration names a function the bundle does not have
        compilationFailed,    // a package could not be compiled (the message carries the reason)
        invalidInput,         // a missing input, or one of the wrong shape or data type
        stateRequired,        // a stateful model predicted without a state
        invalidState,         // a state that does not fit the model (missing buffer, other shape or type)
        invalidOutputBacking, // an output backing of the wrong shape or type, or for an unknown output
        predictionFailed,     // the runtime failed while executing the graph
        invalidArgument,      // misuse of an array or tensor (bad shape, strides, index, axis)
    };

    MLModelError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace platform::ml
