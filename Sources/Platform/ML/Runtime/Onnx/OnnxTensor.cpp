/*
 * Converts ONNX TensorProto messages into runtime Tensors and supplies the type mapping, type
 * names and whole-file reading the ONNX front end shares. tensorFromProto picks a storage type and
 * a kept type, checks element and byte counts before allocating, then takes the data from an
 * external file, from raw_data, or from the typed repeated fields. External data is located inside
 * the model's folder and bounds-checked against its file; large blocks that need no conversion are
 * mapped privately, the rest are read into a buffer. Unsigned 16- and 32-bit values and bfloat16
 * are widened as they are copied. readOnnxTensor parses a standalone serialized tensor, which may
 * not use external data.
 */
#include "Platform/ML/Runtime/Onnx/OnnxTensor.hpp"

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/ML/Runtime/Onnx/OnnxProto.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::ml::runtime {

namespace onnxfile {

namespace {

// Names the tensor for error messages, with a generic phrase when it has no name.
std::string describe(const onnx::TensorProto& proto) {
    return proto.name().empty() ? std::string("a tensor") : "tensor '" + proto.name() + "'";
}

// An external data location must stay inside the model's folder.
std::filesystem::path externalPath(const std::filesystem::path& folder, const std::string& location, const onnx::TensorProto& proto) {
    // Rejects empty and absolute locations and any ".." component, so "w/../x.bin" fails while
    // "w/x.bin" resolves to folder/w/x.bin.
    std::filesystem::path relative(location);
    if (location.empty() || relative.is_absolute()) invalidModel(describe(proto) + " has an invalid external data location '" + location + "'");
    for (auto& part : relative)
        if (part == "..") invalidModel(describe(proto) + " has external data outside the model's folder ('" + location + "')");
    return folder / relative;
}

// An external data offset or length: decimal digits and nothing else, within 64 bits. "5abc", " 5", "+5" and "-1"
// are no numbers (std::stoull would read the first three as 5 and the last as 2^64 - 1).
std::optional<std::uint64_t> externalNumber(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // The check that stop reached end is what turns "5abc" away; out_of_range covers values past
    // 2^64 - 1.
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Where a tensor's external data lies, checked against the file.
struct ExternalData {
    // The checked file and the byte offset at which the tensor's data starts.
    std::filesystem::path path;
    std::uint64_t offset = 0;
};

// A null folder marks contexts without a model folder (attributes, standalone tensors), where
// external data is refused. Keys other than location, offset and length are ignored, a repeated
// key keeps its last value, offset defaults to 0, and length is optional but must equal the
// shape's byte count when given.
ExternalData locateExternal(const onnx::TensorProto& proto, const std::filesystem::path* folder, std::size_t expected) {
    if (!folder) invalidModel(describe(proto) + " refers to external data, which is not available here");
    std::string location;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    for (auto& entry : proto.external_data()) {
        if (entry.key() == "location") {
            location = entry.value();
            continue;
        }
        if (entry.key() != "offset" && entry.key() != "length") continue;
        auto number = externalNumber(entry.value());
        if (!number) invalidModel(describe(proto) + " has an invalid external data " + entry.key() + " '" + entry.value() + "'");
        if (entry.key() == "offset") offset = *number;
        else length = *number;
    }
    auto path = externalPath(*folder, location, proto);
    std::error_code error;
    // The error_code overload does not throw, so a missing or unreadable file is reported as an
    // invalid model.
    auto size = std::filesystem::file_size(path, error);
    if (error) invalidModel(describe(proto) + ": cannot read external data file '" + location + "'");
    if (length && *length != expected)
        invalidModel(describe(proto) + ": external data length " + std::to_string(*length) + " does not match its shape (" +
                     std::to_string(expected) + " bytes)");
    // Written without adding offset and expected, which could wrap: with size 100 and offset 90 a
    // 16-byte tensor fails since 10 < 16, and an offset past the end is refused before the
    // subtraction.
    if (offset > size || size - offset < expected)
        invalidModel(describe(proto) + ": external data file '" + location + "' is too short");
    return {path, offset};
}

// Reads exactly expected bytes from the checked offset; a failed seek leaves the stream failed, so
// the read check covers it too.
std::vector<std::uint8_t> readExternal(const onnx::TensorProto& proto, const ExternalData& data, std::size_t expected) {
    std::vector<std::uint8_t> bytes(expected);
    std::ifstream stream(data.path, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(data.offset));
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(expected)))
        invalidModel(describe(proto) + ": cannot read external data file '" + data.path.filename().string() + "'");
    return bytes;
}

// Weights of this size and more are mapped from their file rather than read: their pages come in as the kernels
// first read them (most are packed at load) and leave with the tensor, so loading never holds the file whole, and
// those kept as they are stay pages the system can drop and read again. Smaller ones are read (a page each
// would waste more than it saves).
constexpr std::size_t smallestMappedBytes = std::size_t{1} << 16;

// The tensor over a private, writable mapping of its bytes (a kernel that wrote to it would change only its own
// copy), or an empty one when the data cannot be mapped so (then it is read).
Tensor mapExternal(const ExternalData& data, std::size_t bytes, ElementType type, const std::vector<std::int64_t>& shape) {
    // mmap needs a page-aligned file offset, so start is the offset rounded down and the mapping
    // is lengthened by the difference: with 4096-byte pages and offset 10000, start is 8192 and
    // the data begins 1808 bytes in. The offset must be a multiple of the element size so elements
    // stay aligned inside the page-aligned mapping.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (bytes < smallestMappedBytes || page == 0 || data.offset % elementSize(type) != 0) return {};
    const std::uint64_t start = data.offset / page * page;
    const std::size_t length = bytes + static_cast<std::size_t>(data.offset - start);
    int descriptor = ::open(data.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    // The mapping stays valid after the descriptor is closed on the next line.
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, static_cast<off_t>(start));
    ::close(descriptor);
    if (mapping == MAP_FAILED) return {};
    // The deleter unmaps from the page-aligned base with the full length, not from the tensor's
    // data pointer; keep is handed to Tensor::wrap with the data.
    std::shared_ptr<void> keep(mapping, [length](void* place) { ::munmap(place, length); });
    return Tensor::wrap(type, shape, static_cast<std::uint8_t*>(mapping) + (data.offset - start), std::move(keep));
}

}  // namespace

// Only types stored unchanged map here; unsigned 16/32/64-bit and bfloat16 give nullopt, and
// tensorFromProto converts those itself.
std::optional<ElementType> exactElementType(int onnxType) {
    switch (onnxType) {
    case onnx::TensorProto_DataType_FLOAT: return ElementType::Float32;
    case onnx::TensorProto_DataType_FLOAT16: return ElementType::Float16;
    case onnx::TensorProto_DataType_DOUBLE: return ElementType::Float64;
    case onnx::TensorProto_DataType_INT8: return ElementType::Int8;
    case onnx::TensorProto_DataType_UINT8: return ElementType::UInt8;
    case onnx::TensorProto_DataType_INT16: return ElementType::Int16;
    case onnx::TensorProto_DataType_INT32: return ElementType::Int32;
    case onnx::TensorProto_DataType_INT64: return ElementType::Int64;
    case onnx::TensorProto_DataType_BOOL: return ElementType::Bool;
    default: return std::nullopt;
    }
}

// Gives the protobuf enum name for a known code and "type N" for any other.
std::string onnxTypeName(int onnxType) {
    if (onnx::TensorProto_DataType_IsValid(onnxType))
        return onnx::TensorProto_DataType_Name(static_cast<onnx::TensorProto_DataType>(onnxType));
    return "type " + std::to_string(onnxType);
}

Tensor tensorFromProto(const onnx::TensorProto& proto, const std::filesystem::path* folder) {
    int onnxType = proto.data_type();
    // The storage type of the file, and the type we keep it as.
    ElementType fileType;
    ElementType keptType;
    // fileType fixes the bytes per element in the data, keptType the tensor's type: UINT16 is read
    // as 2-byte values kept as Int32, bfloat16 as 2-byte values kept as Float32, while UINT64 has
    // the width of Int64 and is copied as it is.
    switch (onnxType) {
    case onnx::TensorProto_DataType_UINT16: fileType = ElementType::Int16; keptType = ElementType::Int32; break;
    case onnx::TensorProto_DataType_UINT32: fileType = ElementType::Int32; keptType = ElementType::Int64; break;
    case onnx::TensorProto_DataType_UINT64: fileType = ElementType::Int64; keptType = ElementType::Int64; break;
    case onnx::TensorProto_DataType_BFLOAT16: fileType = ElementType::Int16; keptType = ElementType::Float32; break;
    default: {
        auto exact = exactElementType(onnxType);
        if (!exact)
            throw RuntimeError(RuntimeError::Kind::unsupportedOperator,
                               describe(proto) + " has the unsupported element type " + onnxTypeName(onnxType));
        fileType = keptType = *exact;
    }
    }
    if (proto.has_segment()) throw RuntimeError(RuntimeError::Kind::unsupportedOperator, describe(proto) + " is segmented");
    std::vector<std::int64_t> shape(proto.dims().begin(), proto.dims().end());
    std::int64_t count = 0;
    std::size_t fileBytes = 0;
    try {
        // Overflow or a bad dimension ends as an invalid shape. For dims [2, 3] of FLOAT, count is
        // 6 and fileBytes 24; four bfloat16 values give fileBytes 8 though the kept tensor takes
        // 16.
        count = checkedElementCount(shape);
        fileBytes = checkedByteCount(count, elementSize(fileType));
    } catch (const std::exception&) {
        invalidModel(describe(proto) + " has an invalid shape");
    }

    // Sizes are checked before anything is allocated, so a lying header cannot make us reserve memory.
    bool external = proto.data_location() == onnx::TensorProto_DataLocation_EXTERNAL;
    std::vector<std::uint8_t> externalBytes;
    if (external) {
        ExternalData data = locateExternal(proto, folder, fileBytes);
        // Only data needing no conversion can be mapped; an empty result means mapping was
        // declined or failed, and the bytes are then read.
        if (fileType == keptType)
            if (Tensor mapped = mapExternal(data, fileBytes, keptType, shape); !mapped.empty()) return mapped;
        externalBytes = readExternal(proto, data, fileBytes);
    } else if (proto.has_raw_data()) {
        // raw_data must hold exactly fileBytes, no more and no less.
        if (proto.raw_data().size() != fileBytes)
            invalidModel(describe(proto) + " has " + std::to_string(proto.raw_data().size()) + " bytes of data for " +
                         std::to_string(fileBytes) + " expected");
    } else {
        std::int64_t fieldCount;
        // Each type's values live in one repeated field; UINT16, bfloat16 and the narrow types use
        // int32_data, and the count must match the element count exactly.
        switch (onnxType) {
        case onnx::TensorProto_DataType_FLOAT: fieldCount = proto.float_data_size(); break;
        case onnx::TensorProto_DataType_DOUBLE: fieldCount = proto.double_data_size(); break;
        case onnx::TensorProto_DataType_INT64: fieldCount = proto.int64_data_size(); break;
        case onnx::TensorProto_DataType_UINT32:
        case onnx::TensorProto_DataType_UINT64: fieldCount = proto.uint64_data_size(); break;
        default: fieldCount = proto.int32_data_size();  // every narrower type, float16 as its bit pattern
        }
        if (fieldCount != count)
            invalidModel(describe(proto) + " holds " + std::to_string(fieldCount) + " values for " + std::to_string(count) + " elements");
    }

    // Allocated only after every size check has passed.
    Tensor tensor = Tensor::uninitialized(keptType, shape);
    // Unsigned types are kept in the next wider signed type, which holds every value.
    auto widen = [&]<typename Stored, typename Kept>(const std::uint8_t* bytes) {
        for (std::int64_t i = 0; i < count; ++i) {
            Stored v;
            std::memcpy(&v, bytes + static_cast<std::int64_t>(sizeof v) * i, sizeof v);
            tensor.data<Kept>()[i] = v;
        }
    };
    auto fromBytes = [&](const std::uint8_t* bytes) {
        switch (onnxType) {
        case onnx::TensorProto_DataType_UINT16: widen.operator()<std::uint16_t, std::int32_t>(bytes); break;
        case onnx::TensorProto_DataType_UINT32: widen.operator()<std::uint32_t, std::int64_t>(bytes); break;
        case onnx::TensorProto_DataType_BFLOAT16:
            for (std::int64_t i = 0; i < count; ++i) {
                // bfloat16 is the upper half of a float32: bytes 0x80, 0x3F form 0x3F80, shifted
                // to 0x3F800000, which is 1.0f.
                std::uint32_t bits = static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)) << 16;
                std::memcpy(tensor.data<float>() + i, &bits, 4);
            }
            break;
        default:
            // Here fileType equals keptType, so the bytes copy unchanged; a zero-byte tensor skips
            // the copy.
            if (fileBytes) std::memcpy(tensor.rawData(), bytes, fileBytes);
        }
    };
    // External data reaches this point only when it was not mapped.
    if (external) {
        fromBytes(externalBytes.data());
        return tensor;
    }
    if (proto.has_raw_data()) {
        fromBytes(reinterpret_cast<const std::uint8_t*>(proto.raw_data().data()));
        return tensor;
    }
    // The field counts were checked against count above, and a repeated field's size fits an int,
    // so k stays in range.
    for (std::int64_t i = 0; i < count; ++i) {
        int k = static_cast<int>(i);
        switch (onnxType) {
        case onnx::TensorProto_DataType_FLOAT: tensor.data<float>()[i] = proto.float_data(k); break;
        case onnx::TensorProto_DataType_DOUBLE: tensor.data<double>()[i] = proto.double_data(k); break;
        case onnx::TensorProto_DataType_INT64: tensor.data<std::int64_t>()[i] = proto.int64_data(k); break;
        case onnx::TensorProto_DataType_UINT32:
        case onnx::TensorProto_DataType_UINT64:
            tensor.data<std::int64_t>()[i] = static_cast<std::int64_t>(proto.uint64_data(k));
            break;
        case onnx::TensorProto_DataType_BFLOAT16: {
            // Only the low 16 bits of each int32 value hold the bfloat16 pattern.
            std::uint32_t bits = static_cast<std::uint32_t>(proto.int32_data(k) & 0xffff) << 16;
            std::memcpy(tensor.data<float>() + i, &bits, 4);
            break;
        }
        default: {
            std::int32_t v = proto.int32_data(k);
            // Narrow integers are truncated from int32, float16 keeps its bit pattern as 16 bits,
            // and UInt8 and Bool take the low byte.
            switch (keptType) {
            case ElementType::Int32: tensor.data<std::int32_t>()[i] = v; break;
            case ElementType::Int16: tensor.data<std::int16_t>()[i] = static_cast<std::int16_t>(v); break;
            case ElementType::Float16: tensor.data<std::uint16_t>()[i] = static_cast<std::uint16_t>(v); break;
            case ElementType::Int8: tensor.data<std::int8_t>()[i] = static_cast<std::int8_t>(v); break;
            default: tensor.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(v); break;  // UInt8, Bool
            }
        }
        }
    }
    return tensor;
}

// Opens at the end so tellg gives the size, then seeks back and reads it all; an empty file yields
// an empty vector.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    if (!stream) throw RuntimeError(RuntimeError::Kind::invalidModel, "cannot open '" + file.string() + "'");
    auto size = stream.tellg();
    if (size < 0) throw RuntimeError(RuntimeError::Kind::invalidModel, "cannot read '" + file.string() + "'");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.seekg(0);
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), size))
        throw RuntimeError(RuntimeError::Kind::invalidModel, "cannot read '" + file.string() + "'");
    return bytes;
}

}  // namespace onnxfile

// A standalone tensor has no model folder, so external data is refused; name receives the tensor's
// name when it is non-null.
Tensor readOnnxTensor(std::span<const std::uint8_t> bytes, std::string* name) {
    onnx::TensorProto proto;
    if (bytes.size() > INT_MAX || !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        throw RuntimeError(RuntimeError::Kind::invalidModel, "not a serialized ONNX tensor");
    if (name) *name = proto.name();
    return onnxfile::tensorFromProto(proto, nullptr);
}

// The whole file is read into memory before parsing.
Tensor readOnnxTensorFile(const std::filesystem::path& file, std::string* name) {
    auto bytes = onnxfile::readFile(file);
    return readOnnxTensor(bytes, name);
}

}  // namespace platform::ml::runtime
