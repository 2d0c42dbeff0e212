/*
 * Builds the text of an ML program and its weight file for tests. MilWriter keeps a list of
 * functions, and parameters, statements and outputs always go to the last one started; program()
 * renders them all at once. A constant is either spelled inline as a literal or appended to the
 * MilWeightFile and referenced by its record's offset, so blobs must be added before writeBundle
 * saves the weight file with the program.
 */
#include "support/MilWriter.hpp"

#include "Platform/Numerics/Half.hpp"
#include "support/FileWriting.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

struct Storable {
    std::uint32_t code;
    int bits;
};

// Maps a storable data type to its type code and its width in bits; any other name, such as "bool"
// or "fp64", throws std::invalid_argument, so add and encode reject it before writing anything.
Storable storable(const std::string& type) {
    static const std::map<std::string, Storable> types = {
        {"fp16", {1, 16}},  {"fp32", {2, 32}},  {"uint8", {3, 8}},  {"int8", {4, 8}},   {"bf16", {5, 16}}, {"int16", {6, 16}},
        {"uint16", {7, 16}}, {"int4", {8, 4}},   {"uint1", {9, 1}},  {"uint2", {10, 2}}, {"uint4", {11, 4}}, {"uint3", {12, 3}},
        {"uint6", {13, 6}},  {"int32", {14, 32}}, {"uint32", {15, 32}},
    };
    auto found = types.find(type);
    if (found == types.end()) throw std::invalid_argument("a weight file cannot hold " + type);
    return found->second;
}

template <typename T> void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) { std::memcpy(bytes.data() + at, &value, sizeof(T)); }

// Spells one literal element: bools as true/false, integer types truncated toward zero, floats in
// C hexadecimal form (0.5 gives "0x1p-1") so the value reads back without rounding; NaN and
// infinities get their own words.
std::string number(const std::string& type, double value) {
    if (type == "bool") return value != 0 ? "true" : "false";
    bool floating = type == "fp16" || type == "fp32" || type == "fp64" || type == "bf16";
    if (!floating) return std::to_string(static_cast<long long>(value));
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);  // exact, as compiled programs print floats
    return text;
}

}  // namespace

std::vector<std::uint8_t> MilWeightFile::encode(const std::string& dataType, const std::vector<double>& values, std::uint64_t* paddingBits) {
    Storable s = storable(dataType);
    std::vector<std::uint8_t> bytes;
    // Types narrower than a byte are packed back to back, LSB first. For "uint4" with {1, 15, 3}:
    // 12 bits fill 2 bytes, 0xF1 then 0x03, and the 4 unused bits are reported as padding.
    // Negative values keep their low two's-complement bits, so -1 as "int4" packs as 0xF.
    if (s.bits < 8) {
        std::uint64_t totalBits = values.size() * static_cast<std::uint64_t>(s.bits);
        bytes.assign((totalBits + 7) / 8, 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto field = static_cast<std::uint32_t>(static_cast<std::int64_t>(values[i])) & ((1u << s.bits) - 1);
            for (int b = 0; b < s.bits; ++b) {
                std::uint64_t bit = i * static_cast<std::uint64_t>(s.bits) + static_cast<std::uint64_t>(b);
                if ((field >> b) & 1) bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
        if (paddingBits) *paddingBits = bytes.size() * 8 - totalBits;
        return bytes;
    }
    if (paddingBits) *paddingBits = 0;
    for (double v : values) {
        if (dataType == "fp16") appendBytes(bytes, platform::numerics::floatToHalf(static_cast<float>(v)));
        else if (dataType == "fp32") appendBytes(bytes, static_cast<float>(v));
        else if (dataType == "bf16") {
            // Keeps the upper 16 bits of the float, truncating rather than rounding: 1.0f
            // (0x3F800000) becomes 0x3F80.
            float f = static_cast<float>(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            appendBytes(bytes, static_cast<std::uint16_t>(bits >> 16));
        } else if (dataType == "uint8") appendBytes(bytes, static_cast<std::uint8_t>(v));
        else if (dataType == "int8") appendBytes(bytes, static_cast<std::int8_t>(v));
        else if (dataType == "int16") appendBytes(bytes, static_cast<std::int16_t>(v));
        else if (dataType == "uint16") appendBytes(bytes, static_cast<std::uint16_t>(v));
        else if (dataType == "int32") appendBytes(bytes, static_cast<std::int32_t>(v));
        else appendBytes(bytes, static_cast<std::uint32_t>(v));
    }
    return bytes;
}

// Each record starts on a 64-byte boundary and holds its fields at fixed offsets: sentinel at 0,
// type code at 4, data size at 8, data offset at 16 (always record + 64), padding bits at 24.
std::uint64_t MilWeightFile::addRaw(std::uint32_t typeCode, const std::vector<std::uint8_t>& data, std::uint64_t paddingBits) {
    while (bytes_.size() % 64) bytes_.push_back(0);
    // The first blob's record sits right after the 64-byte header, at 64, with its data at 128;
    // after 10 data bytes the next record is padded out to 192.
    std::uint64_t record = bytes_.size();
    bytes_.resize(record + 64, 0);
    put<std::uint32_t>(bytes_, record, 0xDEADBEEF);
    put<std::uint32_t>(bytes_, record + 4, typeCode);
    put<std::uint64_t>(bytes_, record + 8, data.size());
    put<std::uint64_t>(bytes_, record + 16, record + 64);
    put<std::uint64_t>(bytes_, record + 24, paddingBits);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    ++count_;
    // The header is rewritten on every call, so the file is complete after any add, with the
    // record count at offset 0.
    put<std::uint32_t>(bytes_, 0, count_);
    put<std::uint32_t>(bytes_, 4, 2);
    return record;
}

std::uint64_t MilWeightFile::add(const std::string& dataType, const std::vector<double>& values) {
    std::uint64_t padding = 0;
    auto data = encode(dataType, values, &padding);
    return addRaw(storable(dataType).code, data, padding);
}

MilWriter::MilWriter(std::string version, bool newerSpelling) : version_(std::move(version)), newer_(newerSpelling) {}

// Anything added before function() goes into an implicit "main" with the default opset.
MilWriter::Function& MilWriter::current() {
    if (functions_.empty()) function("main");
    return functions_.back();
}

MilWriter& MilWriter::function(const std::string& name, const std::string& opset, const std::string& attributes) {
    Function f;
    f.header = "func " + name + "<" + opset + ">";
    f.attributes = attributes;
    functions_.push_back(std::move(f));
    return *this;
}

MilWriter& MilWriter::input(const std::string& type, const std::string& name) {
    current().parameters.push_back(type + " " + name);
    return *this;
}

MilWriter& MilWriter::state(const std::string& tensorType, const std::string& name) {
    current().parameters.push_back("state<" + tensorType + "> " + name);
    return *this;
}

MilWriter& MilWriter::op(const std::string& results, const std::string& op, const std::string& arguments) {
    // Numbers ops by the current function's statement count, plain lines included, so the third
    // statement gets "op_2" and names stay distinct within one function.
    std::string name = "op_" + std::to_string(current().statements.size());
    std::string statement = (results.empty() ? "" : results + " = ") + op + "(" + arguments + ")[name = " + text(name) + "];";
    current().statements.push_back(statement);
    return *this;
}

MilWriter& MilWriter::line(const std::string& statement) {
    current().statements.push_back(statement);
    return *this;
}

MilWriter& MilWriter::output(const std::string& name) {
    current().outputs.push_back(name);
    return *this;
}

std::string MilWriter::type(const std::string& dataType, const std::vector<std::int64_t>& shape) const {
    // With the newer spelling a scalar is the bare data type, "fp32"; otherwise "tensor<fp32,
    // []>". Shape {1, -1} gives "tensor<fp32, [1, ?]>".
    if (shape.empty() && newer_) return dataType;
    std::string text = "tensor<" + dataType + ", [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return text + "]>";
}

std::string MilWriter::literal(const std::string& dataType, const std::vector<std::int64_t>& shape, const std::vector<double>& values) const {
    // A scalar takes values[0]; at() throws std::out_of_range when values is empty.
    if (shape.empty()) return type(dataType, shape) + "(" + number(dataType, values.at(0)) + ")";
    // Nested lists in row-major order.
    std::size_t at = 0;
    // Recurses one axis per level and takes values in order through the shared index, so shape {2,
    // 3} gives [[v0, v1, v2], [v3, v4, v5]]; too few values throw from at(), extra ones are
    // ignored, and a zero-length axis prints [].
    std::function<std::string(std::size_t)> nest = [&](std::size_t axis) {
        std::string text = "[";
        for (std::int64_t i = 0; i < shape[axis]; ++i) {
            if (i) text += ", ";
            text += axis + 1 == shape.size() ? number(dataType, values.at(at++)) : nest(axis + 1);
        }
        return text + "]";
    };
    return type(dataType, shape) + "(" + nest(0) + ")";
}

// Backslash-escapes quotes and backslashes, then wraps the text in the writer's string type, e.g.
// string("a\"b") in the newer spelling.
std::string MilWriter::text(const std::string& value) const {
    std::string escaped;
    for (char c : value) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return type("string", {}) + "(\"" + escaped + "\")";
}

std::string MilWriter::blob(const std::string& dataType, const std::vector<std::int64_t>& shape, const std::vector<double>& values) {
    // The offset is that of the blob's record, not of its data; the fixed path matches where
    // writeBundle puts the weight file.
    std::uint64_t offset = weights_.add(dataType, values);
    return type(dataType, shape) + "(BLOBFILE(path = " + text("@model_path/weights/weight.bin") + ", offset = " + type("uint64", {}) + "(" +
           std::to_string(offset) + ")))";
}

std::string MilWriter::constant(const std::string& name, const std::string& dataType, const std::vector<std::int64_t>& shape,
                                const std::vector<double>& values, MilStorage storage) {
    std::string value = storage == MilStorage::weightFile ? blob(dataType, shape, values) : literal(dataType, shape, values);
    line(type(dataType, shape) + " " + name + " = const()[name = " + text(name) + ", val = " + value + "];");
    return name;
}

std::string MilWriter::stringConstant(const std::string& name, const std::string& value) {
    line(type("string", {}) + " " + name + " = const()[name = " + text(name) + ", val = " + text(value) + "];");
    return name;
}

// Renders functions in the order they were started, each as header, comma-separated parameters,
// optional attributes, one indented statement per line and the output list.
std::string MilWriter::program() const {
    std::string out = "program(" + version_ + ")\n";
    out += "[buildInfo = dict<" + type("string", {}) + ", " + type("string", {}) + ">({{\"coremlc-version\", \"3500.0.0\"}})]\n{\n";
    for (const auto& f : functions_) {
        out += "    " + f.header + "(";
        for (std::size_t i = 0; i < f.parameters.size(); ++i) out += (i ? ", " : "") + f.parameters[i];
        out += ")" + (f.attributes.empty() ? "" : " " + f.attributes) + " {\n";
        for (const auto& s : f.statements) out += "            " + s + "\n";
        out += "        } -> (";
        for (std::size_t i = 0; i < f.outputs.size(); ++i) out += (i ? ", " : "") + f.outputs[i];
        out += ");\n";
    }
    return out + "}\n";
}

fs::path MilWriter::writeBundle(const fs::path& folder, const std::string& name, const std::optional<OnnxBundleMetadata>& metadata) const {
    fs::path bundle = folder / (name + ".mlmodelc");
    fs::create_directories(bundle);
    // coremldata.bin gets only this short text. The weight file is written only when at least one
    // record was added, addRaw records included.
    std::string marker = "compiled\n";
    writeFileBytes(bundle / "coremldata.bin", marker.data(), marker.size());
    std::string text = program();
    writeFileBytes(bundle / "model.mil", text.data(), text.size());
    if (!weights_.empty()) writeFileBytes(bundle / "weights" / "weight.bin", weights_.bytes().data(), weights_.bytes().size());
    if (metadata) {
        std::string json = bundleMetadataJson(*metadata);
        writeFileBytes(bundle / "metadata.json", json.data(), json.size());
    }
    return bundle;
}

}  // namespace testsupport
