#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

// Sample encodings a PCM buffer can hold.
enum class CommonFormat { pcmFormatFloat32, pcmFormatInt16 };

// The layout of PCM audio: encoding, rate, channels and whether the channels share one interleaved block.
struct PCMFormat {
    CommonFormat commonFormat = CommonFormat::pcmFormatFloat32;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    bool interleaved = false;

    // A positive finite rate and at least one channel (and at most 1024, far beyond any real device).
    bool isValid() const;
    std::size_t bytesPerFrame() const;
    // "<2 ch, 44100 Hz, Float32, interleaved>"
    std::string description() const;
    bool operator==(const PCMFormat&) const = default;
};

// 32-bit float, one channel, not interleaved: the shape every recognition engine consumes.
PCMFormat monoFloatFormat(double sampleRate);

// A block of PCM audio of one format: room for frameCapacity() frames, of which frameLength() are valid.
// Non-interleaved channels lie one after another, each frameCapacity() samples long; interleaved ones share
// one block of frameCapacity() x channels samples.
class PCMBuffer {
public:
    // Nothing for an invalid format or a capacity whose storage would not fit in memory.
    static std::shared_ptr<PCMBuffer> make(const PCMFormat& format, std::uint32_t frameCapacity);

    const PCMFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // True for float buffers; int16 buffers have no float channel data.
    bool hasFloatChannelData() const { return format_.commonFormat == CommonFormat::pcmFormatFloat32; }
    // The first sample of a channel and the distance between its samples; nullptr without float data.
    float* floatChannel(std::uint32_t channel);
    const float* floatChannel(std::uint32_t channel) const;
    std::ptrdiff_t stride() const { return format_.interleaved ? format_.channelCount : 1; }
    // The whole storage, in the layout described above.
    std::span<float> floatStorage() { return floats_; }
    std::span<std::int16_t> int16Storage() { return int16s_; }
    std::span<const std::int16_t> int16Storage() const { return int16s_; }

    // The valid frames as interleaved floats (int16 scaled by 1/32768), whatever the buffer's layout.
    std::vector<float> interleavedFloatSamples() const;

private:
    PCMBuffer(const PCMFormat& format, std::uint32_t frameCapacity);

    PCMFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::vector<float> floats_;
    std::vector<std::int16_t> int16s_;
};

// The one rule for turning several channels into one, used by every conversion: the mean of the channels,
// summed in channel order and scaled by 1/channels. `interleaved` holds whole frames of `channels` samples.
std::vector<float> mixToMono(std::span<const float> interleaved, std::uint32_t channels);

// Audio handed over by capture: an optional description of its format, a frame count and the raw PCM bytes
// in that format (interleaved as described).
struct MediaSampleBuffer {
    // The status of a copy whose data holds fewer bytes than the frames need.
    static constexpr std::int32_t insufficientDataStatus = -12737;

    std::optional<PCMFormat> formatDescription;
    std::int64_t numSamples = 0;
    std::vector<std::uint8_t> data;

    // Copies the first `frames` frames into the buffer (whose format must be the description's). 0 on
    // success, insufficientDataStatus when the data or the buffer is too small.
    std::int32_t copyPCMData(PCMBuffer& buffer, std::uint32_t frames) const;
};

}  // namespace platform::audio
