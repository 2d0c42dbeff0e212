/*
 * Turns requested time ranges of an audio file into checked frame ranges and reads them as 16 kHz
 * mono samples. frameRange converts and bounds the times and moveTo seeks. Then either readFully
 * gathers a file already in model format into one buffer, or resampleFrames reads pieces, folds
 * them with foldChannels and feeds them through a streaming converter. AudioFileStream chains
 * these steps for consecutive ranges of one file, sharing one converter across calls and keeping a
 * running frame total that requireDecodable checks. The converter holds samples between calls, so
 * its flush must come once after the last range, through endOfStream on read or through finish.
 */
#include "Dozoduz/Core/Audio/AudioFileReading.hpp"

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dozoduz::detail {

using platform::audio::AudioConverter;
using platform::audio::AudioFile;
using platform::audio::PCMBuffer;

namespace {

// A time in frames, truncated toward zero; nothing when it has no 64-bit frame number.
std::optional<std::int64_t> framesAt(double seconds, double rate) {
    const double frames = std::trunc(seconds * rate);
    // 9.2233720368547758e18 is 2^63, so any magnitude at or above it has no int64 value; NaN and
    // infinity are refused too.
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

bool isModelFormat(const AudioFile& file) {
    return file.processingFormat().sampleRate == modelSampleRate && file.processingFormat().channelCount == 1;
}

// The header's rate and length are outside input: a rate below the lowest one resampled (1 Hz would turn a
// small file into gigabytes at 16 kHz) and more audio at the model rate than a decoded file may hold are
// refused before anything is allocated for them.
void requireDecodable(const AudioFile& file, double frames) {
    const double rate = file.processingFormat().sampleRate;
    if (!platform::audio::canResample(rate, modelSampleRate))
        throw WhisperError::loadAudioFailed(
            platform::format("The audio file's sample rate of %@ Hz is below the lowest rate converted (%@ Hz)", rate,
                             platform::audio::lowestResampledRate));
    const auto largest = platform::audio::largestDecodedFrameCount;
    // Scales frames at the file's rate to frames at 16 kHz (10 s at 44100 Hz, 441000 frames,
    // counts as 160000); the negated test also refuses NaN.
    if (!(frames / rate * modelSampleRate <= static_cast<double>(largest)))
        throw WhisperError::loadAudioFailed(platform::format("The audio holds more than %@ frames at 16 kHz", largest));
}

}  // namespace

FrameRange frameRange(const AudioFile& file, std::optional<double> startTime, std::optional<double> endTime) {
    const double rate = file.processingFormat().sampleRate;
    const std::int64_t length = file.length();
    const auto start = framesAt(startTime.value_or(0), rate);
    // A start that is negative, not a number or infinite is refused here.
    if (!start || *start < 0) throw WhisperError::loadAudioFailed("The start time lies outside the audio file");
    std::int64_t end = length;
    if (endTime) {
        const auto requested = framesAt(*endTime, rate);
        if (!requested) throw WhisperError::loadAudioFailed("The end time lies outside the audio file");
        // An end past the file is cut back to the file's length; a negative end is kept and then
        // fails the start > end test.
        end = std::min(length, *requested);
    }
    // start == end passes and gives an empty range.
    if (*start > end) throw WhisperError::loadAudioFailed("The start time lies after the end of the audio range");
    // FrameRange.count is 32-bit, so longer ranges are refused before the narrowing below.
    if (end - *start > std::numeric_limits<std::uint32_t>::max())
        throw WhisperError::loadAudioFailed("The audio range holds more than 4294967295 frames");
    requireDecodable(file, static_cast<double>(end - *start));
    return FrameRange{*start, static_cast<std::uint32_t>(end - *start)};
}

void moveTo(AudioFile& file, std::int64_t frame) {
    try {
        file.setFramePosition(frame);
    } catch (const std::exception& error) {
        throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
    }
}

std::shared_ptr<PCMBuffer> readFully(AudioFile& file, std::uint32_t frameCount) {
    auto buffer = PCMBuffer::make(file.processingFormat(), frameCount);
    if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    file.read(*buffer, frameCount);
    // A read may fill less than asked; each further read goes into a fresh buffer and is appended
    // after the frames already held, until the buffer is full or a read returns nothing, so the
    // result can be shorter than frameCount.
    while (buffer->frameLength() < frameCount) {
        const std::uint32_t remaining = frameCount - buffer->frameLength();
        auto more = PCMBuffer::make(file.processingFormat(), remaining);
        if (!more) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
        file.read(*more, remaining);
        if (more->frameLength() == 0) break;
        float* into = buffer->floatChannel(0);
        const float* from = more->floatChannel(0);
        if (!into || !from) throw WhisperError::loadAudioFailed("Audio buffer is missing float channel data");
        // Only channel 0 is appended; AudioFileStream calls this only for a mono file at the model
        // rate.
        std::copy(from, from + more->frameLength(), into + buffer->frameLength());
        buffer->setFrameLength(buffer->frameLength() + more->frameLength());
    }
    return buffer;
}

void foldChannels(const PCMBuffer& source, const AudioInputOptions::ChannelMode& mode, PCMBuffer& into) {
    using ChannelMode = AudioInputOptions::ChannelMode;
    // The frame count is limited to the target's capacity, so a short target buffer is never
    // written past its end.
    const std::size_t frames = std::min(source.frameLength(), into.frameCapacity());
    into.setFrameLength(static_cast<std::uint32_t>(frames));
    float* out = into.floatChannel(0);
    // Without float data in the target nothing is written, but the frame length set above stays.
    if (!out) return;
    std::fill(out, out + frames, 0.0f);
    const auto channels = static_cast<std::int64_t>(source.format().channelCount);
    // stride is the step between frames of one channel, larger than 1 for interleaved data.
    const std::ptrdiff_t stride = source.stride();
    // Adds one channel into the result and gives its peak magnitude.
    auto addChannel = [&](std::int64_t channel) {
        const float* from = source.floatChannel(static_cast<std::uint32_t>(channel));
        float peak = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const float sample = from[std::ptrdiff_t(frame) * stride];
            out[frame] += sample;
            const float magnitude = std::fabs(sample);
            peak = magnitude > peak ? magnitude : peak;
        }
        return peak;
    };

    if (mode.kind() == ChannelMode::Kind::specificChannel) {
        const std::int64_t index = mode.index();
        // An index outside the source falls back to channel 0, and this mode skips the rescaling
        // below.
        addChannel(index < 0 || index >= channels ? 0 : index);
        return;
    }
    std::vector<std::int64_t> selected;
    if (!mode.indices() || mode.indices()->empty()) {
        for (std::int64_t c = 0; c < channels; ++c) selected.push_back(c);
    } else {
        for (std::int64_t index : *mode.indices()) {
            // Invalid indices are dropped without notice; duplicates are kept, so a channel listed
            // twice is added twice.
            if (index >= 0 && index < channels) selected.push_back(index);
        }
    }
    if (selected.empty()) {
        addChannel(0);
        Logging::debug("No valid channel indices provided, defaulting to first channel");
        return;
    }
    float peak = 0;
    for (std::int64_t channel : selected) peak = std::max(peak, addChannel(channel));
    // The sum keeps the loudest selected channel's peak.
    const std::span<float> sum(out, frames);
    // Two in-phase channels peaking at 0.5 sum to a peak of 1.0, and scale 0.5 / 1.0 restores 0.5.
    // The 0.0001 floor avoids dividing by zero on silence, where peak 0 gives scale 0.
    const float scale = peak / std::max(platform::numerics::maxMagnitude(sum), 0.0001f);
    platform::numerics::multiplyScalar(sum, scale, sum);
}

bool resampleFrames(AudioFile& file, std::int64_t frames, const AudioInputOptions::ChannelMode& mode,
                    std::uint32_t maxReadFrameSize, AudioConverter& converter, bool endOfStream,
                    const std::function<bool(std::span<const float>)>& sink) {
    const double rate = file.processingFormat().sampleRate;
    if (maxReadFrameSize == 0) {
        Logging::error("Cannot read audio in pieces of 0 frames");
        return false;
    }
    std::int64_t position = file.framePosition();
    // A negative frame count reads nothing, and the window never runs past the file's length.
    const std::int64_t windowEnd = std::min(file.length(), position + std::max<std::int64_t>(frames, 0));
    // No larger than the range needs: a short range does not pay for a buffer of the largest read.
    const auto pieceFrames = static_cast<std::uint32_t>(std::clamp<std::int64_t>(windowEnd - position, 1, maxReadFrameSize));
    auto input = PCMBuffer::make(file.processingFormat(), pieceFrames);
    if (!input) {
        Logging::error("Failed to create input audio buffer");
        return false;
    }
    // One folding buffer and one output buffer for all pieces.
    std::shared_ptr<PCMBuffer> mono;
    // A one-channel file skips folding and feeds the input buffer's channel 0 to the converter.
    if (file.processingFormat().channelCount > 1) {
        mono = PCMBuffer::make(platform::audio::monoFloatFormat(rate), pieceFrames);
        if (!mono) {
            Logging::error("Failed to create mono buffer.");
            return false;
        }
    }
    std::vector<float> converted;
    while (position < windowEnd) {
        // Only the last piece can be shorter than maxReadFrameSize.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(maxReadFrameSize, windowEnd - position));
        Logging::debug(platform::format("Resampling %.2fs - %.2fs", double(position) / rate, double(position + n) / rate));
        try {
            file.read(*input, n);
        } catch (const std::exception& error) {
            Logging::error(std::string("Error reading audio file: ") + error.what());
            return false;
        }
        // Leaving the loop here still reaches the flush below when endOfStream is set.
        if (input->frameLength() == 0) break;  // the file ended before its header said
        const PCMBuffer* oneChannel = input.get();
        if (mono) {
            foldChannels(*input, mode, *mono);
            oneChannel = mono.get();
        }
        // Cleared for each piece, so the sink sees only that piece's output.
        converted.clear();
        try {
            converter.convert(std::span<const float>(oneChannel->floatChannel(0), oneChannel->frameLength()), converted);
        } catch (const std::exception&) {
            Logging::error("Failed to resample audio chunk");
            return false;
        }
        if (!sink(converted)) {
            Logging::error("Failed to append audio chunk");
            return false;
        }
        // Advances by the frames asked for, not by the frames the read returned.
        position += n;
    }
    if (endOfStream) {
        try {
            // The flush drains what the converter still holds; a later read after it would start a
            // new stream.
            if (!sink(converter.flush())) {
                Logging::error("Failed to append audio chunk");
                return false;
            }
        } catch (const std::exception&) {
            Logging::error("Failed to resample audio chunk");
            return false;
        }
    }
    return true;
}

void logLoadDetails(const AudioFile& file, double loadedRate, std::uint32_t loadedChannels, std::int64_t loadedFrames) {
    const auto& format = file.processingFormat();
    auto line = [](const char* what, double rate, std::uint32_t channels, std::int64_t frames) {
        return platform::format("%@ - Sample Rate: %@ Hz, Channel Count: %@, Frame Length: %@, Duration: %@s", what, rate,
                                channels, frames, double(frames) / rate);
    };
    Logging::debug(line("Audio source details", format.sampleRate, format.channelCount, file.length()));
    Logging::debug(line("Audio buffer details", loadedRate, loadedChannels, loadedFrames));
    Logging::logCurrentMemoryUsage("After loadAudio function");
}

AudioFileStream::AudioFileStream(AudioFile& file, AudioInputOptions::ChannelMode mode) : file_(file), mode_(std::move(mode)) {
    // Zero frames makes this a check of the file's rate alone.
    requireDecodable(file, 0);
    if (!isModelFormat(file)) {
        // One channel on both sides, because folding to mono happens before conversion.
        converter_ = AudioConverter::make({file.processingFormat().sampleRate, 1}, {modelSampleRate, 1});
        if (!converter_) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
}

void AudioFileStream::read(double startTime, double endTime, bool endOfStream, std::vector<float>& into) {
    const FrameRange range = frameRange(file_, startTime, endTime);
    // Each range is bounded; so is the whole stream, which a file without a length could make endless.
    framesRead_ += range.count;
    requireDecodable(file_, static_cast<double>(framesRead_));
    moveTo(file_, range.start);
    const std::size_t before = into.size();
    if (!converter_) {
        std::shared_ptr<PCMBuffer> buffer;
        try {
            buffer = readFully(file_, range.count);
        } catch (const WhisperError& error) {
            throw WhisperError::loadAudioFailed("Failed to read audio file: " + error.message());
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
        }
        const std::vector<float> samples = AudioProcessor::convertBufferToArray(*buffer, 1024);
        into.insert(into.end(), samples.begin(), samples.end());
    } else {
        const bool converted = resampleFrames(file_, range.count, mode_, Constants::defaultAudioReadFrameSize, *converter_, endOfStream,
                                              [&](std::span<const float> piece) {
                                                  into.insert(into.end(), piece.begin(), piece.end());
                                                  return true;
                                              });
        if (!converted) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        // Set only on this path; the model-format path needs no flush, and finish returns at once
        // without a converter.
        finished_ = endOfStream;
    }
    // Logs the frames this call appended, not the total size of into.
    logLoadDetails(file_, modelSampleRate, 1, static_cast<std::int64_t>(into.size() - before));
}

void AudioFileStream::finish(std::vector<float>& into) {
    // Returns when there is no converter or its tail was already taken, so the tail is never
    // appended twice.
    if (!converter_ || finished_) return;
    finished_ = true;
    try {
        const std::vector<float> tail = converter_->flush();
        into.insert(into.end(), tail.begin(), tail.end());
    } catch (const std::exception&) {
        throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
}

}  // namespace dozoduz::detail
