#include "Platform/Audio/AudioConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace platform::audio {

struct AudioConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler() {
        if (handle) soxr_delete(handle);
    }
};

struct AudioConverter::Interpolator {
    double ratio = 1;                // input frames per output frame
    std::vector<float> pending;      // interleaved frames from firstFrame on
    std::uint64_t firstFrame = 0;    // the stream's index of pending's first frame
    std::uint64_t nextOutput = 0;    // the stream's index of the next output frame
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
    if (input.sampleRate != output.sampleRate && quality == Quality::linear) {
        interpolator_ = std::make_unique<Interpolator>();
        interpolator_->ratio = input.sampleRate / output.sampleRate;
    } else if (input.sampleRate != output.sampleRate) {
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
    if (interpolator_) {
        interpolate(samples, frames, false, output);
        return;
    }
    if (!resampler_) {
        output.insert(output.end(), samples, samples + frames * output_.channelCount);
        return;
    }
    resample(samples, frames, false, output);
}

std::vector<float> AudioConverter::convertAll(std::span<const float> interleaved) {
    std::vector<float> output;
    convert(interleaved, output);
    std::vector<float> tail = flush();
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

std::vector<float> AudioConverter::flush() {
    if (interpolator_) {
        std::vector<float> rest;
        interpolate(nullptr, 0, true, rest);
        return rest;
    }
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

void AudioConverter::interpolate(const float* samples, std::size_t frames, bool last, std::vector<float>& out) {
    Interpolator& state = *interpolator_;
    const std::size_t channels = output_.channelCount;
    if (frames > 0) state.pending.insert(state.pending.end(), samples, samples + frames * channels);
    const std::uint64_t available = state.firstFrame + state.pending.size() / channels;
    // The stream's output length is known only at its end; before that only frames that exist whatever follows
    // are written, so the result does not depend on how the input was split.
    const auto length = static_cast<std::uint64_t>(static_cast<double>(available) / state.ratio);
    for (; state.nextOutput < length; ++state.nextOutput) {
        const double position = state.ratio * static_cast<double>(state.nextOutput);
        const auto k = static_cast<std::uint64_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < available) {
            const float* frame = state.pending.data() + (k - state.firstFrame) * channels;
            for (std::size_t c = 0; c < channels; ++c)
                out.push_back((1 - fraction) * frame[c] + frame[channels + c] * fraction);
        } else if (!last) {
            break;  // waits for the right-hand neighbour
        } else if (k < available) {
            const float* frame = state.pending.data() + (k - state.firstFrame) * channels;
            out.insert(out.end(), frame, frame + channels);
        } else {
            out.insert(out.end(), channels, 0.0f);
        }
    }
    if (last) {
        state.pending.clear();
        state.firstFrame = 0;
        state.nextOutput = 0;
        return;
    }
    // Frames before the next output's left neighbour are no longer needed.
    const std::uint64_t keepFrom =
        std::min(available, static_cast<std::uint64_t>(state.ratio * static_cast<double>(state.nextOutput)));
    state.pending.erase(state.pending.begin(),
                        state.pending.begin() + static_cast<std::ptrdiff_t>((keepFrom - state.firstFrame) * channels));
    state.firstFrame = keepFrom;
}

}  // namespace platform::audio
