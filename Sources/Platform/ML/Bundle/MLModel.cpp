/*
 * Loads a model bundle into one immutable Implementation and runs predictions on it: feature
 * values become graph tensors, the graph runs, and its results become arrays again. predict does
 * the work: it checks output backings, inputs and state buffers, runs the graph, checks every
 * result and queues the writes to backings and state buffers, and performs the writes only after
 * all checks. The stateless prediction overload refuses stateful models; the MLState overload
 * holds the state's mutex for the whole prediction. Batches run their items in parallel through
 * the stateless overload.
 */
#include "Platform/ML/MLModel.hpp"

#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/ML/Bundle/ModelInterface.hpp"
#include "Platform/ML/Bundle/ModelSource.hpp"
#include "Platform/ML/Bundle/PackageCompiler.hpp"
#include "Platform/ML/Failures.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/TensorBridge.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace platform::ml {

namespace fs = std::filesystem;
using runtime::Tensor;

// Built once in load and then shared as const, so predictions from several threads read it without
// a lock.
struct MLModel::Implementation {
    fs::path url;
    std::string name;  // for messages: the bundle's folder name, with the function when one was chosen
    MLModelConfiguration configuration;
    std::shared_ptr<const runtime::Graph> graph;
    bundle::ModelInterface interface;
    // The bundle's state schemas; makeState sizes its buffers from them, while interface.states is
    // what predictions check against.
    std::vector<bundle::StateSchema> bundleStates;
};

namespace {

using Kind = MLModelError::Kind;
using Implementation = MLModel::Implementation;

std::string dataTypeText(MLMultiArrayDataType type) {
    // Messages show both the type's description and its raw value in parentheses.
    return description(type) + " (" + std::to_string(rawValue(type)) + ")";
}

// Describes what a constraint accepts, for error messages: the fixed shape, "one of" followed by
// each enumerated shape, or a list of per-dimension ranges. For example ranges {1, 1} and {1, -1}
// give "[1, 1...]", and {2, 8} renders as "2...8".
std::string expectation(const MLMultiArrayConstraint& constraint) {
    const auto& flexibility = constraint.shapeConstraint;
    switch (flexibility.type) {
    case MLMultiArrayShapeConstraint::Type::unspecified: return shapeDescription(constraint.shape);
    case MLMultiArrayShapeConstraint::Type::enumerated: {
        std::string text = "one of";
        // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
        for (const auto& shape : flexibility.enumeratedShapes) text.append(" ").append(shapeDescription(shape));
        return text;
    }
    case MLMultiArrayShapeConstraint::Type::range: {
        std::string text = "[";
        for (std::size_t k = 0; k < flexibility.sizeRangeForDimension.size(); ++k) {
            const auto& range = flexibility.sizeRangeForDimension[k];
            if (k > 0) text += ", ";
            if (range.lowerBound == range.upperBound) {
                text += std::to_string(range.lowerBound);
            } else {
                text += std::to_string(range.lowerBound) + "..." + (range.upperBound < 0 ? "" : std::to_string(range.upperBound));
            }
        }
        return text + "]";
    }
    }
    // Only reached for a type value outside the enumerators; gives an empty text.
    return {};
}

const bundle::ModelInterface::Output* findOutput(const bundle::ModelInterface& interface, const std::string& name) {
    for (const auto& output : interface.outputs) {
        if (output.name == name) return &output;
    }
    return nullptr;
}

void checkBackings(const Implementation& model, const MLPredictionOptions& options) {
    // Backings are checked against the interface before any input is converted, so a misnamed or
    // empty backing fails before any work is done.
    for (const auto& [name, backing] : options.outputBackings) {
        const auto* output = findOutput(model.interface, name);
        if (!output) fail(Kind::invalidOutputBacking, "The model " + model.name + " has no output named '" + name + "' to back");
        if (!backing) fail(Kind::invalidOutputBacking, "The backing of output '" + name + "' holds no array");
        // Only the kind must agree, floating point or integer; a float16 backing for a float32
        // output passes this check.
        if (isFloatingPoint(backing->dataType()) != isFloatingPoint(output->dataType)) {
            fail(Kind::invalidOutputBacking, "The backing of output '" + name + "' is " + dataTypeText(backing->dataType()) +
                                                 ", the output is " + dataTypeText(output->dataType));
        }
        // The shape is compared here only when every output dimension is known; with an open
        // (negative) dimension the comparison waits for the actual result in predict.
        bool known = std::all_of(output->shape.begin(), output->shape.end(), [](std::int64_t d) { return d >= 0; });
        if (known && !shapesMatchIgnoringOnes(output->shape, backing->shape())) {
            fail(Kind::invalidOutputBacking, "The backing of output '" + name + "' has shape " +
                                                 shapeDescription(backing->shape()) + ", the output " +
                                                 shapeDescription(output->shape));
        }
    }
}

Tensor inputTensor(const Implementation& model, const bundle::ModelInterface::Input& input, const MLFeatureValue& value) {
    const auto& array = value.multiArrayValue();
    // A feature value that holds no multi-array is rejected for every input.
    if (!array) fail(Kind::invalidInput, "The input '" + input.name + "' of model " + model.name + " is not a multi-array");
    const auto& constraint = input.constraint;
    // As with backings, only floating point against integer must agree; the tensor is then made
    // with the graph's own type, input.graphType.
    if (isFloatingPoint(array->dataType()) != isFloatingPoint(constraint.dataType)) {
        fail(Kind::invalidInput, "The input '" + input.name + "' of model " + model.name + " must be " +
                                     dataTypeText(constraint.dataType) + ", got " + dataTypeText(array->dataType()));
    }
    // The array's shape is tested against the constraint's flexibility together with its default
    // shape; a rejection quotes what the constraint accepts.
    if (!constraint.shapeConstraint.accepts(array->shape(), constraint.shape)) {
        fail(Kind::invalidInput, "The input '" + input.name + "' of model " + model.name + " has shape " +
                                     shapeDescription(array->shape()) + "; the model takes " + expectation(constraint));
    }
    return bridge::tensorFromArray(array, input.graphType);
}

const std::shared_ptr<MLMultiArray>& stateBuffer(const Implementation& model, const std::map<std::string, std::shared_ptr<MLMultiArray>>& buffers,
                                                  const bundle::StateSchema& schema) {
    // Buffers are looked up by state name; a state made by another model may lack one.
    auto found = buffers.find(schema.name);
    if (found == buffers.end()) {
        fail(Kind::invalidState, "The state lacks the buffer '" + schema.name + "' of model " + model.name);
    }
    const auto& buffer = found->second;
    // Unlike inputs, shape and data type must match exactly; makeState makes buffers with exactly
    // the schema's shape and type, so a state made by this model passes.
    if (buffer->shape() != schema.shape || buffer->dataType() != schema.dataType) {
        fail(Kind::invalidState, "The state buffer '" + schema.name + "' is " + dataTypeText(buffer->dataType()) + " " +
                                     shapeDescription(buffer->shape()) + "; model " + model.name + " needs " +
                                     dataTypeText(schema.dataType) + " " + shapeDescription(schema.shape));
    }
    return buffer;
}

// Inputs with enumerated shapes must all take the entry of one index of their lists.
void checkEnumeratedIndex(const Implementation& model, const std::unordered_map<std::string, Tensor>& inputs) {
    // common[k] stays true while every enumerated input seen so far was given entry k of its list.
    // Example: input a with [[1, 3], [1, 5]] given [1, 5] leaves {false, true}; input b with [[2],
    // [4]] given [2] makes it {false, false}, and the prediction fails.
    std::vector<bool> common;
    std::string names;
    for (const auto& input : model.interface.inputs) {
        const auto& flexibility = input.constraint.shapeConstraint;
        auto given = inputs.find(input.name);
        // Inputs without enumerated shapes, and optional ones that were not given, take no part.
        if (flexibility.type != MLMultiArrayShapeConstraint::Type::enumerated || given == inputs.end()) continue;
        const auto& shapes = flexibility.enumeratedShapes;
        // The first enumerated input sets the length; a shorter list later truncates it, so
        // indices past the shortest list never count as a match.
        if (common.empty()) common.assign(shapes.size(), true);
        if (common.size() > shapes.size()) common.resize(shapes.size());
        for (std::size_t k = 0; k < common.size(); ++k) common[k] = common[k] && shapes[k] == given->second.shape();
        names += (names.empty() ? "'" : ", '") + input.name + "'";
    }
    // Fails only when some enumerated input was given and no index fits all of them.
    if (!common.empty() && std::none_of(common.begin(), common.end(), [](bool b) { return b; }))
        fail(Kind::invalidInput, "The inputs " + names + " of model " + model.name + " must take enumerated shapes of the same index");
}

// A result held back until every check has passed, then copied into a backing or a state buffer.
struct PendingWrite {
    Tensor tensor;
    std::shared_ptr<MLMultiArray> destination;
    std::string name;
};

// The prediction proper; `lockedBuffers` are the state's buffers, its lock held by the caller.
std::shared_ptr<MLFeatureProvider> predict(const Implementation& model, const MLFeatureProvider& from,
                                                  const std::map<std::string, std::shared_ptr<MLMultiArray>>* lockedBuffers,
                                                  const MLPredictionOptions& options) {
    const auto& interface = model.interface;
    // lockedBuffers is null from the stateless overload; it is only dereferenced when the
    // interface has states, which that overload rejects beforehand.
    checkBackings(model, options);

    std::unordered_map<std::string, Tensor> inputs;
    for (const auto& input : interface.inputs) {
        auto value = from.featureValue(input.name);
        if (!value) {
            // An absent optional input is simply not passed to the graph.
            if (input.isOptional) continue;
            fail(Kind::invalidInput, "The input '" + input.name + "' of model " + model.name + " is missing");
        }
        inputs.emplace(input.name, inputTensor(model, input, *value));
    }
    // Only checked when the interface asks for inputs to share one enumerated index.
    if (interface.enumeratedShapesShareIndex) checkEnumeratedIndex(model, inputs);
    std::vector<std::shared_ptr<MLMultiArray>> stateDestinations;
    for (const auto& state : interface.states) {
        const auto& buffer = stateBuffer(model, *lockedBuffers, state.schema);
        // A state the graph reads is fed under its graphInput name; every state's buffer is kept,
        // in the order of interface.states, so the write loop can find it by the same index.
        if (state.readByGraph) inputs.emplace(state.schema.graphInput, bridge::tensorFromArray(buffer, state.graphInputType));
        stateDestinations.push_back(buffer);
    }

    std::unordered_map<std::string, Tensor> results;
    try {
        results = model.graph->run(inputs);
    } catch (const runtime::RuntimeError& error) {
        // Graph errors about its inputs stay invalidInput; every other runtime error becomes
        // predictionFailed.
        Kind kind = error.kind() == runtime::RuntimeError::Kind::invalidInput ? Kind::invalidInput : Kind::predictionFailed;
        fail(kind, "The prediction of model " + model.name + " failed: " + error.what());
    }

    // A result must not share memory with an input (the caller's arrays) or with another result.
    std::vector<Tensor> taken;
    // Fetches a named result and clones it when it overlaps any input tensor or a result already
    // taken; taken records what was handed out, so later results are compared with these.
    auto take = [&](const std::string& name) {
        auto found = results.find(name);
        if (found == results.end()) fail(Kind::predictionFailed, "The model " + model.name + " produced no '" + name + "'");
        Tensor tensor = found->second;
        bool shared = std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) { return bridge::overlaps(tensor, in.second); }) ||
                      std::any_of(taken.begin(), taken.end(), [&](const Tensor& t) { return bridge::overlaps(tensor, t); });
        if (shared) tensor = tensor.clone();
        taken.push_back(tensor);
        return tensor;
    };

    // Everything is checked before anything is written, so a failure leaves backings and state untouched.
    std::map<std::string, MLFeatureValue> values;
    std::vector<PendingWrite> writes;
    for (const auto& output : interface.outputs) {
        Tensor tensor = take(output.name);
        // Where the description narrows the sizes a result takes, a result outside them is the model's fault
        // (the graph's own declarations are the executor's to check).
        bool narrowed = output.shapeConstraint.type != MLMultiArrayShapeConstraint::Type::unspecified;
        if (narrowed && !output.shapeConstraint.accepts(tensor.shape(), output.shape)) {
            MLMultiArrayConstraint described{output.shape, output.dataType, output.shapeConstraint};
            fail(Kind::predictionFailed, "The model " + model.name + " returned output '" + output.name + "' of shape " +
                                             shapeDescription(tensor.shape()) + "; its description gives " + expectation(described));
        }
        auto backing = options.outputBackings.find(output.name);
        // Without a backing the result becomes a new array of the described data type.
        if (backing == options.outputBackings.end()) {
            values.emplace(output.name, MLFeatureValue(bridge::arrayFromTensor(tensor, output.dataType, output.name)));
            continue;
        }
        // Checked again against the actual result, since the earlier backing check skipped outputs
        // with open dimensions.
        if (!shapesMatchIgnoringOnes(tensor.shape(), backing->second->shape())) {
            fail(Kind::invalidOutputBacking, "The backing of output '" + output.name + "' has shape " +
                                                 shapeDescription(backing->second->shape()) + ", the output " +
                                                 shapeDescription(tensor.shape()));
        }
        writes.push_back({tensor, backing->second, output.name});
        // The returned value refers to the backing itself; its contents are written only at the
        // end.
        values.emplace(output.name, MLFeatureValue(backing->second));
    }
    for (std::size_t k = 0; k < interface.states.size(); ++k) {
        const auto& state = interface.states[k];
        // A state the graph only reads keeps its buffer unchanged.
        if (!state.writtenByGraph) continue;
        // State results also go through take, so one that overlaps the state's own input tensor is
        // cloned before being copied back into that buffer.
        Tensor tensor = take(state.schema.graphOutput);
        if (!shapesMatchIgnoringOnes(tensor.shape(), state.schema.shape)) {
            fail(Kind::predictionFailed, "The model " + model.name + " gave state '" + state.schema.name + "' the shape " +
                                             shapeDescription(tensor.shape()) + " instead of " + shapeDescription(state.schema.shape));
        }
        writes.push_back({tensor, stateDestinations[k], state.schema.graphOutput});
    }
    // The only place anything is written, after every output and state result has passed its
    // checks.
    for (const auto& write : writes) bridge::copyTensor(write.tensor, *write.destination, write.name);
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

}  // namespace

MLModel::MLModel(std::shared_ptr<const Implementation> implementation) : implementation_(std::move(implementation)) {}

std::shared_ptr<MLModel> MLModel::load(const fs::path& contentsOf, const MLModelConfiguration& configuration) {
    auto source = bundle::ModelSource::open(contentsOf);
    auto implementation = std::make_shared<Implementation>();
    implementation->url = contentsOf;
    implementation->name = source.displayName();
    // With a chosen function the name reads "<bundle name> (function <function name>)" in every
    // message.
    if (configuration.functionName) implementation->name += " (function " + *configuration.functionName + ")";
    implementation->configuration = configuration;
    // tensorMemoryLimit sets the per-tensor bytes; modelMemoryLimit adds a model total while
    // keeping those bytes; without either the default limit applies.
    runtime::AllocationLimit limit = configuration.tensorMemoryLimit ? runtime::AllocationLimit(*configuration.tensorMemoryLimit)
                                                                     : runtime::AllocationLimit();
    if (configuration.modelMemoryLimit) limit = runtime::AllocationLimit(limit.bytes(), *configuration.modelMemoryLimit);
    auto function = source.loadFunction(configuration.functionName, limit);
    // The metadata sizes the state buffers, also where the graph leaves a dimension open: they are held to the
    // same limit as the graph's tensors, and with the weights to the model's total, before any is allocated.
    try {
        // The total starts with the graph's resident bytes and adds each state's size as returned
        // by the per-tensor check.
        std::size_t kept = function.graph->residentBytes();
        for (const auto& state : function.bundleStates) {
            std::size_t bytes = limit.check(state.shape, elementSize(state.dataType), "state '" + state.name + "' of shape " + shapeDescription(state.shape));
            // An overflowing sum is clamped to the largest size_t, so checkTotal still rejects it
            // instead of seeing a small wrapped number.
            kept = addExactly(kept, bytes).value_or(std::numeric_limits<std::size_t>::max());
        }
        limit.checkTotal(kept, "the weights and states of the model");
    } catch (const runtime::RuntimeError& error) {
        // Limit failures at load time report as invalidBundle, naming the bundle.
        fail(Kind::invalidBundle, "Cannot load the model " + source.displayName() + ": " + error.what());
    }
    implementation->graph = function.graph;
    implementation->interface = bundle::ModelInterface::build(*implementation->graph, function.metadata, source.displayName());
    implementation->bundleStates = function.bundleStates;
    return std::make_shared<MLModel>(std::move(implementation));
}

fs::path MLModel::compileModel(const fs::path& at) {
    auto source = bundle::ModelSource::open(at);
    // Only a model package can be compiled; any other source kind fails with compilationFailed.
    if (source.kind != bundle::ModelSource::Kind::package) {
        fail(Kind::compilationFailed, "Cannot compile " + at.string() + ": it is not a model package");
    }
    return bundle::compilePackage(source);
}

const MLModelDescription& MLModel::modelDescription() const { return implementation_->interface.description; }

const MLModelConfiguration& MLModel::configuration() const { return implementation_->configuration; }

const fs::path& MLModel::url() const { return implementation_->url; }

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& from, const MLPredictionOptions& options) const {
    const auto& model = *implementation_;
    // A stateful model refuses this overload and lists its states, e.g. "(kv, conv)"; this also
    // keeps predict from using the null buffer pointer.
    if (!model.interface.states.empty()) {
        std::string names;
        for (const auto& state : model.interface.states) names += (names.empty() ? "" : ", ") + state.schema.name;
        fail(Kind::stateRequired, "The model " + model.name + " is stateful (" + names +
                                      "): predict with a state made by makeState()");
    }
    return predict(model, from, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& from, MLState& using_,
                                                       const MLPredictionOptions& options) const {
    // The state's mutex is held for the whole prediction, so predictions sharing one state run one
    // at a time and its buffers are not changed mid-run.
    std::lock_guard lock(using_.mutex_);
    return predict(*implementation_, from, &using_.buffers_, options);
}

std::shared_ptr<MLBatchProvider> MLModel::predictions(const MLBatchProvider& fromBatch, const MLPredictionOptions& options) const {
    std::int64_t count = fromBatch.count();
    // A batch of more than one item cannot share backings, since its items run in parallel into
    // the same arrays; a batch of one may use them.
    if (count > 1 && !options.outputBackings.empty()) {
        fail(Kind::invalidOutputBacking, "Output backings cannot serve a batch of " + std::to_string(count) + " predictions");
    }
    // A negative count gives an empty batch.
    std::vector<std::shared_ptr<MLFeatureProvider>> results(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    // Each item goes through the stateless overload, so a stateful model fails here; each item
    // fills only its own slot of results.
    platform::parallelFor(results.size(), [&](std::size_t index) {
        auto item = fromBatch.features(static_cast<std::int64_t>(index));
        if (!item) fail(Kind::invalidInput, "Batch item " + std::to_string(index) + " has no features");
        results[index] = prediction(*item, options);
    });
    return std::make_shared<MLArrayBatchProvider>(std::move(results));
}

std::shared_ptr<MLState> MLModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& schema : implementation_->bundleStates) {
        // Each buffer gets exactly the schema's shape and data type, which stateBuffer later
        // demands.
        buffers.emplace(schema.name, std::make_shared<MLMultiArray>(schema.shape, schema.dataType));
    }
    return std::shared_ptr<MLState>(new MLState(std::move(buffers)));
}

}  // namespace platform::ml
