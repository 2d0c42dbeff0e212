/*
 * Builds, copies and zeroes the six recurrent-state tensors of an LS-EEND stream, each allocated
 * through ANEMemoryUtils as an aligned array. The metadata constructor derives every shape from
 * the metadata and then clears the storage. copy() allocates new arrays of each source's shape and
 * type and fills them with a stride-aware copy; copy(to) writes into tensors that already exist.
 * reset() clears whole byte ranges rather than single elements, so gaps between strided rows are
 * zeroed as well.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDState.hpp"

#include "Dorive/Shared/ANEMemoryUtils.hpp"

#include <cstring>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> zeroedAlignedArray(const ANEMemoryUtils::Shape& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

std::shared_ptr<MLMultiArray> duplicate(const MLMultiArray& source) {
    auto copy = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    ANEMemoryUtils::strideAwareCopy(source, *copy);
    return copy;
}

// Elements from the first to one past the last addressed one: the storage the array spans.
std::int64_t extent(const MLMultiArray& array) {
    // An array with no elements spans nothing, so reset writes no bytes for it.
    if (array.count() == 0) return 0;
    std::int64_t last = 0;
    for (std::size_t d = 0; d < array.shape().size(); ++d) last += (array.shape()[d] - 1) * array.strides()[d];
    return last + 1;
}

}  // namespace

LSEENDState::LSEENDState(std::shared_ptr<MLMultiArray> encRetKv, std::shared_ptr<MLMultiArray> encRetScale,
                         std::shared_ptr<MLMultiArray> encConvCache, std::shared_ptr<MLMultiArray> cnnWindow,
                         std::shared_ptr<MLMultiArray> decRetKv, std::shared_ptr<MLMultiArray> decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeroedAlignedArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(zeroedAlignedArray({m.encNLayers, 1})),
      encConvCache(zeroedAlignedArray({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(zeroedAlignedArray({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(zeroedAlignedArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(zeroedAlignedArray({m.decNLayers, 1})) {
    // Zeroing here means the starting state does not depend on what the allocator leaves in the
    // storage.
    reset();
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState(duplicate(*encRetKv), duplicate(*encRetScale), duplicate(*encConvCache), duplicate(*cnnWindow),
                       duplicate(*decRetKv), duplicate(*decRetScale));
}

// The target is a const reference, but its arrays are written through the shared pointers; each
// pair of tensors must have matching shapes.
void LSEENDState::copy(const LSEENDState& to) const {
    ANEMemoryUtils::strideAwareCopy(*encRetKv, *to.encRetKv);
    ANEMemoryUtils::strideAwareCopy(*encRetScale, *to.encRetScale);
    ANEMemoryUtils::strideAwareCopy(*encConvCache, *to.encConvCache);
    ANEMemoryUtils::strideAwareCopy(*cnnWindow, *to.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(*decRetKv, *to.decRetKv);
    ANEMemoryUtils::strideAwareCopy(*decRetScale, *to.decRetScale);
}

void LSEENDState::reset() {
    for (const auto* tensor : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale}) {
        const auto& array = **tensor;
        // The byte count assumes 32-bit float elements, which is the type the metadata constructor
        // allocates.
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(extent(array)) * sizeof(float));
    }
}

}  // namespace dorive
