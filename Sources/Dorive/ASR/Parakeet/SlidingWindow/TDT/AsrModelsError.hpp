#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <filesystem>
#include <string>

namespace dorive {

// Failures of loading a model set (also of the CTC and per-language model sets).
class AsrModelsError : public platform::LocalizedError {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string detail);
    static AsrModelsError loadingFailed(std::string detail);
    static AsrModelsError modelCompilationFailed(std::string detail);

    Kind kind() const { return kind_; }
    // The detail, or for modelNotFound the model's name.
    const std::string& detail() const { return detail_; }
    const std::filesystem::path& location() const { return location_; }

private:
    AsrModelsError(Kind kind, std::string description, std::string detail, std::filesystem::path location = {});
    Kind kind_;
    std::string detail_;
    std::filesystem::path location_;
};

}  // namespace dorive
