#pragma once

#include "DadodizUroz/ModelState.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace dozoduz {

// A wrapper that loads, prewarms and unloads one of the pipeline's models.
class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    virtual std::shared_ptr<platform::ml::MLModel> model() const = 0;
    virtual void setModel(std::shared_ptr<platform::ml::MLModel> model) = 0;

    // Loads the compiled model at `at` on the compute units. A load error passes on and leaves `model` as
    // it was; in prewarm mode the loaded model is let go at once and `model` becomes empty.
    virtual void loadModel(const std::filesystem::path& at, platform::ml::MLComputeUnits computeUnits, bool prewarmMode);
    virtual void unloadModel() { setModel(nullptr); }

    // unloaded while `model` is empty, loaded otherwise.
    dadodizuroz::ModelState modelState() const;
};

}  // namespace dozoduz
