#pragma once

#include <cstdint>
#include <span>

namespace platform::audio {

// The layout of a stream of 32-bit float samples, interleaved when there is more than one channel.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// One block of captured samples: frameCount() frames of format.channelCount interleaved floats each.
struct AudioBuffer {
    AudioFormat format;
    std::span<const float> samples;

    std::uint32_t frameCount() const {
        return format.channelCount == 0 ? 0 : static_cast<std::uint32_t>(samples.size() / format.channelCount);
    }
};

}  // namespace platform::audio
