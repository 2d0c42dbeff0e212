#pragma once

#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFormat.hpp"

#include <memory>
#include <span>
#include <vector>

namespace dorive {

// One live stream's conversion to mono at a fixed rate: a single streaming resampler carries its history from
// piece to piece, so pieces join without clicks or drift. Not synchronised: one stream, one caller at a time.
class StreamingResampler {
public:
    explicit StreamingResampler(double targetSampleRate) : targetSampleRate_(targetSampleRate) {}

    // Interleaved samples of the given format, as mono at the target rate. Audio already in that form passes
    // unchanged. When the format changes, what the previous resampler still held comes first. Throws
    // AudioConverterError (failedToCreateConverter, conversionFailed); a failed resampler is dropped.
    std::vector<float> convert(std::span<const float> interleaved, platform::audio::AudioFormat format);
    // What the resampler still holds at the end of the stream; afterwards the next piece starts a new stream.
    std::vector<float> flush();
    // Forgets the stream without handing out what it held.
    void reset() { resampler_.reset(); }

    double targetSampleRate() const { return targetSampleRate_; }

private:
    double targetSampleRate_;
    std::unique_ptr<platform::audio::AudioConverter> resampler_;
};

}  // namespace dorive
