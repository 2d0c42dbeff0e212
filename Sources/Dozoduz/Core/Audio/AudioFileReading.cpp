#include "Dozoduz/Core/Audio/AudioFileReading.hpp"

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dozoduz::detail {

using platform::audio::AudioConverter;
using platform::audio::AudioFile;
using platform::audio::PCMBuffer;

namespace {

constexpr double modelSampleRate = 16000;

// A time in frames, truncated toward zero; nothing when it has no 64-bit frame number.
std::optional<std::int64_t> framesAt(double seconds, double rate) {
    const double frames = std::trunc(seconds * rate);
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

bool isModelFormat(const AudioFile& file) {
    return file.processingFormat().sampleRate == modelSampleRate && file.processingFormat().channelCount == 1;
}

}  // namespace

FrameRange frameRange(const AudioFile& file, std::optional<double> startTime, std::optional<double> endTime) {
    const double rate = file.processingFormat().sampleRate;
    const std::int64_t length = file.length();
    const auto start = framesAt(startTime.value_or(0), rate);
    if (!start || *start < 0) throw WhisperError::loadAudioFailed("The start time lies outside the audio file");
    std::int64_t end = length;
    if (endTime) {
        const auto requested = framesAt(*endTime, rate);
        if (!requested) throw WhisperError::loadAudioFailed("The end time lies outside the audio file");
        end = std::min(length, *requested);
    }
    if (*start > end) throw WhisperError::loadAudioFailed("The start time lies after the end of the audio range");
    if (end - *start > std::numeric_limits<std::uint32_t>::max())
        throw WhisperError::loadAudioFailed("The audio range holds more than 4294967295 frames");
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
    while (buffer->frameLength() < frameCount) {
        const std::uint32_t remaining = frameCount - buffer->frameLength();
        auto more = PCMBuffer::make(file.processingFormat(), remaining);
        if (!more) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
        file.read(*more, remaining);
        if (more->frameLength() == 0) break;
        float* into = buffer->floatChannel(0);
        const float* from = more->floatChannel(0);
        if (!into || !from) throw WhisperError::loadAudioFailed("Audio buffer is missing float channel data");
        std::copy(from, from + more->frameLength(), into + buffer->frameLength());
        buffer->setFrameLength(buffer->frameLength() + more->frameLength());
    }
    return buffer;
}

bool resampleFrames(AudioFile& file, std::int64_t frames, const AudioInputOptions::ChannelMode& mode,
                    std::uint32_t maxReadFrameSize, AudioConverter& converter, bool endOfStream,
                    const std::function<bool(std::span<const float>)>& sink) {
    const double rate = file.processingFormat().sampleRate;
    if (maxReadFrameSize == 0) {
        Logging::error("Cannot read audio in pieces of 0 frames");
        return false;
    }
    auto input = PCMBuffer::make(file.processingFormat(), maxReadFrameSize);
    if (!input) {
        Logging::error("Failed to create input audio buffer");
        return false;
    }
    std::int64_t position = file.framePosition();
    const std::int64_t windowEnd = std::min(file.length(), position + std::max<std::int64_t>(frames, 0));
    while (position < windowEnd) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(maxReadFrameSize, windowEnd - position));
        Logging::debug(platform::format("Resampling %.2fs - %.2fs", double(position) / rate, double(position + n) / rate));
        try {
            file.read(*input, n);
        } catch (const std::exception& error) {
            Logging::error(std::string("Error reading audio file: ") + error.what());
            return false;
        }
        if (input->frameLength() == 0) break;  // the file ended before its header said
        const auto mono = AudioProcessor::convertToMono(input, mode);
        if (!mono) {
            Logging::error("Failed to process audio channels");
            return false;
        }
        std::vector<float> converted;
        try {
            converted = converter.convert(std::span<const float>(mono->floatChannel(0), mono->frameLength()));
        } catch (const std::exception&) {
            Logging::error("Failed to resample audio chunk");
            return false;
        }
        if (!sink(converted)) {
            Logging::error("Failed to append audio chunk");
            return false;
        }
        position += n;
    }
    if (endOfStream) {
        try {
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
    if (!isModelFormat(file)) {
        converter_ = AudioConverter::make({file.processingFormat().sampleRate, 1}, {modelSampleRate, 1});
        if (!converter_) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
}

std::vector<float> AudioFileStream::read(double startTime, double endTime, bool endOfStream) {
    const FrameRange range = frameRange(file_, startTime, endTime);
    moveTo(file_, range.start);
    std::vector<float> samples;
    if (!converter_) {
        std::shared_ptr<PCMBuffer> buffer;
        try {
            buffer = readFully(file_, range.count);
        } catch (const WhisperError& error) {
            throw WhisperError::loadAudioFailed("Failed to read audio file: " + error.message());
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
        }
        samples = AudioProcessor::convertBufferToArray(*buffer, 1024);
    } else {
        const bool converted = resampleFrames(file_, range.count, mode_, Constants::defaultAudioReadFrameSize, *converter_, endOfStream,
                                              [&](std::span<const float> piece) {
                                                  samples.insert(samples.end(), piece.begin(), piece.end());
                                                  return true;
                                              });
        if (!converted) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        finished_ = endOfStream;
    }
    logLoadDetails(file_, modelSampleRate, 1, static_cast<std::int64_t>(samples.size()));
    return samples;
}

std::vector<float> AudioFileStream::finish() {
    if (!converter_ || finished_) return {};
    finished_ = true;
    try {
        return converter_->flush();
    } catch (const std::exception&) {
        throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
}

}  // namespace dozoduz::detail
