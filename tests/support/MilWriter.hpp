#pragma once

// Writes compiled ML programs for tests: model.mil text and weights/weight.bin, so a test builds a program
// in a few lines, as OnnxBuilder does for ONNX graphs.
//
//   MilWriter mil;                                   // program(1.3), newer scalar spelling
//   mil.function("main", "ios18").input("tensor<fp32, [1, 4]>", "x");
//   auto w = mil.constant("w", "fp16", {4, 4}, values, MilStorage::weightFile);
//   mil.op("tensor<fp32, [1, 4]> y", "linear", "x = x, weight = " + w).output("y");
//   auto bundle = mil.writeBundle(folder, "Linear");

#include "support/OnnxBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The weight file: a 64-byte header, then for every blob a 64-byte record (sentinel, type code, size,
// data offset, padding bits) and its data, each record on a 64-byte boundary.
class MilWeightFile {
public:
    // Appends a blob of `dataType` ("fp16", "fp32", "int8", "uint4", ...) holding `values` (sub-byte types
    // packed LSB first); returns the offset of its record.
    std::uint64_t add(const std::string& dataType, const std::vector<double>& values);
    // Appends a record as given (for hostile files): any type code, size and padding.
    std::uint64_t addRaw(std::uint32_t typeCode, const std::vector<std::uint8_t>& data, std::uint64_t paddingBits = 0);
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool empty() const { return count_ == 0; }

    static std::vector<std::uint8_t> encode(const std::string& dataType, const std::vector<double>& values, std::uint64_t* paddingBits = nullptr);

private:
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(64, 0);
    std::uint32_t count_ = 0;
};

enum class MilStorage { inlineValue, weightFile };

class MilWriter {
public:
    // `newerSpelling`: scalars as int32(1) and int32 x; otherwise tensor<int32, []>(1).
    explicit MilWriter(std::string version = "1.3", bool newerSpelling = true);

    // Starts a function; its parameters, statements and outputs follow.
    MilWriter& function(const std::string& name, const std::string& opset = "ios18", const std::string& attributes = "");
    MilWriter& input(const std::string& type, const std::string& name);
    MilWriter& state(const std::string& tensorType, const std::string& name);  // wrapped in state<...>
    // A statement: "<results> = <op>(<arguments>)[name = ...];" (no results: a bare call).
    MilWriter& op(const std::string& results, const std::string& op, const std::string& arguments);
    MilWriter& line(const std::string& statement);  // any statement text
    MilWriter& output(const std::string& name);

    // Declares `name = const()` and returns `name`; weight-file storage writes a BLOBFILE record.
    std::string constant(const std::string& name, const std::string& dataType, const std::vector<std::int64_t>& shape,
                         const std::vector<double>& values, MilStorage storage = MilStorage::inlineValue);
    std::string stringConstant(const std::string& name, const std::string& value);

    // Type and literal texts in this writer's spelling.
    std::string type(const std::string& dataType, const std::vector<std::int64_t>& shape) const;  // -1 prints "?"
    std::string literal(const std::string& dataType, const std::vector<std::int64_t>& shape, const std::vector<double>& values) const;
    std::string blob(const std::string& dataType, const std::vector<std::int64_t>& shape, const std::vector<double>& values);
    std::string scalar(const std::string& dataType, double value) const { return literal(dataType, {}, {value}); }
    std::string text(const std::string& value) const;  // a string literal

    std::string program() const;
    MilWeightFile& weights() { return weights_; }

    // folder/<name>.mlmodelc with coremldata.bin, model.mil, weights/weight.bin (when a blob was written)
    // and metadata.json (when given). Returns the bundle's path.
    std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& name,
                                      const std::optional<OnnxBundleMetadata>& metadata = std::nullopt) const;

private:
    struct Function {
        std::string header;
        std::string attributes;  // between the parameters and the body
        std::vector<std::string> parameters;
        std::vector<std::string> statements;
        std::vector<std::string> outputs;
    };
    Function& current();

    std::string version_;
    bool newer_;
    std::vector<Function> functions_;
    MilWeightFile weights_;
};

}  // namespace testsupport
