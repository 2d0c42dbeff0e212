#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <memory>

namespace dozoduz {

// What one pipeline stage hands to the next: a padded window of samples, log-mel features, encoder
// embeddings. The system's own stages hand over multi-arrays (MultiArrayOutput); a replacement component
// may hand over a value of its own by deriving from the marker.
class AudioProcessorOutputType {
public:
    virtual ~AudioProcessorOutputType() = default;
};
class FeatureExtractorOutputType {
public:
    virtual ~FeatureExtractorOutputType() = default;
};
class AudioEncoderOutputType {
public:
    virtual ~AudioEncoderOutputType() = default;
};

// A multi-array in the role of any of the three.
class MultiArrayOutput final : public AudioProcessorOutputType,
                               public FeatureExtractorOutputType,
                               public AudioEncoderOutputType {
public:
    explicit MultiArrayOutput(std::shared_ptr<platform::ml::MLMultiArray> array) : array_(std::move(array)) {}
    const std::shared_ptr<platform::ml::MLMultiArray>& multiArray() const { return array_; }

private:
    std::shared_ptr<platform::ml::MLMultiArray> array_;
};

// The multi-array a stage output holds, or nullptr when it is another kind of value.
template <typename Marker>
std::shared_ptr<platform::ml::MLMultiArray> multiArrayOf(const Marker* output) {
    const auto* array = dynamic_cast<const MultiArrayOutput*>(output);
    return array ? array->multiArray() : nullptr;
}

}  // namespace dozoduz
