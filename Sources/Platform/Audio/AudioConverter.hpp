#pragma once

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <memory>
#include <span>
#include <vector>

namespace platform::audio {

// A conversion step failed inside the resampler.
class AudioConverterError : public LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// Streaming conversion between two float formats: channels are mixed to mono as their mean (mixToMono; or
// kept when the counts match), then one streaming resampler changes the rate. Blocks join without clicks because the
// resampler keeps its history between calls; flush() hands out what it still holds at the end of a stream.
class AudioConverter {
public:
    // high and veryHigh: band-limited resampling (soxr's recipes of those names). linear: interpolation between
    // the two neighbouring input frames, no filter; output frame i lies at input position i x (input rate /
    // output rate), and the stream gives (input frames x output rate / input rate) frames, rounded down; the last
    // input frame stands for positions beyond it. Linear output is the same however the input is split in blocks.
    enum class Quality { high, veryHigh, linear };
    // nullptr when the pair cannot be converted: an invalid format, a rate change canResample refuses, or a
    // channel change other than to mono.
    static std::unique_ptr<AudioConverter> make(AudioFormat input, AudioFormat output,
                                                Quality quality = Quality::high);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    // Converts interleaved input frames (a trailing partial frame is ignored). Throws AudioConverterError.
    std::vector<float> convert(std::span<const float> interleaved);
    // The same, appended to `output` (whose storage a caller can reuse from block to block).
    void convert(std::span<const float> interleaved, std::vector<float>& output);
    // The rest of the stream held by the resampler; afterwards the converter starts a new stream.
    std::vector<float> flush();
    // A whole stream at once: convert, then flush.
    std::vector<float> convertAll(std::span<const float> interleaved);

private:
    AudioConverter(AudioFormat input, AudioFormat output, Quality quality);
    void resample(const float* samples, std::size_t frames, bool last, std::vector<float>& out);
    void interpolate(const float* samples, std::size_t frames, bool last, std::vector<float>& out);

    AudioFormat input_;
    AudioFormat output_;
    struct Resampler;
    std::unique_ptr<Resampler> resampler_;  // absent when the rates are equal or the quality is linear
    struct Interpolator;
    std::unique_ptr<Interpolator> interpolator_;  // linear quality with a rate change only
};

}  // namespace platform::audio
