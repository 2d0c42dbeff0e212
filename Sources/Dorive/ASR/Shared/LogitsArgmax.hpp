#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <vector>

namespace dorive {

// The best token of every frame of a [batch, frames, vocabulary] logits array.
struct LogitsArgmax {
    // One index per frame; the lowest index among equal maxima. Float32 data is read as it is; data of any other
    // type is read as 16-bit floats. Frames beyond the array's first batch entry are not read.
    static std::vector<int> argmaxPerFrame(const platform::ml::MLMultiArray& logits, int frames);
};

}  // namespace dorive
