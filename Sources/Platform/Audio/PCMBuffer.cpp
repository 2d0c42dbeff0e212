/*
 * Implements PCM formats and buffers. A buffer holds either a float or an int16 vector of
 * frameCapacity × channels samples, addressed interleaved (frame × channels + channel) or planar
 * (channel × frameCapacity + frame). make checks the format and turns allocation or size failures
 * into nullptr; interleavedFloatSamples and copyPCMData convert between these layouts and
 * interleaved data, and mixToMono averages interleaved frames.
 */
#include "Platform/Audio/PCMBuffer.hpp"

#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace platform::audio {

namespace {

constexpr std::uint32_t largestChannelCount = 1024;

}  // namespace

bool PCMFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0 && channelCount <= largestChannelCount;
}

std::size_t PCMFormat::bytesPerFrame() const {
    // Any encoding other than Float32 counts as 2-byte Int16; two float channels give 8 bytes per
    // frame.
    const std::size_t bytesPerSample = commonFormat == CommonFormat::pcmFormatFloat32 ? 4 : 2;
    return bytesPerSample * channelCount;
}

std::string PCMFormat::description() const {
    // A non-finite rate prints as 0, and 44100.4 rounds to 44100.
    return platform::format("<%@ ch, %@ Hz, %@, %@>", static_cast<std::int64_t>(channelCount),
                            static_cast<std::int64_t>(std::llround(std::isfinite(sampleRate) ? sampleRate : 0)),
                            commonFormat == CommonFormat::pcmFormatFloat32 ? "Float32" : "Int16",
                            interleaved ? "interleaved" : "deinterleaved");
}

PCMFormat monoFloatFormat(double sampleRate) {
    return PCMFormat{CommonFormat::pcmFormatFloat32, sampleRate, 1, false};
}

std::shared_ptr<PCMBuffer> PCMBuffer::make(const PCMFormat& format, std::uint32_t frameCapacity) {
    if (!format.isValid()) return nullptr;
    try {
        // The constructor is private, so the buffer is built with new; each catch below turns a
        // failed size computation or allocation into nullptr, as make promises.
        return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    } catch (const std::overflow_error&) {
        return nullptr;
    }
}

PCMBuffer::PCMBuffer(const PCMFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // Only the vector for the format's encoding is filled; the other stays empty. A capacity of
    // zero leaves both empty, and floatChannel then returns nullptr.
    const std::size_t samples = checkedMultiply<std::size_t>(frameCapacity, format.channelCount);
    if (format.commonFormat == CommonFormat::pcmFormatFloat32)
        floats_.assign(samples, 0.0f);
    else
        int16s_.assign(samples, 0);
}

// A capacity of 1024 and a request of 2000 give 1024.
void PCMBuffer::setFrameLength(std::uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

float* PCMBuffer::floatChannel(std::uint32_t channel) {
    // The returned pointer is into this object's own storage, which is not const here, so casting
    // the const lookup's result back is sound.
    return const_cast<float*>(static_cast<const PCMBuffer&>(*this).floatChannel(channel));
}

const float* PCMBuffer::floatChannel(std::uint32_t channel) const {
    if (!hasFloatChannelData() || channel >= format_.channelCount || floats_.empty()) return nullptr;
    // With two channels and capacity 512, channel 1 starts at sample 1 (stride 2) when interleaved
    // and at sample 512 (stride 1) when planar.
    return format_.interleaved ? floats_.data() + channel
                               : floats_.data() + static_cast<std::size_t>(channel) * frameCapacity_;
}

std::vector<float> PCMBuffer::interleavedFloatSamples() const {
    const std::size_t channels = format_.channelCount;
    const std::size_t frames = frameLength_;
    // Only the frameLength valid frames are copied, not the whole capacity.
    std::vector<float> out(frames * channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const std::size_t at = format_.interleaved ? frame * channels + channel : channel * frameCapacity_ + frame;
            // Int16 is scaled by 1/32768, so -32768 becomes -1.0 and 32767 about 0.99997.
            out[frame * channels + channel] = hasFloatChannelData() ? floats_[at] : int16s_[at] / 32768.0f;
        }
    }
    return out;
}

std::vector<float> mixToMono(std::span<const float> interleaved, std::uint32_t channels) {
    if (channels == 0) return {};
    // A trailing partial frame is dropped: 7 samples of 2 channels give 3 frames.
    const std::size_t frames = interleaved.size() / channels;
    if (channels == 1) return std::vector<float>(interleaved.begin(), interleaved.begin() + frames);
    std::vector<float> mono(frames);
    const float scale = 1.0f / static_cast<float>(channels);
    const float* samples = interleaved.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::uint32_t channel = 0; channel < channels; ++channel) sum += samples[frame * channels + channel];
        mono[frame] = sum * scale;
    }
    return mono;
}

std::int32_t MediaSampleBuffer::copyPCMData(PCMBuffer& buffer, std::uint32_t frames) const {
    const PCMFormat& format = buffer.format();
    const std::size_t bytesPerFrame = format.bytesPerFrame();
    // Dividing the data size rather than multiplying frames by the frame size keeps the check from
    // overflowing; both a short data block and a too small buffer fail here.
    if (frames > buffer.frameCapacity() || data.size() / bytesPerFrame < frames) return insufficientDataStatus;
    const std::size_t channels = format.channelCount;
    const std::size_t sampleBytes = bytesPerFrame / channels;
    // The bytes are laid out in the description's own interleaving, which is the buffer's.
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // Planar source data is packed at `frames` samples per channel, while the target is
            // spaced by capacity: with 100 frames and capacity 256, channel 1's first sample comes
            // from 100 and goes to 256.
            const std::size_t source = format.interleaved ? frame * channels + channel : channel * frames + frame;
            const std::size_t target =
                format.interleaved ? frame * channels + channel : channel * buffer.frameCapacity() + frame;
            // Copied byte-wise because the source bytes need not be aligned for float or int16.
            if (buffer.hasFloatChannelData())
                std::memcpy(&buffer.floatStorage()[target], &data[source * sampleBytes], sampleBytes);
            else
                std::memcpy(&buffer.int16Storage()[target], &data[source * sampleBytes], sampleBytes);
        }
    }
    return 0;
}

}  // namespace platform::audio
