/*
 * Builds a disk-backed source from an audio file. makeDiskBackedSource opens the file, creates a
 * uniquely named temporary file and makes a very-high-quality converter to mono at the target
 * rate. streamConvert then reads blocks of up to 16384 frames, converts each block and appends the
 * floats to the file, and flushes the converter once the input is exhausted. The file is then
 * synced, closed and mapped into a DiskBackedAudioSampleSource, and only after that marked kept,
 * so the TemporaryFile destructor deletes it on any earlier exception.
 */
#include "Dorive/Shared/AudioSourceFactory.hpp"

#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Uuid.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace dorive {

namespace {

using platform::audio::AudioFile;
using platform::audio::PCMBuffer;

// The number of frames decoded per read; it also sizes the per-block output estimate in
// streamConvert.
constexpr std::uint32_t inputBlockFrames = 16384;

AudioSourceError failedToAllocateBuffer(const std::string& label, double frames) {
    // The frame count is truncated to an integer for the message.
    return AudioSourceError::processingFailed(
        platform::format("Failed to allocate %@ buffer (%@ frames)", label, static_cast<std::int64_t>(frames)));
}

// The temporary file while it is being written: closed on every exit, and removed unless the conversion
// succeeded (a recording can be large, and a failed one must not stay in the temporary folder).
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        close();
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the empty file; false when it cannot be made.
    bool create() {
        // O_EXCL makes creation fail when something already exists at the path instead of reusing
        // it, and mode 0600 allows only the owner to read or write.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        handle_ = ::fdopen(fd, "wb");
        if (!handle_) {
            ::close(fd);
            return false;
        }
        return true;
    }

    void write(const std::vector<float>& samples) {
        if (samples.empty()) return;
        // A short write throws with errno's text; the destructor then closes and removes the
        // partial file.
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), handle_) != samples.size())
            throw platform::files::FileError("write", path_, std::strerror(errno));
    }

    // Flushes to disk and closes; errors are thrown.
    void finish() {
        // fsync pushes the data to disk before the file is closed and later mapped.
        if (std::fflush(handle_) != 0 || ::fsync(::fileno(handle_)) != 0)
            throw platform::files::FileError("synchronize", path_, std::strerror(errno));
        std::FILE* handle = handle_;
        // handle_ is cleared before fclose, so a failed close is not followed by a second fclose
        // from the destructor.
        handle_ = nullptr;
        if (std::fclose(handle) != 0) throw platform::files::FileError("close", path_, std::strerror(errno));
    }

    void keep() { kept_ = true; }
    const std::filesystem::path& path() const { return path_; }

private:
    void close() {
        if (handle_) std::fclose(handle_);  // errors of this extra close are of no use
        handle_ = nullptr;
    }

    std::filesystem::path path_;
    std::FILE* handle_ = nullptr;
    bool kept_ = false;
};

// Decodes, converts and appends the whole file; returns the number of samples written.
std::int64_t streamConvert(AudioFile& audioFile, platform::audio::AudioConverter& converter, TemporaryFile& file) {
    auto input = PCMBuffer::make(audioFile.processingFormat(), inputBlockFrames);
    if (!input) throw failedToAllocateBuffer("input", inputBlockFrames);
    // Output frames for one full input block, rounded up: 48000 Hz in and 16000 Hz out give
    // ceil(16000 * 16384 / 48000) = ceil(5461.33) = 5462.
    const double outputFrames =
        std::ceil(converter.outputFormat().sampleRate * inputBlockFrames / converter.inputFormat().sampleRate);
    // The test is written as a negated <= so that NaN fails it, along with infinity and values
    // above the uint32 maximum.
    if (!(outputFrames <= std::numeric_limits<std::uint32_t>::max())) throw failedToAllocateBuffer("output", outputFrames);

    std::int64_t written = 0;
    while (true) {
        std::optional<std::string> readError;
        // The frames still unread in the file; the block is the smaller of this and 16384, so the
        // last read is short and 0 means the end.
        const std::int64_t left = audioFile.length() - audioFile.framePosition();
        const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(inputBlockFrames, left));
        // The reset ensures that a skipped read (frames == 0) leaves an empty buffer, which is
        // what marks exhaustion.
        input->setFrameLength(0);
        if (frames > 0) {
            try {
                audioFile.read(*input, frames);
            } catch (const platform::audio::AudioFileError& error) {
                readError = error.localizedDescription();
                // The error is only recorded here and is thrown outside the catch, wrapped as an
                // AudioSourceError.
                input->setFrameLength(0);
            }
        }
        if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        // Any block that yields no frames ends the loop, whether frames was 0 or the read returned
        // nothing.
        const bool exhausted = input->frameLength() == 0;
        std::vector<float> output;
        try {
            // At the end the resampler hands out what it still holds, so the file is complete to its last sample.
            output = exhausted ? converter.flush() : converter.convert(input->interleavedFloatSamples());
        } catch (const platform::audio::AudioConverterError& error) {
            throw AudioSourceError::processingFailed("Audio conversion failed: " + error.localizedDescription());
        }
        // A highly compressed file can decode to more than any recording holds.
        if (static_cast<std::uint64_t>(written) + output.size() > platform::audio::largestDecodedFrameCount) {
            throw AudioSourceError::processingFailed(
                platform::format("Decoded audio holds more than %@ samples", platform::audio::largestDecodedFrameCount));
        }
        file.write(output);
        written += static_cast<std::int64_t>(output.size());
        // The flushed tail is written above before returning, so the count includes it.
        if (exhausted) return written;
    }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

DiskBackedSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                          int targetSampleRate) const {
    // Measured from here, so loadDuration covers opening, decoding, writing and mapping.
    const auto start = std::chrono::steady_clock::now();
    try {
        AudioFile audioFile(url);
        const platform::audio::PCMFormat& inputFormat = audioFile.processingFormat();
        const platform::audio::AudioFormat outputFormat{static_cast<double>(targetSampleRate), 1};

        // A random UUID in the name keeps concurrent conversions from colliding on the same path.
        TemporaryFile file(platform::files::temporaryDirectory() /
                           ("dorive-streaming-" + platform::Uuid::random().uuidString() + ".raw"));
        if (!file.create()) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     file.path().string());
        }
        auto converter = platform::audio::AudioConverter::make(
            {inputFormat.sampleRate, inputFormat.channelCount}, outputFormat,
            platform::audio::AudioConverter::Quality::veryHigh);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug(platform::format("Streaming conversion %@Hz×%@ch → %@Hz×%@ch", inputFormat.sampleRate,
                                       static_cast<std::int64_t>(inputFormat.channelCount),
                                       outputFormat.sampleRate, static_cast<std::int64_t>(1)));
        std::int64_t written = 0;
        try {
            // Logged with context and then rethrown unchanged; the outer handlers pass
            // AudioSourceError through and wrap anything else.
            written = streamConvert(audioFile, *converter, file);
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }
        // finish must come before mapping, so that the mapping sees every written byte.
        file.finish();

        std::error_code sizeError;
        const auto size = std::filesystem::file_size(file.path(), sizeError);
        // A failure to read the size only skips this log line.
        if (!sizeError) logger_.debug(platform::format("Streaming audio temp file size=%@ bytes", static_cast<std::uint64_t>(size)));
        logger_.debug(platform::format("Streaming audio total samples=%@", written));

        DiskBackedAudioSampleSource source(platform::files::MappedFile::open(file.path()), file.path());
        // A mismatch is only logged; readers see the count derived from the mapping size (bytes /
        // 4), not the tracked one.
        if (source.sampleCount() != written) {
            logger_.warning(platform::format("Mapped sample count mismatch (reported=%@, tracked=%@); continuing",
                                             source.sampleCount(), written));
        }
        // The file is marked kept only after mapping succeeded; if MappedFile::open throws, the
        // destructor removes it during unwinding.
        file.keep();
        const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return DiskBackedSource{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        // An AudioSourceError passes through as is; by the time this handler runs, the temporary
        // file has already been destroyed and removed.
        throw;
    } catch (const std::exception& error) {
        const std::string text = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(text);
        // Other exceptions (file, mapping or standard library errors) are logged and rewrapped
        // with a prefix, so callers only ever see AudioSourceError.
        throw AudioSourceError::processingFailed(text);
    }
}

}  // namespace dorive
