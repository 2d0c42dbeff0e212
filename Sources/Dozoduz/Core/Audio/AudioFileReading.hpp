#pragma once

// Reading audio files in ranges: shared by the audio processor's loaders and the incremental loader.

#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PCMBuffer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dozoduz::detail {

// The models' input rate: a mono file at this rate is read without a converter.
inline constexpr double modelSampleRate = 16000;

// A time range of a file in frames. Throws WhisperError (loadAudioFailed) for a time that is not a number,
// a start before 0 or after the end, more than 2^32 - 1 frames, a file rate below
// platform::audio::lowestResampledRate, or a range longer than platform::audio::largestDecodedFrameCount frames
// at 16 kHz.
struct FrameRange {
    std::int64_t start = 0;
    std::uint32_t count = 0;
};
FrameRange frameRange(const platform::audio::AudioFile& file, std::optional<double> startTime, std::optional<double> endTime);

// Moves the read position; a file that cannot seek throws WhisperError (loadAudioFailed).
void moveTo(platform::audio::AudioFile& file, std::int64_t frame);

// frameCount frames from the read position in one buffer of the file's processing format (fewer at the end
// of the file). Throws WhisperError (loadAudioFailed) when a buffer cannot be made; read errors pass on.
std::shared_ptr<platform::audio::PCMBuffer> readFully(platform::audio::AudioFile& file, std::uint32_t frameCount);

// Folds the source's frames into the first channel of a one-channel buffer of at least the source's length,
// as the channel mode says (see AudioProcessor::convertToMono), and sets that buffer's frame length.
void foldChannels(const platform::audio::PCMBuffer& source, const AudioInputOptions::ChannelMode& mode,
                  platform::audio::PCMBuffer& into);

// Reads `frames` frames from the read position (stopping at the end of the file) in pieces of at most
// maxReadFrameSize, folds each piece to one channel and passes it through the converter, which continues its
// stream; with endOfStream the converter's tail follows. Each piece's output goes to `sink`. False, with an
// error log, when a read, fold or conversion fails.
bool resampleFrames(platform::audio::AudioFile& file, std::int64_t frames, const AudioInputOptions::ChannelMode& mode,
                    std::uint32_t maxReadFrameSize, platform::audio::AudioConverter& converter, bool endOfStream,
                    const std::function<bool(std::span<const float>)>& sink);

// The two detail lines about the file and the loaded audio, and the memory line.
void logLoadDetails(const platform::audio::AudioFile& file, double loadedRate, std::uint32_t loadedChannels,
                    std::int64_t loadedFrames);

// Reads consecutive time ranges of one file as 16 kHz mono through one streaming resampler, so that ranges
// read one after another join without seams; the last range drains the resampler. The ranges together are
// bounded as one range is.
class AudioFileStream {
public:
    // Throws WhisperError (loadAudioFailed) for a file rate below platform::audio::lowestResampledRate.
    AudioFileStream(platform::audio::AudioFile& file, AudioInputOptions::ChannelMode mode);

    // Appends the range's samples. Throws WhisperError (loadAudioFailed) as loadAudioFromFile does.
    void read(double startTime, double endTime, bool endOfStream, std::vector<float>& into);
    // Appends what the resampler still holds when the last read did not end the stream (a file that turned
    // out shorter than its header said).
    void finish(std::vector<float>& into);

private:
    platform::audio::AudioFile& file_;
    AudioInputOptions::ChannelMode mode_;
    std::unique_ptr<platform::audio::AudioConverter> converter_;  // none for a file already at 16 kHz mono
    bool finished_ = false;
    std::uint64_t framesRead_ = 0;  // at the file's rate, over all ranges
};

}  // namespace dozoduz::detail
