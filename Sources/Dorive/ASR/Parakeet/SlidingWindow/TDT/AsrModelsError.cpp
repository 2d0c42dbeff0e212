/*
 * Factories that build AsrModelsError values, each pairing a kind with a user-facing description
 * (passed to LocalizedError) and a detail. modelNotFound stores the model name as the detail and
 * the path as the location; the other factories leave the location empty.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace dorive {

AsrModelsError::AsrModelsError(Kind kind, std::string description, std::string detail, std::filesystem::path location)
    : LocalizedError(std::move(description)), kind_(kind), detail_(std::move(detail)), location_(std::move(location)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    // The description is built before `name` and `location` are moved into the error.
    std::string description = "ASR model '" + name + "' not found at: " + location.string();
    return {Kind::modelNotFound, std::move(description), std::move(name), std::move(location)};
}
AsrModelsError AsrModelsError::downloadFailed(std::string detail) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + detail, detail};
}
AsrModelsError AsrModelsError::loadingFailed(std::string detail) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + detail, detail};
}
AsrModelsError AsrModelsError::modelCompilationFailed(std::string detail) {
    return {Kind::modelCompilationFailed,
            "Failed to compile ASR models: " + detail + ". Try deleting the models and re-downloading.", detail};
}

}  // namespace dorive
