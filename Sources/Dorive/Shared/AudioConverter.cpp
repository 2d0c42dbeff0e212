/*
 * Converts audio from files, PCM buffers, capture sample buffers and bare sample arrays into one
 * channel of float samples at the converter's target rate, and writes float samples out as an
 * in-memory 16-bit WAV image. Buffer conversions pass through convertBuffer, which first bounds
 * the rate change with requireBoundedConversion, then sends one or two channels through a
 * very-high-quality streaming converter and three or more through a linear one that averages the
 * channels. Files are read block by block, mixed to mono at their own rate and collected;
 * resampleWithAVAudio then wraps the collected samples in a mono buffer and hands it to
 * convertBuffer. Failures surface as AudioConverterError values built by the named factories at
 * the top.
 */
#include "Dorive/Shared/AudioConverter.hpp"

#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive {

using platform::audio::PCMBuffer;
using platform::audio::PCMFormat;

// Any underlying description follows the fixed prefix; without one the message ends in "Unknown
// error".
AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    return {Kind::conversionFailed, "Audio conversion failed: " + underlying.value_or("Unknown error")};
}

// The status is kept on the error as well as in the message, so callers can read it back through
// status().
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return {Kind::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", status};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Kind::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

namespace {

// The largest count a 32-bit frame length holds, as a double so that sample counts and byte rates
// can be compared with it without integer overflow.
constexpr double largestFrameCount = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
// Room reserved up front for a file's samples; longer files grow past it.
constexpr std::int64_t largestReservation = std::int64_t{1} << 24;

// A rate change the platform refuses (see platform::audio::canResample: a damaged header's 1 Hz, say) has no
// converter, and more output than a decoded file may hold has no buffer.
void requireBoundedConversion(double from, double to, double inputFrames) {
    // Checked first, so an unusable rate pair fails as a converter error before any size
    // arithmetic.
    if (!platform::audio::canResample(from, to)) throw AudioConverterError::failedToCreateConverter();
    // Output length scales by to/from; e.g. 48,000 frames from 48 kHz to 16 kHz give ceil(16000 /
    // 48000 * 48000) = 16,000. The test below is a negated <=, so a NaN result from bad rates also
    // fails.
    const double outputFrames = std::ceil(to / from * inputFrames);
    if (!(outputFrames <= static_cast<double>(platform::audio::largestDecodedFrameCount)))
        throw AudioConverterError::failedToCreateBuffer();
}

// The first of `channels` interleaved channels.
std::vector<float> firstChannel(std::vector<float> interleaved, std::uint32_t channels) {
    // Mono input is returned as it came in.
    if (channels <= 1) return interleaved;
    // Integer division drops a trailing partial frame; e.g. 7 samples in 2 channels give 3 frames,
    // taken from samples 0, 2 and 4.
    std::vector<float> out(interleaved.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = interleaved[i * channels];
    return out;
}

// One whole stream through the platform's converter.
std::vector<float> convertStream(std::span<const float> interleaved, platform::audio::AudioFormat from,
                                 platform::audio::AudioFormat to, platform::audio::AudioConverter::Quality quality) {
    // One converter per call, so conversions share no state; a null result means the platform
    // refused the format pair.
    auto converter = platform::audio::AudioConverter::make(from, to, quality);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    try {
        // The whole span goes through in one call; the platform's conversion errors are rethrown
        // as conversionFailed carrying their description.
        return converter->convertAll(interleaved);
    } catch (const platform::audio::AudioConverterError& error) {
        throw AudioConverterError::conversionFailed(error.localizedDescription());
    }
}

}  // namespace

// With no format given, the target is mono float at 16 kHz.
AudioConverter::AudioConverter(std::optional<PCMFormat> targetFormat, bool debug)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat.value_or(platform::audio::monoFloatFormat(16000.0))),
      debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(platform::audio::monoFloatFormat(sampleRate), debug) {}

// Whole-format equality, so a buffer at the target rate but with another channel count or layout
// is still converted.
bool AudioConverter::isTargetFormat(const PCMFormat& format) const { return format == targetFormat_; }

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    // Errors from opening the file propagate unchanged.
    platform::audio::AudioFile file(url);
    const PCMFormat format = file.processingFormat();
    // With zero input frames, the first bound check tests only whether the rate pair can be
    // resampled. The block size is one second of the file's rate, at least 4,096 frames and at
    // most 1 << 22: 44,100 Hz reads 44,100 frames, 8,000 Hz reads 4,096.
    const double rate = format.sampleRate;
    // Refused before reading: the whole file would be read only to be refused.
    requireBoundedConversion(rate, targetFormat_.sampleRate, 0);
    // One second per read, never fewer than 4,096 frames (and never an absurd block for an absurd rate).
    const std::uint32_t blockFrames =
        rate > 4096 ? static_cast<std::uint32_t>(std::min(rate, static_cast<double>(1u << 22))) : 4096u;

    std::vector<float> collected;
    // The reservation is capped at 2^24 samples, so a long or misreported length does not allocate
    // everything up front; the vector still grows past the cap.
    collected.reserve(static_cast<std::size_t>(std::min(file.length(), largestReservation)));
    while (file.framePosition() < file.length()) {
        // Each read is one block or the remainder; e.g. a 100,000-frame file at 44,100 Hz reads
        // 44,100, 44,100, then 11,800 frames.
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::int64_t>(blockFrames, file.length() - file.framePosition()));
        auto buffer = PCMBuffer::make(format, frames);
        if (!buffer) throw AudioConverterError::failedToCreateBuffer();
        try {
            file.read(*buffer, frames);
        } catch (const platform::audio::AudioFileError&) {
            // A failure with nothing collected yet rethrows, so a file unreadable from its start
            // fails; later damage only truncates.
            if (collected.empty()) throw;
            break;  // keep what was read before the damage
        }
        // A read that delivers no frames ends the loop, so a read that makes no progress is not
        // repeated.
        if (buffer->frameLength() == 0) break;
        std::vector<float> mono = extractMonoFloat32(*buffer);
        // The bound is rechecked on the running total, so an over-long file fails as soon as its
        // resampled length would pass the decoded limit rather than after it is fully read.
        requireBoundedConversion(rate, targetFormat_.sampleRate, static_cast<double>(collected.size() + mono.size()));
        collected.insert(collected.end(), mono.begin(), mono.end());
    }
    if (collected.empty()) return {};
    // Resampling once over everything collected gives the converter one continuous stream instead
    // of separate blocks.
    if (rate != targetFormat_.sampleRate) return resampleWithAVAudio(collected, rate, targetFormat_.sampleRate);
    return collected;
}

std::vector<float> AudioConverter::resampleAudioFilePath(const std::string& path) const {
    return resampleAudioFile(std::filesystem::path(path));
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        const float* channel = buffer.floatChannel(0);
        // A missing channel or an empty buffer gives an empty result instead of a copy.
        if (!channel || buffer.frameLength() == 0) return {};
        return std::vector<float>(channel, channel + buffer.frameLength());
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::audio::MediaSampleBuffer& sampleBuffer) const {
    // The sample buffer first becomes a PCM buffer in its own format, and that buffer is always
    // converted, even when it already matches the target.
    return convertBuffer(*extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    // Exact rate equality: any difference, however small, goes through the converter.
    if (sampleRate == targetFormat_.sampleRate) return std::vector<float>(samples.begin(), samples.end());
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double from, double to) const {
    const PCMFormat source = platform::audio::monoFloatFormat(from);
    if (!source.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    // Rejected before the narrowing cast below, which would otherwise wrap a count above 32 bits.
    if (static_cast<double>(samples.size()) > largestFrameCount) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = PCMBuffer::make(source, static_cast<std::uint32_t>(samples.size()));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    // The frame length is set after the copy so the converter reads exactly the copied samples.
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    const PCMFormat destination = platform::audio::monoFloatFormat(to);
    if (!destination.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(*buffer, destination);
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const PCMFormat& to) const {
    const PCMFormat& input = buffer.format();
    requireBoundedConversion(input.sampleRate, to.sampleRate, buffer.frameLength());
    // Three or more channels take the linear path; one and two take the very-high-quality
    // streaming path.
    if (input.channelCount >= 3) return linearResample(buffer, to);

    std::vector<float> converted =
        convertStream(buffer.interleavedFloatSamples(), {input.sampleRate, input.channelCount},
                      {to.sampleRate, to.channelCount}, platform::audio::AudioConverter::Quality::veryHigh);
    // The converter's output is interleaved in the destination's channel count; only the first
    // channel is kept.
    const std::vector<float> result = firstChannel(std::move(converted), to.channelCount);
    if (debug_) {
        // An empty input logs a NaN ratio instead of dividing by zero.
        const double ratio = buffer.frameLength() == 0
                                 ? std::numeric_limits<double>::quiet_NaN()
                                 : static_cast<double>(result.size()) / buffer.frameLength();
        logger_.debug(platform::format("Audio conversion: %@ samples → %@ samples, ratio: %@",
                                       static_cast<std::int64_t>(buffer.frameLength()),
                                       static_cast<std::int64_t>(result.size()), ratio));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const PCMFormat& to) const {
    // The linear path needs float channel data and fails as a buffer error without it.
    if (!buffer.hasFloatChannelData()) throw AudioConverterError::failedToCreateBuffer();
    const PCMFormat& input = buffer.format();
    requireBoundedConversion(input.sampleRate, to.sampleRate, buffer.frameLength());
    // The channel mean, then interpolation between neighbouring frames.
    std::vector<float> output =
        convertStream(buffer.interleavedFloatSamples(), {input.sampleRate, input.channelCount}, {to.sampleRate, 1},
                      platform::audio::AudioConverter::Quality::linear);
    if (input.sampleRate == to.sampleRate) return output;
    if (debug_) {
        logger_.debug(platform::format("Manual resampling: %@ channels → mono, %@Hz → %@Hz",
                                       static_cast<std::int64_t>(input.channelCount), input.sampleRate,
                                       to.sampleRate));
    }
    return output;
}

std::vector<float> AudioConverter::extractMonoFloat32(const PCMBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    const PCMFormat& format = buffer.format();
    // Only non-interleaved mono float data is copied directly; every other layout is mixed to mono
    // from its interleaved samples.
    if (format.channelCount == 1 && buffer.hasFloatChannelData() && !format.interleaved) {
        const float* channel = buffer.floatChannel(0);
        return std::vector<float>(channel, channel + buffer.frameLength());
    }
    return platform::audio::mixToMono(buffer.interleavedFloatSamples(), format.channelCount);
}

std::shared_ptr<PCMBuffer> AudioConverter::extractAVAudioPCMBuffer(
    const platform::audio::MediaSampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription) throw AudioConverterError::sampleBufferFormatMissing();
    const PCMFormat& format = *sampleBuffer.formatDescription;
    if (!format.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    // An empty result means the sample count does not fit a 32-bit frame count exactly.
    const auto frames = platform::convertExactly<std::uint32_t>(sampleBuffer.numSamples);
    if (!frames) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = PCMBuffer::make(format, *frames);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    // A zero-frame sample buffer skips the copy and yields an empty buffer; a nonzero copy status
    // becomes sampleBufferCopyFailed.
    buffer->setFrameLength(*frames);
    if (*frames > 0) {
        if (const std::int32_t status = sampleBuffer.copyPCMData(*buffer, *frames); status != 0)
            throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    float peak = 0;
    // Without normalisation the peak is still computed but not used.
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));  // a NaN never raises the peak
    // Silence has a peak of 0 and is written unscaled, which avoids dividing by zero.
    const bool scale = normalize && peak > 0;

    const double byteRate = sampleRate * 2;
    // Negated comparisons, so a NaN rate fails as well; the byte rate (two bytes per mono sample)
    // must fit the 32-bit header field.
    if (!(sampleRate >= 0) || !(byteRate <= largestFrameCount)) throw AudioConverterError::failedToCreateBuffer();
    const auto dataSize = platform::multiplyExactly<std::uint64_t>(samples.size(), 2);
    // The RIFF size field holds 36 + data size, so that sum, not just the data size, must fit 32
    // bits.
    if (!dataSize || *dataSize + 36 > std::numeric_limits<std::uint32_t>::max())
        throw AudioConverterError::failedToCreateBuffer();

    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + *dataSize);
    auto text = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    auto u32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    auto u16 = [&](std::uint16_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    text("RIFF");
    u32(static_cast<std::uint32_t>(36 + *dataSize));
    text("WAVE");
    text("fmt ");
    // The standard 16-byte fmt body: format 1 (integer PCM), one channel, the rate, the byte rate,
    // block align 2 and 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    // The rate is truncated toward zero; 22,050.7 is written as 22,050.
    u32(static_cast<std::uint32_t>(sampleRate));
    u32(static_cast<std::uint32_t>(byteRate));
    u16(2);
    u16(16);
    text("data");
    u32(static_cast<std::uint32_t>(*dataSize));
    for (float sample : samples) {
        const float x = scale ? sample / peak : sample;
        // Not-a-number fails the first test and is written as full scale, like values of 1 or more.
        const float y = x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
        // Through int16 first, so negative samples are written as their two's-complement bits, low
        // byte first.
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(y)));
    }
    return bytes;
}

}  // namespace dorive
