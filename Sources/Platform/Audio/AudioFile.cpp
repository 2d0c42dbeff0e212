#include "Platform/Audio/AudioFile.hpp"

#include <sndfile.h>

#include <limits>
#include <string>

namespace platform::audio {

namespace {

constexpr std::int64_t unknownLength = std::numeric_limits<std::int64_t>::max() / 4;

}  // namespace

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file) sf_close(file);
    }
};

AudioFile::AudioFile(const std::filesystem::path& url) : handle_(std::make_unique<Handle>()), url_(url) {
    SF_INFO info{};
    handle_->file = sf_open(url.c_str(), SFM_READ, &info);
    if (!handle_->file) {
        throw AudioFileError("The file \"" + url.filename().string() +
                             "\" could not be opened as audio: " + sf_strerror(nullptr));
    }
    const PCMFormat format{CommonFormat::pcmFormatFloat32, static_cast<double>(info.samplerate),
                           static_cast<std::uint32_t>(info.channels > 0 ? info.channels : 0), false};
    if (!format.isValid()) {
        throw AudioFileError("The file \"" + url.filename().string() + "\" has no usable sample rate or channels");
    }
    processingFormat_ = format;
    // Some formats (streams without a length in their header) report an unknown or absurd count; such a
    // file still reads to its end, it only cannot say how long it is.
    // Such a length counts as unlimited until a short read finds the end.
    length_ = info.frames >= 0 && info.frames < unknownLength ? info.frames : unknownLength;
    // Float samples at full scale: integer formats become -1 ... 1.
    sf_command(handle_->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

AudioFile::~AudioFile() = default;

void AudioFile::setFramePosition(std::int64_t frame) {
    if (frame < 0 || frame > length_)
        throw AudioFileError("Frame " + std::to_string(frame) + " lies outside \"" + url_.filename().string() + "\"");
    if (frame == framePosition_) return;
    if (sf_seek(handle_->file, frame, SEEK_SET) != frame) {
        throw AudioFileError("Seeking in \"" + url_.filename().string() + "\" failed: " + sf_strerror(handle_->file));
    }
    framePosition_ = frame;
}

void AudioFile::read(PCMBuffer& buffer, std::uint32_t frames) {
    if (!(buffer.format() == processingFormat_))
        throw AudioFileError("The buffer's format differs from the file's processing format");
    frames = std::min(frames, buffer.frameCapacity());
    const std::size_t channels = processingFormat_.channelCount;
    // Several channels come interleaved and are spread over the buffer's channels a block at a time, so the
    // staging area stays small whatever the read; one channel goes straight into the buffer.
    constexpr sf_count_t blockFrames = 16384;
    if (channels > 1) interleaved_.resize(static_cast<std::size_t>(std::min<sf_count_t>(frames, blockFrames)) * channels);
    sf_count_t got = 0;
    while (got < frames) {
        const sf_count_t wanted = channels == 1 ? frames - got : std::min<sf_count_t>(frames - got, blockFrames);
        float* into = channels == 1 ? buffer.floatChannel(0) + got : interleaved_.data();
        const sf_count_t n = sf_readf_float(handle_->file, into, wanted);
        if (n <= 0) break;
        for (std::size_t channel = 0; channels > 1 && channel < channels; ++channel) {
            float* out = buffer.floatChannel(static_cast<std::uint32_t>(channel)) + got;
            for (sf_count_t frame = 0; frame < n; ++frame) out[frame] = interleaved_[frame * channels + channel];
        }
        got += n;
    }
    const int error = sf_error(handle_->file);
    if (error != SF_ERR_NO_ERROR && got == 0) {
        buffer.setFrameLength(0);
        throw AudioFileError("Reading \"" + url_.filename().string() + "\" failed: " + sf_error_number(error));
    }
    buffer.setFrameLength(static_cast<std::uint32_t>(got));
    framePosition_ += got;
    // A file whose header promised more than it holds ends here: the position says it is done.
    if (got < frames && length_ > framePosition_) length_ = framePosition_;
}

}  // namespace platform::audio
