/*
 * Reads weight records out of a bundle's weight files. WeightFile maps a whole file privately and
 * checks its header's storage version. read finds a fixed-size record at a given offset and checks
 * its sentinel, type code and data extent against the declared type and shape. It then decodes the
 * data: fp16 and fp32 at an aligned offset are wrapped in place over the mapping, bf16 is widened
 * to fp32, and every integer type, sub-byte ones unpacked by unpackBits, is widened to int64.
 * WeightSource sits in front, resolving bundle paths, opening each file once and caching each
 * decoded tensor.
 */
#include "Platform/ML/Runtime/Mil/WeightFile.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/InvalidModel.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ml::runtime::mil {

namespace fs = std::filesystem;

namespace {

// Each record header takes 64 bytes; a file shorter than one record is refused before its header
// is read.
constexpr std::uint64_t recordSize = 64;
constexpr std::uint32_t sentinel = 0xDEADBEEF;

template <typename T> T load(const std::uint8_t* at) {
    T value;
    // Copying instead of casting lets values be read at any offset, since offsets in the file
    // carry no alignment guarantee.
    std::memcpy(&value, at, sizeof value);  // the file is little-endian, as is every host this builds for
    return value;
}

// The record type code of a storable element type, 0 for types a weight file cannot hold.
std::uint32_t typeCode(DataType type) {
    // A record's stored code must equal the code returned here; fp64, int64, uint64, boolean and
    // string map to 0 and are refused by read.
    switch (type) {
    case DataType::fp16: return 1;
    case DataType::fp32: return 2;
    case DataType::uint8: return 3;
    case DataType::int8: return 4;
    case DataType::bf16: return 5;
    case DataType::int16: return 6;
    case DataType::uint16: return 7;
    case DataType::int4: return 8;
    case DataType::uint1: return 9;
    case DataType::uint2: return 10;
    case DataType::uint4: return 11;
    case DataType::uint3: return 12;
    case DataType::uint6: return 13;
    case DataType::int32: return 14;
    case DataType::uint32: return 15;
    default: return 0;
    }
}

}  // namespace

// Fields are taken least significant bits first within each byte and returned as int64, signed
// ones sign-extended from their top bit; widths outside 1..8 and too few bytes are refused.
std::vector<std::int64_t> unpackBits(const std::uint8_t* bytes, std::size_t byteCount, int bits, std::int64_t count, bool isSigned) {
    if (bits <= 0 || bits > 8) invalidModel("cannot unpack " + std::to_string(bits) + "-bit values");
    auto total = checkedMultiply<std::uint64_t>(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(bits), "packed bit count");
    // E.g. 5 values of 3 bits need 15 bits, so at least 2 bytes.
    if ((total + 7) / 8 > byteCount) invalidModel("packed data holds fewer than " + std::to_string(count) + " values");
    std::vector<std::int64_t> values(static_cast<std::size_t>(count));
    std::uint64_t bit = 0;
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(bits)) {
        // Two bytes always hold a field of up to 8 bits starting anywhere in the first.
        std::uint32_t window = bytes[bit / 8];
        // The second byte is read only when it exists, so the last field never reads past
        // byteCount.
        if (bit / 8 + 1 < byteCount) window |= static_cast<std::uint32_t>(bytes[bit / 8 + 1]) << 8;
        // E.g. with 4 bits the fourth field starts at bit 12: byte 1 shifted right by 4 and masked
        // with 0xF; a signed field 0b1010 (10) has its top bit set and becomes 10 - 16 = -6.
        std::uint32_t field = (window >> (bit % 8)) & ((1u << bits) - 1);
        std::int64_t value = field;
        if (isSigned && (field >> (bits - 1)) & 1) value -= std::int64_t{1} << bits;
        values[static_cast<std::size_t>(i)] = value;
    }
    return values;
}

std::shared_ptr<WeightFile> WeightFile::open(const fs::path& file) {
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) invalidModel("cannot open the weight file " + file.string() + ": " + std::strerror(errno));
    struct stat status {};
    // The descriptor is closed by hand before each throw, as nothing else owns it yet.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        invalidModel("the weight file " + file.string() + " is not a regular file");
    }
    std::shared_ptr<WeightFile> result(new WeightFile());
    result->path_ = file;
    result->size_ = static_cast<std::uint64_t>(status.st_size);
    if (result->size_ < recordSize) {
        ::close(descriptor);
        invalidModel("the weight file " + file.string() + " is too short for its header (" + std::to_string(result->size_) + " bytes)");
    }
    // The private writable mapping lets pointers into it be handed out as non-const while any
    // write stays in this process's copy; the descriptor can be closed right after, as the mapping
    // lives on without it.
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(result->size_), PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED) invalidModel("cannot map the weight file " + file.string() + ": " + std::strerror(errno));
    result->data_ = static_cast<const std::uint8_t*>(mapping);
    // result already owns the mapping, so a throw from here on unmaps it through the destructor.
    auto version = load<std::uint32_t>(result->data_ + 4);
    if (version != 2)
        invalidModel("the weight file " + file.string() + " has storage version " + std::to_string(version) + "; only version 2 is readable");
    return result;
}

WeightFile::~WeightFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
}

Tensor WeightFile::read(DataType type, const std::vector<std::int64_t>& shape, std::uint64_t offset, const std::string& where) const {
    std::string place = where + " (weight record at offset " + std::to_string(offset) + " of " + path_.filename().string() + ")";
    std::uint32_t code = typeCode(type);
    if (code == 0) invalidModel(place + ": " + dataTypeText(type) + " values cannot be stored in a weight file");
    // addExactly yields nothing on overflow, so an offset near 2^64 cannot wrap around to a place
    // inside the file.
    auto recordEnd = addExactly(offset, recordSize);
    if (!recordEnd || *recordEnd > size_) invalidModel(place + ": the record lies past the end of the file");
    const std::uint8_t* record = data_ + offset;
    if (load<std::uint32_t>(record) != sentinel) invalidModel(place + ": the record has no valid sentinel");
    auto storedCode = load<std::uint32_t>(record + 4);
    if (storedCode != code)
        invalidModel(place + ": the record holds type code " + std::to_string(storedCode) + ", the program declares " + dataTypeText(type));
    // The header's 64-bit fields: byte count at 8, data offset at 16, padding bits at 24.
    auto byteCount = load<std::uint64_t>(record + 8);
    auto dataOffset = load<std::uint64_t>(record + 16);
    auto paddingBits = load<std::uint64_t>(record + 24);
    auto dataEnd = addExactly(dataOffset, byteCount);
    if (!dataEnd || *dataEnd > size_) invalidModel(place + ": the data lies past the end of the file");
    std::int64_t count;
    try {
        count = checkedElementCount(shape, "weight element count");
    } catch (const std::exception& error) {
        invalidModel(place + ": " + error.what());
    }
    const std::uint8_t* bytes = data_ + dataOffset;
    int bits = integerBits(type);
    // 4 bytes for fp32, 2 for the other float types, bits / 8 for integers, which is 0 for the
    // sub-byte types handled by the branch below.
    std::size_t elementBytes = isFloat(type) ? (type == DataType::fp32 ? 4 : 2) : static_cast<std::size_t>(bits / 8);
    if (bits > 0 && bits < 8) {
        auto needed = checkedMultiply<std::uint64_t>(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(bits), "weight bit count");
        // Packed data must fill exactly the bytes it needs, with under 8 padding bits; e.g. 5
        // uint3 values need 15 bits, so byteCount must be 2 and paddingBits 1.
        if (paddingBits >= 8 || byteCount * 8 < paddingBits || byteCount * 8 - paddingBits != needed || (needed + 7) / 8 != byteCount)
            invalidModel(place + ": " + std::to_string(byteCount) + " bytes with " + std::to_string(paddingBits) + " padding bits do not hold " +
                         std::to_string(count) + " " + dataTypeText(type) + " values");
        Tensor tensor = Tensor::uninitialized(ElementType::Int64, shape);
        auto values = unpackBits(bytes, static_cast<std::size_t>(byteCount), bits, count, isSignedInteger(type));
        std::copy(values.begin(), values.end(), tensor.data<std::int64_t>());
        return tensor;
    }
    if (checkedByteCount(count, elementBytes, "weight byte size") != byteCount)
        invalidModel(place + ": the record holds " + std::to_string(byteCount) + " bytes, the declared shape needs " +
                     std::to_string(static_cast<std::uint64_t>(count) * elementBytes));
    if (type == DataType::fp16 || type == DataType::fp32) {
        // Half-precision weights stay half: products pack them as they are, other readers widen them when their
        // kernels are made.
        const ElementType kept = type == DataType::fp32 ? ElementType::Float32 : ElementType::Float16;
        // The mapping starts on a page boundary, so the data offset alone decides alignment; a
        // misaligned block is copied into its own tensor instead of being wrapped.
        if (dataOffset % elementBytes != 0) {
            Tensor tensor = Tensor::uninitialized(kept, shape);
            std::memcpy(tensor.rawData(), bytes, static_cast<std::size_t>(byteCount));
            return tensor;
        }
        // The view's pages are given back when it dies (the whole pages inside it: the file's neighbours keep theirs),
        // so that a loaded model does not keep the file resident beside its packed weights.
        struct MappedPages {
            // Keeps the WeightFile, and so its mapping, alive for as long as any tensor wrapping
            // its bytes.
            std::shared_ptr<const WeightFile> file;
            std::uint8_t* begin;
            std::size_t length;
            ~MappedPages() {
                const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
                // Only pages wholly inside the view are released: the start is rounded up and the
                // end down; e.g. with 4096-byte pages, a view at 0x1100 of 0x3000 bytes releases
                // 0x2000 to 0x4000.
                const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
                const auto last = (reinterpret_cast<std::uintptr_t>(begin) + length) / page * page;
                if (page > 0 && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
            }
        };
        auto* data = const_cast<std::uint8_t*>(bytes);
        // shared_from_this needs the WeightFile to be owned by a shared_ptr, which open always
        // does.
        auto pages = std::make_shared<MappedPages>(shared_from_this(), data, static_cast<std::size_t>(byteCount));
        return Tensor::wrap(kept, shape, data, std::move(pages));
    }
    if (type == DataType::bf16) {
        Tensor tensor = Tensor::uninitialized(ElementType::Float32, shape);
        for (std::int64_t i = 0; i < count; ++i) {
            // A bf16 value is the upper half of an fp32's bits, so shifting it left by 16 widens
            // it exactly.
            std::uint32_t widened = static_cast<std::uint32_t>(load<std::uint16_t>(bytes + 2 * i)) << 16;
            std::memcpy(tensor.data<float>() + i, &widened, sizeof(float));
        }
        return tensor;
    }
    Tensor tensor = Tensor::uninitialized(ElementType::Int64, shape);
    std::int64_t* out = tensor.data<std::int64_t>();
    // Whole-byte integers are widened element by element; the signed load types sign-extend, the
    // unsigned ones zero-extend.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* at = bytes + static_cast<std::uint64_t>(i) * elementBytes;
        switch (type) {
        case DataType::uint8: out[i] = at[0]; break;
        case DataType::int8: out[i] = static_cast<std::int8_t>(at[0]); break;
        case DataType::int16: out[i] = load<std::int16_t>(at); break;
        case DataType::uint16: out[i] = load<std::uint16_t>(at); break;
        case DataType::int32: out[i] = load<std::int32_t>(at); break;
        case DataType::uint32: out[i] = load<std::uint32_t>(at); break;
        default: invalidModel(place + ": unexpected element type");
        }
    }
    return tensor;
}

Tensor WeightSource::read(const std::string& path, std::uint64_t offset, DataType type, const std::vector<std::int64_t>& shape,
                          const std::string& where) {
    // Decoded tensors are cached per path, offset, type and shape, so a record read again under
    // the same declaration is decoded once.
    auto key = std::make_tuple(path, offset, static_cast<int>(type), shape);
    if (auto found = decoded_.find(key); found != decoded_.end()) return found->second;
    std::string relative = path;
    const std::string prefix = "@model_path/";
    // A leading @model_path/ is stripped; what remains must be a relative path that stays inside
    // the bundle folder.
    if (relative.rfind(prefix, 0) == 0) relative = relative.substr(prefix.size());
    if (!files::isContainedRelativePath(relative))
        invalidModel(where + ": the weight path \"" + path + "\" does not stay inside the model bundle");
    auto file = files_.find(relative);
    // Each file is opened once per WeightSource and kept for the records that follow.
    if (file == files_.end()) file = files_.emplace(relative, WeightFile::open(folder_ / relative)).first;
    Tensor tensor = file->second->read(type, shape, offset, where);
    decoded_.emplace(std::move(key), tensor);
    return tensor;
}

}  // namespace platform::ml::runtime::mil
