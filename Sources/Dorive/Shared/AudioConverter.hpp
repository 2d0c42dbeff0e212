#pragma once

#include "Dorive/Shared/AppLogger.hpp"

#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Why audio could not be brought into the engines' sample format (or out of it).
class AudioConverterError : public platform::LocalizedError {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // The underlying error's description, when there is one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }

private:
    AudioConverterError(Kind kind, std::string message, std::int32_t status = 0)
        : LocalizedError(std::move(message)), kind_(kind), status_(status) {}

    Kind kind_;
    std::int32_t status_;
};

// Brings audio into mono 32-bit float samples at one rate (16 kHz unless chosen otherwise): files, PCM
// buffers, capture sample buffers and bare sample arrays. One and two channels go through a streaming
// resampler (one per conversion, flushed at its end); three or more channels are averaged and resampled
// linearly. Channels always become one as their mean. Immutable, so one converter serves any number of threads.
// Every rate change is bounded as decoded audio is (Platform/Audio/AudioFormat.hpp): one from or to a rate below
// the lowest fails with failedToCreateConverter, one to more frames than the largest count with
// failedToCreateBuffer.
class AudioConverter {
public:
    explicit AudioConverter(std::optional<platform::audio::PCMFormat> targetFormat = std::nullopt, bool debug = false);
    // Targets 32-bit float, one channel, not interleaved at the given (positive) rate.
    explicit AudioConverter(double sampleRate, bool debug = false);

    const platform::audio::PCMFormat& targetFormat() const { return targetFormat_; }

    // The whole file, reduced to mono block by block at its own rate and then resampled in one pass. Errors of
    // opening or of a first read pass on unchanged (platform::audio::AudioFileError); a read error after audio
    // was collected ends the file there.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    std::vector<float> resampleAudioFilePath(const std::string& path) const;

    // A buffer already in the target format is copied (first channel); others are converted.
    std::vector<float> resampleBuffer(const platform::audio::PCMBuffer& buffer) const;
    std::vector<float> resampleSampleBuffer(const platform::audio::MediaSampleBuffer& sampleBuffer) const;
    // Empty stays empty; samples at the target rate come back unchanged.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::shared_ptr<platform::audio::PCMBuffer> extractAVAudioPCMBuffer(
        const platform::audio::MediaSampleBuffer& sampleBuffer) const;

    // The core conversion of a buffer into one channel of the given format.
    std::vector<float> convertBuffer(const platform::audio::PCMBuffer& buffer,
                                     const platform::audio::PCMFormat& to) const;
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double from, double to) const;

    // Three or more channels: the channel mean, then linear interpolation to the output rate.
    std::vector<float> linearResample(const platform::audio::PCMBuffer& buffer,
                                      const platform::audio::PCMFormat& to) const;

private:
    bool isTargetFormat(const platform::audio::PCMFormat& format) const;
    std::vector<float> extractMonoFloat32(const platform::audio::PCMBuffer& buffer) const;

    AppLogger logger_;
    platform::audio::PCMFormat targetFormat_;
    bool debug_;
};

// Float samples as a complete 16-bit mono PCM WAV image in memory.
struct AudioWAV {
    // With `normalize`, the loudest sample becomes +-1 first. Samples at or above 1 give 32767, at or below -1
    // give -32767. Throws AudioConverterError (failedToCreateBuffer) when the rate or the data size does not
    // fit the header's 32-bit fields.
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace dorive
