#pragma once

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Mil/Lowering.hpp"
#include "Platform/ML/Runtime/Mil/Program.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml::runtime::mil {

// What a function's FlexibleShapeInformation attribute says about one input (when it can be read).
struct FlexibleShape {
    std::vector<std::int64_t> defaultShape;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // upper -1: unbounded
    std::vector<std::vector<std::int64_t>> enumerated;
};

// A compiled program (model.mil) with the weight files of its bundle. Parsing happens once; functions
// are lowered and planned on request.
class ProgramFile {
public:
    // Reads and parses `file`; weights resolve relative to `bundleFolder`. Throws RuntimeError.
    static std::shared_ptr<const ProgramFile> open(const std::filesystem::path& file, const std::filesystem::path& bundleFolder);

    const Program& program() const { return program_; }
    std::vector<std::string> functionNames() const;
    // "main" when present, else the first function in the text (the binary description that names a
    // bundle's default function is not read).
    std::string defaultFunction() const;

    struct LoadedFunction {
        std::shared_ptr<const Graph> graph;
        const Function* function = nullptr;
        std::vector<StateBinding> states;
        std::map<std::string, FlexibleShape> flexibleShapes;  // from the function's attribute
    };
    // Lowers, checks and plans one function (its weights decoded once), its tensors held to `limit`. Throws
    // RuntimeError; an unknown name is invalidInput.
    LoadedFunction load(const std::string& functionName, const AllocationLimit& limit = {}) const;

private:
    Program program_;
    std::filesystem::path bundleFolder_;
};

// Reads the FlexibleShapeInformation attribute generically: ("DefaultShapes", {{name, [..]}}),
// ("RangeDims", {{name, [[lo, hi], ..]}}) and ("EnumeratedShapes", {{name, [[..], ..]}}) groups anywhere in it.
std::map<std::string, FlexibleShape> flexibleShapesOf(const Function& function);

}  // namespace platform::ml::runtime::mil
