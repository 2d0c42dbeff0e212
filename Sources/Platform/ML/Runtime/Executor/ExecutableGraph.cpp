/*
 * Turns a parsed model into a fixed list of steps at load time and replays that list on each call.
 * The constructor records the model's inputs, outputs and weight bytes; plan then validates the
 * operators, numbers every value by name, keeps only the nodes the outputs depend on, in
 * dependency order, and folds the nodes whose inputs are all constant. Each remaining node becomes
 * a Step that holds its kernel, its value ids, the values to release after it and the declared
 * shapes to check. run starts from constantSlots_, checks and widens the inputs, runs the steps in
 * order, drops intermediates after their last reader, and then converts or copies the outputs.
 * plan fills constants_, steps_, declared_ and outputNeedsCopy_ once, so run can stay const.
 */
#include "Platform/ML/Runtime/Executor/ExecutableGraph.hpp"

#include "Platform/ML/Runtime/BufferCache.hpp"
#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Executor/GraphRewrites.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <deque>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace platform::ml::runtime {

namespace {

// An unnamed node is labelled by its index, e.g. "Add (node '#3')".
std::string nodeLabel(const ir::Node& node, std::size_t index) {
    // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
    std::string name = node.name.empty() ? std::string("#").append(std::to_string(index)) : node.name;
    return node.opType + " (node '" + name + "')";
}

// E.g. {2, 3} gives "[2, 3]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A value against the shape its model file declares for it: a fault of the model, at load or at run. Only
// the shape is compared, so the check costs nothing beside the step.
void checkDeclaredShape(const ir::DeclaredShape& declaration, const Tensor& value) {
    const auto& shape = value.shape();
    // The rank must match exactly, and a negative declared dimension matches any size: declared
    // [-1, 4] accepts [7, 4] but rejects [7, 5] and [4].
    bool fits = shape.size() == declaration.dims.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k)
        if (declaration.dims[k] >= 0 && shape[k] != declaration.dims[k]) fits = false;
    if (!fits) throw RuntimeError(RuntimeError::Kind::invalidModel, declaration.operation + " produced the shape " + shapeText(shape) + " but is declared " + declaration.declared);
}

// Runs a kernel, turning any failure into a RuntimeError that names the node.
void runStep(const Kernel& kernel, const std::string& label, ExecutionContext& context,
             std::span<const Tensor* const> inputs, std::span<Tensor> outputs) {
    // A RuntimeError keeps its kind, while bad_alloc and other standard exceptions become
    // executionFailed; every message is prefixed with the node's label.
    try {
        kernel.run(context, inputs, outputs);
    } catch (const RuntimeError& error) {
        throw RuntimeError(error.kind(), label + ": " + error.what());
    } catch (const std::bad_alloc&) {
        throw RuntimeError(RuntimeError::Kind::executionFailed, label + ": out of memory");
    } catch (const std::exception& error) {
        throw RuntimeError(RuntimeError::Kind::executionFailed, label + ": " + error.what());
    }
}

}  // namespace

ExecutableGraph::ExecutableGraph(ir::Model model, AllocationLimit limit) : limit_(limit) {
    for (auto& value : model.inputs) {
        inputs_.push_back(value.info);
        inputRankKnown_.push_back(value.rankKnown);
    }
    for (auto& value : model.outputs) {
        outputs_.push_back(value.info);
        outputTypeKnown_.push_back(value.typeKnown);
    }
    metadata_ = model.metadata;
    // Counted as the file gives them: repacking keeps about as much, folding seldom more.
    for (const auto& [name, tensor] : model.constants) {
        // addExactly yields nothing on overflow; the total then pins to the maximum, so checkTotal
        // rejects it instead of seeing a wrapped small sum.
        auto sum = addExactly(residentBytes_, tensor.byteCount());
        residentBytes_ = sum ? *sum : std::numeric_limits<std::size_t>::max();
    }
    limit_.checkTotal(residentBytes_, "the model's weights");
    plan(model);
    // Loading repacked most weights and widened the half-precision ones not packed as they are: what it freed goes
    // back to the system now, where the allocator would keep it in its heap for reuse for as long as the program runs.
    { ir::Model released = std::move(model); }
#if defined(__GLIBC__)
    // Runs after the scoped move above has destroyed what was left of the model, so those blocks
    // are already free.
    malloc_trim(0);
#endif
}

void ExecutableGraph::plan(ir::Model& model) {
    const auto& registry = KernelRegistry::shared();
    std::vector<ir::Node>& nodes = model.nodes;

    // Every operator must be known, used or not: loading is also how a model is validated.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        // The domain only shapes the error text: operators outside the default domain are named
        // with it.
        bool defaultDomain = node.domain.empty() || node.domain == "ai.onnx";
        if (!registry.find(node)) {
            std::string op = defaultDomain ? node.opType : node.domain + "." + node.opType;
            throw RuntimeError(RuntimeError::Kind::unsupportedOperator,
                               "unsupported operator '" + op + "' (node '" + (node.name.empty() ? "#" + std::to_string(i) : node.name) + "')");
        }
    }

    // Runs after the operator check, so validation sees the nodes as the file gives them, and
    // before numbering, so the ids describe the rewritten graph.
    canonicalizeConstants(model);
    rewriteForSpeed(model);

    // Number the values.
    std::unordered_map<std::string, int> ids;
    // Gives ids densely from 0, in order of first mention; a name seen before keeps its id.
    auto idOf = [&](const std::string& name) {
        auto [it, inserted] = ids.emplace(name, static_cast<int>(ids.size()));
        return it->second;
    };
    std::unordered_set<std::string> defined;
    for (auto& [name, tensor] : model.constants) {
        idOf(name);
        defined.insert(name);
    }
    for (auto& value : model.inputs) {
        // An input sharing its name with a constant or with another input is rejected.
        if (!defined.insert(value.info.name).second) invalidModel("input '" + value.info.name + "' is defined twice");
        inputIds_.push_back(idOf(value.info.name));
    }
    std::unordered_map<std::string, std::size_t> producer;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (auto& name : nodes[i].outputs) {
            if (name.empty()) continue;
            // Each value has one definer: a name that is already a constant or an input, or that
            // an earlier node writes, is rejected. An empty output name marks an output that is
            // not used.
            if (defined.count(name) || !producer.emplace(name, i).second)
                invalidModel(nodeLabel(nodes[i], i) + " writes '" + name + "', which is already defined");
            idOf(name);
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (auto& name : nodes[i].inputs) {
            if (name.empty()) continue;
            // producer already covers every node, so a node may read a value written later in the
            // file; the order is fixed below.
            if (!defined.count(name) && !producer.count(name))
                invalidModel(nodeLabel(nodes[i], i) + " reads '" + name + "', which nothing defines");
            idOf(name);
        }
    }
    for (auto& value : model.outputs) {
        // An output may be a constant or an input directly, without any node computing it.
        if (!defined.count(value.info.name) && !producer.count(value.info.name))
            invalidModel("output '" + value.info.name + "' is not computed by the graph");
        outputIds_.push_back(idOf(value.info.name));
    }
    valueCount_ = ids.size();

    // Only the nodes the outputs depend on run, in an order where every input exists first.
    std::vector<bool> needed(nodes.size(), false);
    {
        std::vector<std::size_t> stack;
        // Depth-first from the producers of the outputs; an output that is a constant or an input
        // pushes nothing.
        for (auto& value : model.outputs)
            if (auto it = producer.find(value.info.name); it != producer.end()) stack.push_back(it->second);
        while (!stack.empty()) {
            std::size_t n = stack.back();
            stack.pop_back();
            if (needed[n]) continue;
            needed[n] = true;
            for (auto& name : nodes[n].inputs)
                if (auto it = producer.find(name); it != producer.end() && !needed[it->second]) stack.push_back(it->second);
        }
    }
    std::vector<std::size_t> order;
    {
        // Kahn's algorithm over the needed nodes. A node that reads the same value twice counts it
        // twice and is listed twice among the consumers, so the decrements still reach zero.
        std::vector<std::size_t> waiting(nodes.size(), 0);
        std::unordered_map<std::size_t, std::vector<std::size_t>> consumers;
        std::deque<std::size_t> ready;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!needed[i]) continue;
            for (auto& name : nodes[i].inputs) {
                if (auto it = producer.find(name); it != producer.end()) {
                    ++waiting[i];
                    consumers[it->second].push_back(i);
                }
            }
            if (waiting[i] == 0) ready.push_back(i);
        }
        while (!ready.empty()) {
            std::size_t n = ready.front();
            ready.pop_front();
            order.push_back(n);
            for (std::size_t c : consumers[n])
                if (--waiting[c] == 0) ready.push_back(c);
        }
        std::size_t neededCount = static_cast<std::size_t>(std::count(needed.begin(), needed.end(), true));
        // Nodes left over wait on each other: a cycle. A cycle among nodes that are not needed is
        // never seen.
        if (order.size() != neededCount) invalidModel("the graph has a cycle");
    }

    // Indexed by value id; an empty tensor means the value is not a constant.
    constants_.assign(valueCount_, Tensor());
    for (auto& [name, tensor] : model.constants) constants_[ids[name]] = std::move(tensor);

    // Create kernels; nodes whose inputs are all constant run now, once.
    std::vector<int> root(valueCount_);
    // root[i] is the value whose storage i may share through view kernels; external marks storage
    // the graph does not produce during a run (inputs and constants).
    std::vector<bool> external(valueCount_, false);
    for (std::size_t i = 0; i < valueCount_; ++i) root[i] = static_cast<int>(i);
    for (int id : inputIds_) external[id] = true;
    for (std::size_t i = 0; i < valueCount_; ++i)
        if (!constants_[i].empty()) external[i] = true;

    // A constant that kernels repack at creation is freed once its last reader is made, so that a large
    // model does not hold its weights twice over while loading.
    std::vector<int> readersLeft(valueCount_, 0);
    // readersLeft counts every read by an ordered node; readAtRun marks values that must outlive
    // loading, starting with the outputs.
    std::vector<bool> readAtRun(valueCount_, false);
    for (int id : outputIds_) readAtRun[id] = true;
    for (std::size_t n : order)
        for (auto& name : nodes[n].inputs)
            if (!name.empty()) ++readersLeft[ids[name]];

    ExecutionContext context(limit_);
    for (std::size_t n : order) {
        const ir::Node& node = nodes[n];
        std::string label = nodeLabel(node, n);
        std::vector<int> inputIds;
        std::vector<const Tensor*> constantInputs;
        bool allConstant = true;
        for (auto& name : node.inputs) {
            if (name.empty()) {
                inputIds.push_back(-1);
                constantInputs.push_back(nullptr);
                continue;
            }
            int id = ids[name];
            inputIds.push_back(id);
            // An empty slot means the value is computed at run time or is an input, so this node
            // cannot fold.
            const Tensor* constant = constants_[id].empty() ? nullptr : &constants_[id];
            constantInputs.push_back(constant);
            if (!constant) allConstant = false;
        }
        std::vector<int> outputIds;
        for (auto& name : node.outputs) outputIds.push_back(name.empty() ? -1 : ids[name]);

        // The factory sees the constant inputs, so it can inspect or repack them.
        NodeContext nodeContext(node, model.opsetVersion, constantInputs);
        std::unique_ptr<Kernel> kernel;
        try {
            kernel = (*registry.find(node))(nodeContext);
        } catch (const RuntimeError& error) {
            std::string message = error.what();
            // If the factory's message already starts with the NodeContext label, that prefix is
            // swapped for this label, so the label appears once. A failure to create a kernel is a
            // fault of the model, hence invalidModel.
            if (message.rfind(nodeContext.label(), 0) == 0) message = label + message.substr(nodeContext.label().size());
            else message = label + ": " + message;
            throw RuntimeError(error.kind(), message);
        } catch (const std::bad_alloc&) {
            throw RuntimeError(RuntimeError::Kind::invalidModel, label + ": out of memory");
        } catch (const std::exception& error) {
            throw RuntimeError(RuntimeError::Kind::invalidModel, label + ": " + error.what());
        }

        if (allConstant) {
            // Kernels compute in float32: a half-precision input is widened for good.
            for (std::size_t k = 0; k < inputIds.size(); ++k)
                if (inputIds[k] >= 0 && constants_[inputIds[k]].type() == ElementType::Float16) constants_[inputIds[k]] = *nodeContext.constantInput(k);
            std::vector<Tensor> results(node.outputs.size());
            try {
                // A failure while folding happens at load, so it is reported as invalidModel with
                // the same message.
                runStep(*kernel, label, context, constantInputs, results);
            } catch (const RuntimeError& error) {
                throw RuntimeError(RuntimeError::Kind::invalidModel, error.what());
            }
            for (std::size_t k = 0; k < outputIds.size(); ++k) {
                if (outputIds[k] < 0) continue;
                if (results[k].empty()) invalidModel(label + " computed no value for output " + std::to_string(k));
                auto [first, last] = model.declaredShapes.equal_range(node.outputs[k]);
                for (auto it = first; it != last; ++it) checkDeclaredShape(it->second, results[k]);
                // The result becomes a constant, so later readers may fold in turn; it is
                // external, so an output equal to it is copied for the caller.
                constants_[outputIds[k]] = std::move(results[k]);
                external[outputIds[k]] = true;
            }
            // An input folding read for the last time goes now (its result keeps what it shares with it), so that a
            // chain of folded weights holds one weight at a time.
            for (int id : inputIds)
                if (id >= 0 && --readersLeft[id] == 0 && !readAtRun[id]) constants_[id] = Tensor();
            // A folded node leaves no step behind.
            continue;
        }

        // The index of the input whose storage the outputs share, or negative for none; such
        // outputs inherit that input's root and external flag.
        int view = kernel->viewOfInput();
        for (int out : outputIds) {
            if (out < 0) continue;
            if (view >= 0 && static_cast<std::size_t>(view) < inputIds.size() && inputIds[view] >= 0) {
                root[out] = root[inputIds[view]];
                external[out] = external[inputIds[view]];
            }
        }
        for (std::size_t k = 0; k < inputIds.size(); ++k) {
            int id = inputIds[k];
            if (id < 0) continue;
            --readersLeft[id];
            if (constants_[id].empty()) continue;
            // A kernel that owns the constant keeps its own copy, so the step stops reading the
            // slot; otherwise the constant must survive to run time.
            if (kernel->ownsConstantInput(k)) inputIds[k] = -1;
            else readAtRun[id] = true;
            // A half-precision constant the kernel reads at run time is widened now, the copy its kernel asked
            // for if it did: one weight at a time, never all of them together.
            if (!kernel->ownsConstantInput(k) && constants_[id].type() == ElementType::Float16) constants_[id] = *nodeContext.constantInput(k);
            // With no loading reader left and no run-time reader, the constant is freed now.
            if (readersLeft[id] == 0 && !readAtRun[id]) constants_[id] = Tensor();
        }
        // These maxima size the scratch spans that run reuses for every step.
        maxInputs_ = std::max(maxInputs_, inputIds.size());
        maxOutputs_ = std::max(maxOutputs_, outputIds.size());
        // Pairs of (output index, index into declared_), so run checks shapes without any lookup
        // by name.
        std::vector<std::pair<std::size_t, std::size_t>> declared;
        for (std::size_t k = 0; k < outputIds.size(); ++k) {
            if (outputIds[k] < 0) continue;
            auto [first, last] = model.declaredShapes.equal_range(node.outputs[k]);
            for (auto it = first; it != last; ++it) {
                declared.emplace_back(k, declared_.size());
                declared_.push_back(it->second);
            }
        }
        // release stays empty until every last use is known, below.
        steps_.push_back(Step{std::move(kernel), label, std::move(inputIds), std::move(outputIds), {}, std::move(declared)});
    }

    std::vector<bool> isOutput(valueCount_, false);
    for (int id : outputIds_) isOutput[id] = true;

    // Constants no step reads any more (consumed by folding, or repacked by their kernel) are freed.
    {
        std::vector<bool> read(valueCount_, false);
        for (auto& step : steps_)
            for (std::size_t k = 0; k < step.inputs.size(); ++k) {
                int id = step.inputs[k];
                if (id < 0) continue;
                // After this pass, the only constants kept are the ones a step reads at run time
                // or that are outputs.
                if (!constants_[id].empty() && step.kernel->ownsConstantInput(k)) step.inputs[k] = -1;
                else read[id] = true;
            }
        for (std::size_t id = 0; id < valueCount_; ++id)
            if (!read[id] && !isOutput[id]) constants_[id] = Tensor();
        // What is left (outputs that are constants) is read in float32 as well.
        for (auto& constant : constants_)
            if (!constant.empty() && constant.type() == ElementType::Float16) constant = convertTensor(constant, ElementType::Float32);
    }

    // Free every intermediate right after its last reader.
    std::vector<int> lastUse(valueCount_, -1);
    // lastUse is the last step that reads or writes a value; a value written but never read is
    // released by its writer. E.g. written at step 2 and read at steps 5 and 7, it is released
    // after step 7.
    for (std::size_t s = 0; s < steps_.size(); ++s) {
        for (int id : steps_[s].inputs)
            if (id >= 0) lastUse[id] = static_cast<int>(s);
        for (int id : steps_[s].outputs)
            if (id >= 0 && lastUse[id] < static_cast<int>(s)) lastUse[id] = static_cast<int>(s);
    }
    for (std::size_t id = 0; id < valueCount_; ++id) {
        // Outputs and constants are never released; inputs are, since run holds a copy of each.
        if (lastUse[id] < 0 || isOutput[id] || !constants_[id].empty()) continue;
        steps_[lastUse[id]].release.push_back(static_cast<int>(id));
    }

    // Outputs that share storage with a constant, an input or an earlier output are copied for the caller.
    std::unordered_set<int> seenRoots;
    for (int id : outputIds_) {
        // External storage, or a root an earlier output already uses, means a copy: of two outputs
        // that view one value, the first is returned as it is and the second is cloned.
        bool copy = external[id] || !seenRoots.insert(root[id]).second;
        outputNeedsCopy_.push_back(copy);
    }

    // run copies this table as its starting slots, so constants need no per-call work.
    constantSlots_.assign(valueCount_, nullptr);
    for (std::size_t i = 0; i < valueCount_; ++i)
        if (!constants_[i].empty()) constantSlots_[i] = &constants_[i];
}

Tensor ExecutableGraph::checkedInput(std::size_t index, const Tensor& given) const {
    const ValueInfo& info = inputs_[index];
    // The type must match exactly; the shape is checked only when the file declares a rank, and
    // negative dimensions match any size.
    if (given.type() != info.type)
        throw RuntimeError(RuntimeError::Kind::invalidInput, "input '" + info.name + "' must be " + elementTypeName(info.type) +
                                                                 ", not " + elementTypeName(given.type()));
    // A tensor without storage is accepted only when it has no elements.
    if (given.empty() && given.elementCount() != 0)
        throw RuntimeError(RuntimeError::Kind::invalidInput, "input '" + info.name + "' has no data");
    bool fits = true;
    if (inputRankKnown_[index]) {
        fits = given.rank() == info.shape.size();
        for (std::size_t d = 0; fits && d < info.shape.size(); ++d)
            if (info.shape[d] >= 0 && info.shape[d] != given.shape()[d]) fits = false;
    }
    if (!fits)
        throw RuntimeError(RuntimeError::Kind::invalidInput, "input '" + info.name + "' has shape " + shapeText(given.shape()) +
                                                                 ", the model expects " + shapeText(info.shape));
    // Widens to the compute type: Float16 or Int8 becomes a new Float32 or Int64 tensor, while
    // Float32 is shared as it is.
    return convertTensor(given, computeType(given.type()));
}

std::unordered_map<std::string, Tensor> ExecutableGraph::run(const std::unordered_map<std::string, Tensor>& inputs) const {
    BufferCache::RunScope reuseBuffers;
    ExecutionContext context(limit_);
    // slots points at each value's current tensor; owned holds the inputs and results of this
    // call, indexed by value id.
    std::vector<const Tensor*> slots(constantSlots_);
    std::vector<Tensor> owned(valueCount_);

    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        auto it = inputs.find(inputs_[i].name);
        // Entries for names the model does not take are ignored; a missing one throws.
        if (it == inputs.end()) throw RuntimeError(RuntimeError::Kind::invalidInput, "missing input '" + inputs_[i].name + "'");
        int id = inputIds_[i];
        owned[id] = checkedInput(i, it->second);
        slots[id] = &owned[id];
    }

    std::vector<const Tensor*> stepInputs(maxInputs_);
    std::vector<Tensor> stepOutputs(maxOutputs_);
    for (const Step& step : steps_) {
        // A negative id (an omitted optional input, or a constant its kernel owns) is passed as
        // null.
        for (std::size_t k = 0; k < step.inputs.size(); ++k) stepInputs[k] = step.inputs[k] < 0 ? nullptr : slots[step.inputs[k]];
        runStep(*step.kernel, step.label, context, std::span<const Tensor* const>(stepInputs.data(), step.inputs.size()),
                std::span<Tensor>(stepOutputs.data(), step.outputs.size()));
        // Declared shapes are checked before the outputs are moved out.
        for (auto [output, declaration] : step.declared) checkDeclaredShape(declared_[declaration], stepOutputs[output]);
        for (std::size_t k = 0; k < step.outputs.size(); ++k) {
            int id = step.outputs[k];
            if (id >= 0) {
                if (stepOutputs[k].empty() && stepOutputs[k].elementCount() != 0)
                    throw RuntimeError(RuntimeError::Kind::executionFailed, step.label + " computed no value for output " + std::to_string(k));
                owned[id] = std::move(stepOutputs[k]);
                slots[id] = &owned[id];
            }
            // Every scratch output is reset, including the ones marked unused, so each step starts
            // from empty tensors.
            stepOutputs[k] = Tensor();
        }
        for (int id : step.release) {
            // Released only after the step's own outputs are stored, since a step may be the last
            // user of the value it writes.
            owned[id] = Tensor();
            slots[id] = nullptr;
        }
    }

    std::unordered_map<std::string, Tensor> results;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        // Outputs are never released and each one is a constant, an input or the result of a
        // needed step, so the slot holds a tensor.
        const Tensor& value = *slots[outputIds_[i]];
        // With no type in the file, an output comes back in its compute type (Float32 for a half
        // model). A declared type that differs is converted, which already gives new storage.
        ElementType type = outputTypeKnown_[i] ? outputs_[i].type : value.type();
        Tensor result;
        if (type != value.type()) result = convertTensor(value, type);
        else result = outputNeedsCopy_[i] ? value.clone() : value;
        results[outputs_[i].name] = std::move(result);
    }
    return results;
}

}  // namespace platform::ml::runtime
