/*
 * Implements the two sample sources. Each one clips the requested range with clampedRange and then
 * copies one contiguous run with memcpy: ArrayAudioSampleSource copies from its shared in-memory
 * array, and DiskBackedAudioSampleSource copies from a mapped file of 4-byte floats. The
 * disk-backed source works out its sample count once, in the constructor, from the size of the
 * mapping.
 */
#include "Dorive/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace dorive {

namespace {

// The part of [offset, offset + count) that lies inside [0, total): its start and length (0 for none).
std::pair<std::int64_t, std::int64_t> clampedRange(std::int64_t total, std::int64_t offset, std::int64_t count) {
    if (count <= 0 || total <= 0) return {0, 0};
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    // For example, total 100, offset -5 and count 10 give start 0 and length 10, while offset 95
    // and count 10 give start 95 and length 5.
    if (start >= total) return {0, 0};
    return {start, std::min(count, total - start)};
}

}  // namespace

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

std::int64_t ArrayAudioSampleSource::sampleCount() const { return static_cast<std::int64_t>(samples_->size()); }

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, length] = clampedRange(sampleCount(), offset, count);
    if (length > 0) std::memcpy(destination, samples_->data() + start, static_cast<std::size_t>(length) * sizeof(float));
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(platform::files::MappedFile mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_.size()) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, length] = clampedRange(sampleCount_, offset, count);
    if (length > 0) {
        // The byte offset is start times floatStride, so sample 3 begins at byte 12.
        std::memcpy(destination, mappedData_.bytes().data() + start * floatStride,
                    static_cast<std::size_t>(length * floatStride));
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

// Any value other than microphone maps to "system".
const char* name(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

}  // namespace dorive
