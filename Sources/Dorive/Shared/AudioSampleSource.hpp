#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Files/MappedFile.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

// Random access to the mono float samples of one recording, so long audio need not be one array in memory.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Copies min(count, sampleCount - offset) samples from `offset` (a negative offset counts as 0) to the
    // start of `destination`; writes nothing for count <= 0 or offset >= sampleCount. Elements past the
    // copied ones are left as they were: the caller prepares them when it asks past the end.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

// Samples held in memory. Copies share the (immutable) samples.
class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples);
    std::int64_t sampleCount() const override;
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

private:
    std::shared_ptr<const std::vector<float>> samples_;
};

// Samples in a temporary file of raw native-endian 32-bit floats, mapped into memory. Copies share the
// mapping and the file; the file stays until a holder calls cleanup().
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // Removes the file; errors (such as the file being gone already) are ignored. Do not read afterwards.
    void cleanup() const;

private:
    friend class AudioSourceFactory;
    DiskBackedAudioSampleSource(platform::files::MappedFile mappedData, std::filesystem::path fileURL);

    platform::files::MappedFile mappedData_;
    static constexpr std::int64_t floatStride = 4;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

// A source-level failure: "Processing failed: " + message.
class AudioSourceError : public platform::LocalizedError {
public:
    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }
    const std::string& message() const { return detail_; }

private:
    explicit AudioSourceError(std::string message)
        : LocalizedError("Processing failed: " + message), detail_(std::move(message)) {}
    std::string detail_;
};

// Where a live audio stream comes from.
enum class AudioSource { microphone, system };
const char* name(AudioSource source);  // "microphone", "system"

}  // namespace dorive
