#pragma once

#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform::audio {

// An audio file could not be opened or read; the text is the decoder's.
class AudioFileError : public LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// An audio file opened for reading (WAV, FLAC, Ogg Vorbis and Opus, MP3 and the other formats libsndfile
// knows), read block by block as 32-bit float samples in the file's own rate and channel count.
class AudioFile {
public:
    // Throws AudioFileError when the file is missing or not audio it can decode.
    explicit AudioFile(const std::filesystem::path& url);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // 32-bit float, not interleaved, at the file's rate and channel count.
    const PCMFormat& processingFormat() const { return processingFormat_; }
    // Frames in the file as its header tells (a very large number when it does not say, until a read
    // reaches the end), and the next frame to be read.
    std::int64_t length() const { return length_; }
    std::int64_t framePosition() const { return framePosition_; }
    // Moves the next read to a frame (0 ... length). Throws AudioFileError for a frame outside the file or
    // a file that cannot seek.
    void setFramePosition(std::int64_t frame);

    // Reads up to `frames` frames (at most the buffer's capacity) into a buffer of the processing format and
    // sets its frame length to the frames read (0 at the end). Throws AudioFileError when decoding fails or
    // the buffer has another format.
    void read(PCMBuffer& buffer, std::uint32_t frames);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::filesystem::path url_;
    PCMFormat processingFormat_;
    std::int64_t length_ = 0;
    std::int64_t framePosition_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace platform::audio
