#pragma once

#include "Platform/ML/MLBatchProvider.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelDescription.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"
#include "Platform/ML/MLState.hpp"

#include <filesystem>
#include <memory>

namespace platform::ml {

// A loaded model: one function's graph of a compiled bundle (or package), ready to predict. Immutable once
// loaded; any number of threads may predict on one model at once (each call has its own scratch memory).
// Execution is always on the CPU; the configuration's compute units are kept and reported.
//
// The platform's asynchronous forms (async load, async prediction) are these same calls: they block the
// calling thread and are safe from any thread. Every failure is an MLModelError.
class MLModel {
public:
    // Loads a compiled bundle `Name.mlmodelc/` (see Bundle/ModelSource.hpp for the layout), or a package
    // `Name.mlpackage/` or its `Data/com.apple.CoreML/model.mlmodel`, compiled in memory. With
    // configuration.functionName set, that function of a multi-function bundle.
    // Errors: modelNotFound, invalidBundle (e.g. coremldata.bin missing, malformed metadata.json),
    // unsupportedFormat (a compiled pipeline), invalidModel (corrupt graph or program text),
    // unsupportedOperator (named in the message), functionNotFound.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& contentsOf,
                                         const MLModelConfiguration& configuration = {});

    // Validates a package (every graph loads, every operator is supported, metadata fits the graphs) and
    // writes the compiled bundle `<package name>.mlmodelc` into a new folder under the temporary folder.
    // Returns the bundle's path; the caller moves it where it wants. Errors: modelNotFound, invalidBundle,
    // compilationFailed (the message carries the graph's problem).
    static std::filesystem::path compileModel(const std::filesystem::path& at);

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& url() const;

    // Runs the model on the provider's features (extra features are ignored) and returns every output.
    // Inputs: each described input must be present as a multi-array of a fitting shape; float arrays may
    // feed any float input and integer arrays any integer input (converted), a contiguous array of the
    // input's own type is read in place. Outputs land in options.outputBackings where given; the others are
    // fresh arrays on every call. Errors: invalidInput, stateRequired (a stateful model needs the state
    // form), invalidOutputBacking, predictionFailed.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& from,
                                                  const MLPredictionOptions& options = {}) const;

    // The same with a state: its buffers feed the model's state inputs and take the new state in place.
    // Errors as above, and invalidState for a state that lacks a buffer of this model or has it in another
    // shape or type.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& from, MLState& using_,
                                                  const MLPredictionOptions& options = {}) const;

    // One prediction per item, results in item order. Output backings would be shared by every item, so a
    // batch of more than one item refuses them (invalidOutputBacking).
    std::shared_ptr<MLBatchProvider> predictions(const MLBatchProvider& fromBatch,
                                                 const MLPredictionOptions& options = {}) const;

    // A new state holding every state buffer of the bundle, zero-filled (so the functions of one bundle can
    // share it). A model without states gives an empty state.
    std::shared_ptr<MLState> makeState() const;

    struct Implementation;
    explicit MLModel(std::shared_ptr<const Implementation> implementation);

private:
    std::shared_ptr<const Implementation> implementation_;
};

}  // namespace platform::ml
