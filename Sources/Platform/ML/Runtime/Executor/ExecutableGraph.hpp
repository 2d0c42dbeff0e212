#pragma once

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Ir/Model.hpp"
#include "Platform/ML/Runtime/Kernels/Kernel.hpp"

#include <memory>
#include <vector>

namespace platform::ml::runtime {

// A model turned into a fixed schedule: values numbered, nodes sorted, constant subgraphs computed once,
// kernels created with their attributes checked, and for every step the values that die after it. run()
// only reads this plan, so concurrent calls share it safely. Every tensor a step allocates, at load (constant
// folding) or at run time, is held to `limit`, and the model's constants together to its total.
class ExecutableGraph final : public Graph {
public:
    explicit ExecutableGraph(ir::Model model, AllocationLimit limit = {});

    const std::vector<ValueInfo>& inputs() const override { return inputs_; }
    const std::vector<ValueInfo>& outputs() const override { return outputs_; }
    const std::map<std::string, std::string>& metadata() const override { return metadata_; }
    std::size_t residentBytes() const override { return residentBytes_; }
    std::unordered_map<std::string, Tensor> run(const std::unordered_map<std::string, Tensor>& inputs) const override;

private:
    struct Step {
        std::unique_ptr<Kernel> kernel;
        std::string label;
        std::vector<int> inputs;   // value ids, -1 for omitted inputs
        std::vector<int> outputs;  // value ids, -1 for unused outputs
        std::vector<int> release;  // values no later step reads
        std::vector<std::pair<std::size_t, std::size_t>> declared;  // (output, index into declared_) checked after the step
    };

    void plan(ir::Model& model);
    Tensor checkedInput(std::size_t index, const Tensor& given) const;

    AllocationLimit limit_;
    std::size_t residentBytes_ = 0;
    std::vector<ValueInfo> inputs_;
    std::vector<ValueInfo> outputs_;
    std::map<std::string, std::string> metadata_;
    std::vector<bool> inputRankKnown_;
    std::vector<bool> outputTypeKnown_;
    std::vector<int> inputIds_;
    std::vector<int> outputIds_;
    std::vector<bool> outputNeedsCopy_;
    std::vector<Tensor> constants_;  // by value id; empty where the value is computed
    std::vector<const Tensor*> constantSlots_;  // the starting value table of every run
    std::vector<Step> steps_;
    std::vector<ir::DeclaredShape> declared_;
    std::size_t valueCount_ = 0;
    std::size_t maxInputs_ = 0;
    std::size_t maxOutputs_ = 0;
};

}  // namespace platform::ml::runtime
