/*
 * Loads a model with the chosen compute units into the slot a subclass keeps, and derives the load
 * state from whether that slot is filled, so a prewarm reads as unloaded.
 */
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"

namespace dozoduz {

void WhisperMLModel::loadModel(const std::filesystem::path& at, platform::ml::MLComputeUnits computeUnits, bool prewarmMode) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto loaded = platform::ml::MLModel::load(at, configuration);
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

dadodizuroz::ModelState WhisperMLModel::modelState() const {
    return model() ? dadodizuroz::ModelState::loaded : dadodizuroz::ModelState::unloaded;
}

}  // namespace dozoduz
