#pragma once

// The model runtime's public types live in namespace platform::ml and carry the platform's own names
// (MLMultiArray, MLModel, MLState, ...), so that the engines' code reads like its description.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {

// Element types of a multi-array. The numbers are the platform's raw values, which messages print.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,  // 0x10010
    float32 = 65568,  // 0x10020
    float64 = 65600,  // 0x10040 (the platform's "double")
    int32 = 131104,   // 0x20020
    int8 = 131080,    // 0x20008 (for reading quantized data)
};

std::int32_t rawValue(MLMultiArrayDataType type);
template <typename T> std::optional<T> fromRawValue(std::int64_t raw);
template <> std::optional<MLMultiArrayDataType> fromRawValue<MLMultiArrayDataType>(std::int64_t raw);
std::string description(MLMultiArrayDataType type);  // "Float16", "Float32", "Float64", "Int32", "Int8"
std::size_t elementSize(MLMultiArrayDataType type);  // bytes per element
bool isFloatingPoint(MLMultiArrayDataType type);

// An n-dimensional array of one element type over memory it may or may not own: shape, per-dimension
// strides in elements (any, also padded rows) and a data pointer. A reference type: hold it by
// std::shared_ptr; every holder sees the same memory. Element offsets are the sum of index x stride,
// counted from the data pointer.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    // A dense, row-major, zero-filled array that owns its (64-byte aligned) memory.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // An array over the caller's memory. The deallocator runs once when the array goes away; without one
    // the memory stays the caller's, who keeps it alive while the array is used (zero-copy views).
    MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator = nullptr);

    // An array over memory whose lifetime `owner` holds (shared with another object).
    static std::shared_ptr<MLMultiArray> wrapping(void* dataPointer, std::vector<std::int64_t> shape,
                                                  MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                                  std::shared_ptr<void> owner);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    std::int64_t count() const { return count_; }  // the product of the shape
    void* dataPointer() const { return data_; }
    template <typename T> T* data() const { return static_cast<T*>(data_); }

    // True when the elements lie densely in row-major order (dimensions of size 1 may have any stride).
    bool isContiguous() const { return contiguous_; }

    // The packed row-major strides of a shape.
    static std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);

    // One element, read and written as a number (the platform's NSNumber subscript). Reading widens to
    // double; writing converts like a C cast, saturating at the limits of integer types.
    class Element {
    public:
        double doubleValue() const;
        float floatValue() const { return static_cast<float>(doubleValue()); }
        std::int32_t int32Value() const;
        std::int64_t intValue() const;
        operator double() const { return doubleValue(); }
        Element& operator=(double value);
        Element& operator=(const Element& other) { return *this = other.doubleValue(); }
        Element(const Element&) = default;

    private:
        friend class MLMultiArray;
        Element(const MLMultiArray& array, std::int64_t offset) : array_(&array), offset_(offset) {}
        const MLMultiArray* array_;
        std::int64_t offset_;
    };

    // By linear index: the position in row-major order of the shape (strides are honoured). Throws
    // MLModelError (invalidArgument) for an index outside [0, count).
    Element operator[](std::int64_t linearIndex) const;
    // By one index per dimension. Throws for a wrong length or an index out of bounds.
    Element operator[](std::span<const std::int64_t> index) const;
    Element operator[](std::initializer_list<std::int64_t> index) const {
        return (*this)[std::span<const std::int64_t>(index.begin(), index.size())];
    }

    // Element offset (from the data pointer) of a linear index or of a full index.
    std::int64_t offset(std::int64_t linearIndex) const;
    std::int64_t offset(std::span<const std::int64_t> index) const;

    // Copies every element of `source` into `destination` in row-major order, converting the element type
    // (any float type to any float type, any integer type to any integer type; a float into an integer
    // array truncates). The shapes must agree once dimensions of size 1 are ignored. Same-layout arrays of
    // one type move in one block. Throws MLModelError (invalidArgument) on a shape mismatch.
    static void copy(const MLMultiArray& source, const MLMultiArray& destination);

private:
    MLMultiArray() = default;
    void adopt(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<std::int64_t> strides, std::shared_ptr<void> owner);

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::float32;
    std::int64_t count_ = 0;
    bool contiguous_ = true;
    void* data_ = nullptr;
    std::shared_ptr<void> storage_;  // owns or keeps alive the memory; empty for a caller-owned view
};

// True when two shapes are equal once every dimension of size 1 is dropped.
bool shapesMatchIgnoringOnes(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);

// "[1, 640, 2]": a shape as messages print it.
std::string shapeDescription(const std::vector<std::int64_t>& shape);

}  // namespace platform::ml
