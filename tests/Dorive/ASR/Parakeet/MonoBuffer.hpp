#pragma once

#include "Platform/Audio/PCMBuffer.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace parakeettest {

// The samples in a mono float buffer, as the streaming engines take them from a capture.
inline platform::audio::PCMBuffer monoBuffer(std::span<const float> samples, double rate = 16000) {
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(rate), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return *buffer;
}

}  // namespace parakeettest
