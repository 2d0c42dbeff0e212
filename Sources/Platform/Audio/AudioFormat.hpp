#pragma once

#include <cmath>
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

// Bounds on audio decoded from files, whose headers are outside input. A header claiming 1 Hz would have a
// small file resampled to a speech rate blown up into gigabytes, so no rate change starts or ends below the
// lowest rate; and no file is decoded or resampled to more frames than the largest count (over 18 hours at
// 16 kHz), which a highly compressed file could otherwise claim or decode to.
inline constexpr double lowestResampledRate = 1000;
inline constexpr std::uint64_t largestDecodedFrameCount = std::uint64_t{1} << 30;

// Whether audio can change from one rate to the other: both positive and finite, and equal or both at least
// the lowest rate.
inline bool canResample(double from, double to) {
    const auto usable = [](double rate) { return rate > 0 && std::isfinite(rate); };
    return usable(from) && usable(to) && (from == to || (from >= lowestResampledRate && to >= lowestResampledRate));
}

// One block of captured samples: frameCount() frames of format.channelCount interleaved floats each.
struct AudioBuffer {
    AudioFormat format;
    std::span<const float> samples;

    std::uint32_t frameCount() const {
        return format.channelCount == 0 ? 0 : static_cast<std::uint32_t>(samples.size() / format.channelCount);
    }
};

}  // namespace platform::audio
