#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorive {

// Model arrays laid out for the accelerator: memory 64-byte aligned, innermost rows padded to a multiple of 16
// elements, copies that honour both sides' strides, and views into existing arrays.
struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    class ANEMemoryError : public platform::LocalizedError {
    public:
        enum class Kind { allocationFailed, invalidShape, unsupportedDataType };
        explicit ANEMemoryError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const ANEMemoryError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    using Shape = std::vector<std::int64_t>;

    // An array that owns its aligned memory (freed when it goes away); zero-filled, padding included, when
    // zeroClear is set. Throws ANEMemoryError (allocationFailed, invalidShape for a negative dimension or a
    // size beyond memory) or the runtime's error.
    static std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(const Shape& shape,
                                                                          platform::ml::MLMultiArrayDataType dataType,
                                                                          bool zeroClear);
    // Last stride 1, the one before it the last dimension rounded up to 16, earlier ones products.
    static Shape calculateOptimalStrides(const Shape& shape);
    // 2 for Float16, 8 for Float64, 4 for every other type.
    static std::size_t getElementSize(platform::ml::MLMultiArrayDataType dataType);
    // Copies every element between two arrays of one shape and type whose innermost strides are 1: one block
    // when the strides agree (padding included), else row by row. Throws platform::InvalidValueError otherwise.
    static void strideAwareCopy(const platform::ml::MLMultiArray& from, const platform::ml::MLMultiArray& to);
    // A view of the source's memory from an element offset, with the given strides (or the padded ones). It
    // shares the memory and keeps the source alive. Throws ANEMemoryError (invalidShape) when the view would
    // reach past the source.
    static std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::ml::MLMultiArray>& from, std::int64_t offset, const Shape& shape,
        const std::optional<Shape>& strides = std::nullopt);
    // A new aligned Float16 array with the same values, element for element. Only Float32 arrays are
    // accepted (ANEMemoryError unsupportedDataType otherwise).
    static std::shared_ptr<platform::ml::MLMultiArray> convertToFloat16(const platform::ml::MLMultiArray& array);
};

}  // namespace dorive
