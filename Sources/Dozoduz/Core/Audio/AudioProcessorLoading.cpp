// The audio processor's file loading, channel folding and resampling.

#include "Dozoduz/Core/Audio/AudioFileReading.hpp"
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Core/Models/Extensions.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace dozoduz {

using platform::audio::AudioConverter;
using platform::audio::AudioFile;
using platform::audio::PCMBuffer;
using platform::audio::PCMFormat;

namespace {

constexpr double wholeFileWindowSeconds = 600;

void requireFile(const std::string& path) {
    std::error_code error;
    // The error_code overload makes a filesystem error count as a missing file, so every failure
    // here becomes loadAudioFailed naming the path instead of a filesystem exception.
    if (!std::filesystem::exists(path, error)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
}

// Float32 PCM at the given rate and channel count, the format of every buffer built in this file.
PCMFormat standardFormat(double rate, std::uint32_t channels) {
    return PCMFormat{platform::audio::CommonFormat::pcmFormatFloat32, rate, channels, false};
}

// The converter's output for one buffer (and, at the end of its stream, the converter's tail) in a buffer
// of the output format. Its capacity is the rate-scaled frame count, rounded to the nearest whole frame when
// it has a fraction, or what the converter produced when that is more.
PCMBufferPtr convertThrough(const PCMBuffer& buffer, AudioConverter& converter, bool endOfStream) {
    const auto& in = converter.inputFormat();
    const auto& out = converter.outputFormat();
    // Example: 1000 frames from 44100 Hz to 16000 Hz give 362.81, rounded to 363; a tiny buffer
    // giving 0.4 would round to 0 and is raised to 1 by the max.
    double capacity = out.sampleRate * double(buffer.frameLength()) / in.sampleRate;
    if (capacity != std::trunc(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        Logging::debug(platform::format("Rounding buffer frame capacity from %@ to %@ to better fit new sample rate", capacity, rounded));
        capacity = rounded;
    }
    // A buffer whose rate or channel count differs from the converter's input throws here, before
    // any of its samples reach the converter.
    if (buffer.format().sampleRate != in.sampleRate || buffer.format().channelCount != in.channelCount)
        throw WhisperError::audioProcessingFailed("Error converting audio: the buffer's format " + buffer.format().description() +
                                                  " is not the converter's input format");
    std::vector<float> samples;
    try {
        // The tail is flushed only at the end of the stream, so a converter shared across buffers
        // keeps its state from one call to the next.
        samples = converter.convert(buffer.interleavedFloatSamples());
        if (endOfStream) {
            const std::vector<float> tail = converter.flush();
            samples.insert(samples.end(), tail.begin(), tail.end());
        }
    } catch (const std::exception& error) {
        // Converter failures surface as audioProcessingFailed carrying the original message.
        throw WhisperError::audioProcessingFailed(std::string("Error converting audio: ") + error.what());
    }
    // The converter output is interleaved, so integer division by the channel count gives whole
    // frames and drops a partial one.
    const std::size_t frames = samples.size() / out.channelCount;
    // The capacity is never below the frames produced, so the copy below fits; above the uint32
    // range no buffer is made and the null check throws.
    const double needed = std::max(capacity, double(frames));
    PCMBufferPtr converted;
    if (needed <= double(std::numeric_limits<std::uint32_t>::max()))
        converted = PCMBuffer::make(standardFormat(out.sampleRate, out.channelCount), static_cast<std::uint32_t>(needed));
    if (!converted) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    for (std::uint32_t channel = 0; channel < out.channelCount; ++channel) {
        float* into = converted->floatChannel(channel);
        // De-interleaving: frame f of channel c sits at f * channelCount + c; with 2 channels,
        // frame 3 of channel 1 is index 7.
        for (std::size_t frame = 0; frame < frames && into; ++frame) into[frame] = samples[frame * out.channelCount + channel];
    }
    // The length is what was produced, which can be less than the capacity.
    converted->setFrameLength(static_cast<std::uint32_t>(frames));
    return converted;
}

}  // namespace

PCMBufferPtr AudioProcessor::loadAudioFromPath(const std::string& fromPath, ChannelMode channelMode, std::optional<double> startTime,
                                               std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize) const {
    // Checked before opening, so a missing path fails with its name rather than with the reader's
    // error.
    requireFile(fromPath);
    AudioFile file(fromPath);
    return loadAudioFromFile(file, channelMode, startTime, endTime, maxReadFrameSize);
}

// Runs the load on a task and blocks until it ends; the reference captures stay valid because wait
// returns before these locals go out of scope.
PCMBufferPtr AudioProcessing::loadAudioAsync(const std::string& fromPath) const {
    PCMBufferPtr loaded;
    std::exception_ptr failure;
    platform::Task task = platform::Task::run([&](std::stop_token) {
        try {
            loaded = AudioProcessor().loadAudioFromPath(fromPath);
        } catch (...) {
            // The exception is carried out of the task and rethrown on the calling thread.
            failure = std::current_exception();
        }
    });
    task.wait();
    if (failure) std::rethrow_exception(failure);
    return loaded;
}

PCMBufferPtr AudioProcessor::loadAudioFromFile(AudioFile& file, ChannelMode channelMode, std::optional<double> startTime,
                                               std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize) {
    // Start and end times become a frame range, and the file is positioned at its first frame
    // before any read.
    const detail::FrameRange range = detail::frameRange(file, startTime, endTime);
    detail::moveTo(file, range.start);
    PCMBufferPtr buffer;
    const auto& format = file.processingFormat();
    // Audio already at the model rate and mono is read directly; anything else goes through the
    // resampler, which also folds channels by channelMode.
    if (format.sampleRate == detail::modelSampleRate && format.channelCount == 1) {
        try {
            buffer = detail::readFully(file, range.count);
        } catch (const WhisperError& error) {
            throw WhisperError::loadAudioFailed("Failed to read audio file: " + error.message());
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
        }
    } else {
        buffer = resampleAudioFromFile(file, detail::modelSampleRate, 1, channelMode, range.count,
                                       maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize));
        // The resampler reports failure as null rather than by throwing.
        if (!buffer) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
    detail::logLoadDetails(file, buffer->format().sampleRate, buffer->format().channelCount, buffer->frameLength());
    return buffer;
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& fromPath, ChannelMode channelMode,
                                                         std::optional<double> startTime, std::optional<double> endTime) {
    requireFile(fromPath);
    AudioFile file(fromPath);
    const double duration = double(file.length()) / file.processingFormat().sampleRate;
    double current = startTime.value_or(0);
    // The end is clamped to the header's duration but the start is not: a 30 s file asked from 40
    // s gives an empty array, as does a NaN start.
    double end = std::min(duration, endTime.value_or(duration));
    std::vector<float> samples;
    if (!(current < end)) return samples;
    // The length is the header's claim: reserve no more than one window of it, so a damaged header cannot
    // make us claim gigabytes; a longer file grows the array as it is read.
    samples.reserve(static_cast<std::size_t>(std::min(end - current, wholeFileWindowSeconds) * 16000.0 + 4096.0));
    // One resampler across the windows, so that they join without seams; each window's buffers go with it.
    detail::AudioFileStream stream(file, channelMode);
    while (current < end) {
        // Example: a range from 0 to 1500 s is read as 0–600, 600–1200 and 1200–1500, and only the
        // last read is told it is final.
        const double windowEnd = std::min(current + wholeFileWindowSeconds, end);
        stream.read(current, windowEnd, !(windowEnd < end), samples);
        current = windowEnd;
        // A file that does not tell its length is known to end once a read comes back short.
        end = std::min(end, double(file.length()) / file.processingFormat().sampleRate);
    }
    // Appends what the stream still holds after the last window.
    stream.finish(samples);
    return samples;
}

std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudioAt(const std::vector<std::string>& at, ChannelMode channelMode) const {
    // Each path is loaded on its own and its failure caught into its Outcome, so one bad file does
    // not stop the others.
    return platform::parallelMap(at, [&](const std::string& path) {
        return Outcome<std::vector<float>>::capturing([&] { return loadAudioAsFloatArray(path, channelMode, 0.0, std::nullopt); });
    });
}

PCMBufferPtr AudioProcessor::resampleAudioFromFile(AudioFile& file, double toSampleRate, std::uint32_t channelCount,
                                                   ChannelMode channelMode, std::optional<std::int64_t> frameCount,
                                                   std::uint32_t maxReadFrameSize) {
    const double sourceRate = file.processingFormat().sampleRate;
    // Without a frame count the whole header length is resampled.
    const std::int64_t frames = frameCount.value_or(file.length());
    const PCMFormat outputFormat = standardFormat(toSampleRate, channelCount);
    if (!outputFormat.isValid()) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    Logging::debug(platform::format("Resampling %.2f seconds of audio", double(frames) / sourceRate));
    // One streaming resampler for every piece of the range, drained at its end. Made before the output buffer:
    // a rate it refuses (a damaged header's 1 Hz) would otherwise size that buffer in gigabytes first.
    auto converter = AudioConverter::make({sourceRate, 1}, {toSampleRate, channelCount});
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return nullptr;
    }
    // Example: 441000 frames at 44100 Hz to 16000 Hz give a capacity of 160000; a negative or
    // oversized capacity leaves the buffer null.
    const double capacity = std::floor(double(frames) / sourceRate * toSampleRate);
    PCMBufferPtr output;
    if (capacity >= 0 && capacity <= double(platform::audio::largestDecodedFrameCount))
        output = PCMBuffer::make(outputFormat, static_cast<std::uint32_t>(capacity));
    if (!output) {
        Logging::error("Failed to create output buffer");
        return nullptr;
    }
    const bool done = detail::resampleFrames(file, frames, channelMode, maxReadFrameSize, *converter, true,
                                             [&](std::span<const float> piece) {
                                                 // Each piece is interleaved; it is split into a
                                                 // temporary buffer, which is then appended to the
                                                 // output.
                                                 const auto pieceFrames = static_cast<std::uint32_t>(piece.size() / channelCount);
                                                 auto chunk = PCMBuffer::make(outputFormat, pieceFrames);
                                                 if (!chunk) return false;
                                                 for (std::uint32_t c = 0; c < channelCount; ++c) {
                                                     float* into = chunk->floatChannel(c);
                                                     for (std::uint32_t f = 0; f < pieceFrames && into; ++f)
                                                         into[f] = piece[std::size_t(f) * channelCount + c];
                                                 }
                                                 chunk->setFrameLength(pieceFrames);
                                                 return appendContents(*output, *chunk, 0, pieceFrames);
                                             });
    // A failed piece or read discards everything resampled so far.
    return done ? output : nullptr;
}

PCMBufferPtr AudioProcessor::resampleAudioFromBuffer(const PCMBuffer& buffer, double toSampleRate, std::uint32_t channelCount) {
    const PCMFormat outputFormat = standardFormat(toSampleRate, channelCount);
    if (!outputFormat.isValid()) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    // The converter is built from the buffer's own format, so convertThrough's format check cannot
    // reject this buffer.
    auto converter = AudioConverter::make({buffer.format().sampleRate, buffer.format().channelCount}, {toSampleRate, channelCount});
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return nullptr;
    }
    try {
        // The buffer is the converter's whole stream: its tail belongs to the result.
        return convertThrough(buffer, *converter, true);
    } catch (const WhisperError& error) {
        // Only WhisperError is turned into null here; convertThrough wraps converter failures as
        // one.
        Logging::error("Failed to resample buffer: " + error.message());
        return nullptr;
    }
}

PCMBufferPtr AudioProcessor::resampleBuffer(const PCMBuffer& buffer, AudioConverter& with) {
    // No flush: the caller's converter carries state into its next buffer, and errors throw
    // instead of returning null.
    return convertThrough(buffer, with, false);
}

PCMBufferPtr AudioProcessor::convertToMono(const PCMBufferPtr& buffer, const ChannelMode& mode) {
    // A null or single-channel buffer comes back as the same pointer.
    if (!buffer || buffer->format().channelCount < 2) return buffer;
    if (!buffer->hasFloatChannelData()) {
        Logging::error("Buffer did not contain floatChannelData.");
        return nullptr;
    }
    const PCMFormat monoFormat = platform::audio::monoFloatFormat(buffer->format().sampleRate);
    if (!monoFormat.isValid()) {
        Logging::error("Failed to create AVAudioFormat object.");
        return nullptr;
    }
    // The mono buffer matches the source's capacity and length, so frame indices line up for
    // folding.
    auto mono = PCMBuffer::make(monoFormat, buffer->frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return nullptr;
    }
    mono->setFrameLength(buffer->frameLength());
    if (!mono->floatChannel(0)) return buffer;
    // Channels are combined into the mono buffer as channelMode selects.
    detail::foldChannels(*buffer, mode, *mono);
    return mono;
}

std::vector<float> AudioProcessor::convertBufferToArray(PCMBuffer& buffer, std::size_t chunkSize) {
    // Only the first channel is read; a buffer without float data gives an empty array.
    float* channel = buffer.hasFloatChannelData() ? buffer.floatChannel(0) : nullptr;
    if (!channel) return {};
    const std::size_t frames = buffer.frameLength();
    const std::ptrdiff_t stride = buffer.stride();
    // A chunk size of 0 is treated as 1, so the loop always advances.
    const std::size_t chunk = std::max<std::size_t>(chunkSize, 1);
    std::vector<float> samples;
    samples.reserve(frames);
    // Copied and cleared a chunk at a time, so the buffer holds silence afterwards.
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t end = std::min(frames, start + chunk);
        for (std::size_t frame = start; frame < end; ++frame) {
            // Frame f sits stride floats after frame f − 1.
            float& sample = channel[std::ptrdiff_t(frame) * stride];
            samples.push_back(sample);
            sample = 0;
        }
    }
    return samples;
}

}  // namespace dozoduz
