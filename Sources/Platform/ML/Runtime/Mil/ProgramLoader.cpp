/*
 * Turns a parsed program into loadable functions. open reads and parses the text once, refuses
 * duplicate function names and keeps the bundle folder. load finds one function and lowers it
 * against a WeightSource that opens weight files as records are asked for. It then builds the
 * executable graph under the same allocation limit and attaches the input shape hints read from
 * the function's FlexibleShapeInformation attribute. Overflow and out-of-memory during lowering
 * are reported as invalidModel errors that name the function.
 */
#include "Platform/ML/Runtime/Mil/ProgramLoader.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/Runtime/Executor/ExecutableGraph.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <charconv>
#include <malloc.h>
#include <new>

namespace platform::ml::runtime::mil {

namespace fs = std::filesystem;

namespace {

// Integers of a (nested) list payload, or nullopt when it holds anything else.
std::optional<std::vector<std::int64_t>> integerLeaves(const Payload& payload) {
    std::vector<std::int64_t> values;
    // Walks depth-first with an explicit stack, so deep nesting cannot exhaust the call stack;
    // children are pushed in reverse so values come out in written order, e.g. [[1, 2], [3]] gives
    // 1, 2, 3.
    std::vector<const Payload*> stack = {&payload};
    while (!stack.empty()) {
        const Payload* p = stack.back();
        stack.pop_back();
        // A typed value is looked through to its own payload.
        if (p->kind == Payload::Kind::typed) {
            stack.push_back(&p->typed->payload);
            continue;
        }
        if (p->kind == Payload::Kind::list || p->kind == Payload::Kind::parens) {
            for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) stack.push_back(&*it);
            continue;
        }
        // Only a numbers group or a single number leaf contributes values; a string, word, braces
        // or blob anywhere makes the whole result nullopt.
        std::vector<std::string_view> numbers = p->numberTexts();
        if (p->kind == Payload::Kind::leaf && p->leaf == Payload::Leaf::number) numbers = {p->text};
        else if (p->kind != Payload::Kind::numbers) return std::nullopt;
        for (std::string_view number : numbers) {
            std::int64_t value = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            // The whole text must parse as a base-10 int64: "1.5" stops at the dot and an
            // out-of-range value reports an error, and either rejects the payload.
            if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
            values.push_back(value);
        }
    }
    return values;
}

// One row per child of the list; a child that is not all integers is dropped, so a malformed row
// shortens the result instead of failing it.
std::vector<std::vector<std::int64_t>> rows(const Payload& payload) {
    std::vector<std::vector<std::int64_t>> result;
    const Payload* list = &payload;
    if (list->kind == Payload::Kind::typed) list = &list->typed->payload;
    for (const auto& child : list->children)
        if (auto values = integerLeaves(child)) result.push_back(*values);
    return result;
}

// Searches the attribute recursively: a two-element group headed by a string is taken as a (kind,
// entries) pair and not searched further, while any other group has each child searched in turn.
void collect(const Payload& payload, std::map<std::string, FlexibleShape>& shapes) {
    const Payload* p = &payload;
    if (p->kind == Payload::Kind::typed) p = &p->typed->payload;
    const auto& children = p->children;
    // (kind, {{name, value}, ...})
    if (children.size() == 2 && children[0].kind == Payload::Kind::leaf && children[0].leaf == Payload::Leaf::string) {
        const std::string& kind = children[0].text;
        const Payload* entries = &children[1];
        if (entries->kind == Payload::Kind::typed) entries = &entries->typed->payload;
        for (const auto& entry : entries->children) {
            // Entries that are not a pair headed by a leaf name are skipped.
            if (entry.children.size() != 2 || entry.children[0].kind != Payload::Kind::leaf) continue;
            FlexibleShape& shape = shapes[entry.children[0].text];
            if (kind == "DefaultShapes") {
                if (auto values = integerLeaves(entry.children[1])) shape.defaultShape = *values;
            } else if (kind == "RangeDims") {
                for (auto& row : rows(entry.children[1]))
                    if (row.size() == 2) shape.ranges.emplace_back(row[0], row[1]);
            } else if (kind == "EnumeratedShapes") {
                // Replaces any earlier enumeration for the same name instead of appending to it.
                shape.enumerated = rows(entry.children[1]);
            }
        }
        return;
    }
    for (const auto& child : children) collect(child, shapes);
}

}  // namespace

std::map<std::string, FlexibleShape> flexibleShapesOf(const Function& function) {
    std::map<std::string, FlexibleShape> shapes;
    // A function without the attribute gets an empty map.
    if (const Literal* attribute = function.attribute("FlexibleShapeInformation")) collect(attribute->payload, shapes);
    return shapes;
}

std::shared_ptr<const ProgramFile> ProgramFile::open(const fs::path& file, const fs::path& bundleFolder) {
    std::string text;
    try {
        text = files::readText(file);
    } catch (const std::exception& error) {
        throw RuntimeError(RuntimeError::Kind::invalidModel, std::string("cannot read the program: ") + error.what());
    }
    auto result = std::make_shared<ProgramFile>();
    result->program_ = parseProgram(text);
    result->bundleFolder_ = bundleFolder;
    std::vector<std::string> names;
    for (const auto& function : result->program_.functions) {
        // Functions are looked up by name, so a repeated name is refused here before any function
        // is loaded.
        if (std::find(names.begin(), names.end(), function.name) != names.end())
            throw RuntimeError(RuntimeError::Kind::invalidModel, "the program defines function '" + function.name + "' twice");
        names.push_back(function.name);
    }
    return result;
}

std::vector<std::string> ProgramFile::functionNames() const {
    std::vector<std::string> names;
    for (const auto& function : program_.functions) names.push_back(function.name);
    return names;
}

std::string ProgramFile::defaultFunction() const {
    if (program_.function("main")) return "main";
    return program_.functions.front().name;
}

ProgramFile::LoadedFunction ProgramFile::load(const std::string& functionName, const AllocationLimit& limit) const {
    const Function* function = program_.function(functionName);
    if (!function) throw RuntimeError(RuntimeError::Kind::invalidInput, "the program has no function '" + functionName + "'");
    // Each load gets its own WeightSource, so weight files and decoded constants are cached only
    // for the lowering of this one function.
    WeightSource weights(bundleFolder_);
    LoadedFunction loaded;
    loaded.function = function;
    try {
        LoweredFunction lowered = lowerFunction(*function, weights, limit);
        weights.release();  // decoded constants are copies; the mapping is no longer needed
        loaded.states = std::move(lowered.states);
        loaded.graph = std::make_shared<ExecutableGraph>(std::move(lowered.model), limit);
    } catch (const ArithmeticOverflowError& error) {
        throw RuntimeError(RuntimeError::Kind::invalidModel, std::string("function '") + functionName + "': " + error.what());
    } catch (const std::bad_alloc&) {
        throw RuntimeError(RuntimeError::Kind::invalidModel, std::string("function '") + functionName + "' needs more memory than there is");
    }
    loaded.flexibleShapes = flexibleShapesOf(*function);
    // Decoding and repacking freed many large buffers; give the space back instead of keeping it resident.
    malloc_trim(0);
    return loaded;
}

}  // namespace platform::ml::runtime::mil
