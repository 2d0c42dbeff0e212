#include "Platform/Audio/AudioConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::audio {

struct AudioConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler() {
        if (handle) soxr_delete(handle);
    }
};

namespace {

soxr_t makeResampler(double inputRate, double outputRate, unsigned channels, AudioConverter::Quality quality) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t recipe =
        soxr_quality_spec(quality == AudioConverter::Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_t handle = soxr_create(inputRate, outputRate, channels, &error, &io, &recipe, nullptr);
    if (error) {
        if (handle) soxr_delete(handle);
        throw AudioConverterError(std::string("Could not create the resampler: ") + error);
    }
    return handle;
}

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(AudioFormat input, AudioFormat output, Quality quality) {
    if (!input.isValid() || !output.isValid()) return nullptr;
    if (!canResample(input.sampleRate, output.sampleRate)) return nullptr;
    if (output.channelCount != 1 && output.channelCount != input.channelCount) return nullptr;
    try {
        return std::unique_ptr<AudioConverter>(new AudioConverter(input, output, quality));
    } catch (const AudioConverterError&) {
        return nullptr;
    }
}

AudioConverter::AudioConverter(AudioFormat input, AudioFormat output, Quality quality)
    : input_(input), output_(output) {
    if (input.sampleRate != output.sampleRate) {
        resampler_ = std::make_unique<Resampler>();
        resampler_->handle = makeResampler(input.sampleRate, output.sampleRate, output.channelCount, quality);
    }
}

AudioConverter::~AudioConverter() = default;

std::vector<float> AudioConverter::convert(std::span<const float> interleaved) {
    std::vector<float> output;
    convert(interleaved, output);
    return output;
}

void AudioConverter::convert(std::span<const float> interleaved, std::vector<float>& output) {
    const std::size_t frames = interleaved.size() / input_.channelCount;
    // An empty input would reach the resampler as a null pointer, which it takes for the end of the stream.
    if (frames == 0) return;
    std::vector<float> mixed;
    const float* samples = interleaved.data();
    if (output_.channelCount == 1 && input_.channelCount > 1) {
        mixed = mixToMono(interleaved.first(frames * input_.channelCount), input_.channelCount);
        samples = mixed.data();
    }
    if (!resampler_) {
        output.insert(output.end(), samples, samples + frames * output_.channelCount);
        return;
    }
    resample(samples, frames, false, output);
}

std::vector<float> AudioConverter::flush() {
    if (!resampler_) return {};
    std::vector<float> rest;
    resample(nullptr, 0, true, rest);
    // The handle has seen the end of its input; the next stream needs a fresh one.
    soxr_clear(resampler_->handle);
    return rest;
}

void AudioConverter::resample(const float* samples, std::size_t frames, bool last, std::vector<float>& out) {
    const unsigned channels = output_.channelCount;
    const double ratio = output_.sampleRate / input_.sampleRate;
    // The resampler is handed moderate blocks: given a huge one it shuffles its internal buffers and runs
    // about three times slower.
    constexpr std::size_t blockFrames = 65536;
    const auto outputFor = [&](std::size_t inputFrames) {
        return static_cast<std::size_t>(std::ceil(static_cast<double>(inputFrames) * ratio)) + 256;
    };
    const std::size_t needed = out.size() + outputFor(frames) * channels;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
    std::vector<float> chunk(outputFor(std::min(frames, blockFrames)) * channels);
    const std::size_t chunkFrames = chunk.size() / channels;
    std::size_t consumed = 0;
    // An empty input pointer tells the resampler that the stream has ended; it then drains its delay line.
    while (true) {
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        const float* in = last ? nullptr : samples + consumed * channels;
        const std::size_t inFrames = last ? 0 : std::min(blockFrames, frames - consumed);
        soxr_error_t error = soxr_process(resampler_->handle, in, inFrames, &inputDone, chunk.data(), chunkFrames,
                                          &outputDone);
        if (error) throw AudioConverterError(std::string("Resampling failed: ") + error);
        consumed += inputDone;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(outputDone * channels));
        if (last ? outputDone == 0 : (consumed >= frames && outputDone < chunkFrames)) break;
        if (!last && inputDone == 0 && outputDone == 0) break;  // no progress: never spin
    }
}

}  // namespace platform::audio
