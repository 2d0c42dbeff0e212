// The audio processor's padded windows, energy and voice figures, permission and waveform image.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace dozoduz {

std::shared_ptr<platform::ml::MLMultiArray> AudioProcessor::padOrTrimAudio(const std::vector<float>& fromArray, std::int64_t startAt,
                                                                           std::int64_t toLength, bool) const {
    const auto count = static_cast<std::int64_t>(fromArray.size());
    // An empty array always fails here, because any start of 0 or more is at or past its end.
    if (startAt < 0 || startAt >= count) {
        Logging::error("startIndex is outside the buffer size");
        return nullptr;
    }
    // Returns nothing for this case without logging.
    if (toLength < 1) return nullptr;
    std::shared_ptr<platform::ml::MLMultiArray> window;
    try {
        // A failed allocation of the requested length is caught below and returns nothing.
        window = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{toLength},
                                                              platform::ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return nullptr;  // a length the memory cannot hold
    }
    // The array starts zero-filled: the padding is already there.
    const std::int64_t end = toLength > count - startAt ? count : startAt + toLength;
    // Example: with 10 samples, startAt 4 and toLength 8, end is 10, so 6 floats are copied and
    // the last 2 stay zero. With toLength 3, end is 7 and 3 floats are copied.
    std::memcpy(window->data<float>(), fromArray.data() + startAt, std::size_t(end - startAt) * sizeof(float));
    return window;
}

std::shared_ptr<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& fromArray, std::int64_t startAt,
                                                                    std::int64_t toLength) {
    auto window = padOrTrimAudio(fromArray, startAt, toLength);
    if (!window) return nullptr;
    // The window wrapped as a pipeline stage output; nothing when padOrTrimAudio gives nothing.
    return std::make_shared<MultiArrayOutput>(std::move(window));
}

EnergyFigures AudioProcessor::calculateEnergy(std::span<const float> audio) {
    return EnergyFigures{platform::numerics::rootMeanSquare(audio), platform::numerics::maxMagnitude(audio),
                         platform::numerics::minMagnitude(audio)};
}

float AudioProcessor::calculateAverageEnergy(std::span<const float> audio) { return platform::numerics::rootMeanSquare(audio); }

float AudioProcessor::calculateRelativeEnergy(std::span<const float> audio, std::optional<float> relativeTo) {
    const float signalLevel = platform::numerics::amplitudeToDecibels(calculateAverageEnergy(audio));
    const float referenceLevel =
        relativeTo ? platform::numerics::amplitudeToDecibels(std::max(*relativeTo, 0.00000001f)) : -60.0f;
    // Example: with no reference the reference level is -60 dB, so a signal at -30 dB gives (−30 +
    // 60) / 60 = 0.5; signals at or above 0 dB come out as 1 or are clamped to 1.
    const float relative = (signalLevel - referenceLevel) / (0.0f - referenceLevel);
    // Checked before clamping because std::clamp returns a NaN unchanged.
    if (std::isnan(relative)) return 0;
    return std::clamp(relative, 0.0f, 1.0f);
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> audio, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    const auto count = static_cast<std::int64_t>(audio.size());
    // The start of the last chunk; it is empty on overflow. Example: 5 chunks of 1600 start their
    // last chunk at 6400, which must not pass the sample count.
    const auto lastStart = platform::multiplyExactly<std::int64_t>(std::max<std::int64_t>(chunkCount - 1, 0), frameLengthSamples);
    if (chunkCount < 0 || frameLengthSamples < 0 || !lastStart || (chunkCount > 0 && *lastStart > count))
        throw WhisperError::audioProcessingFailed("Voice activity chunks must lie within the samples");
    // Each chunk reaches past its start by its length plus the overlap.
    const std::int64_t reach = std::max<std::int64_t>(frameLengthSamples + frameOverlapSamples, 0);
    // The reach, capped at the sample count, is the frame size; chunks step frameLengthSamples
    // apart, as the check on the last chunk's start assumes.
    const auto energies = platform::numerics::frameEnergies(audio, static_cast<std::size_t>(std::min(reach, count)),
                                                            static_cast<std::size_t>(frameLengthSamples),
                                                            static_cast<std::size_t>(chunkCount),
                                                            platform::numerics::EnergyMeasure::rootMeanSquare);
    std::vector<bool> voiced;
    voiced.reserve(energies.size());
    // An energy exactly at the threshold counts as unvoiced.
    for (const float energy : energies) voiced.push_back(energy > energyThreshold);
    return voiced;
}

bool AudioProcessor::isVoiceDetected(const std::vector<float>& in, float nextBufferInSeconds, float silenceThreshold) {
    const float steps = nextBufferInSeconds / 0.1f;
    std::size_t n = 0;
    // Fewer than one step, a negative value or NaN leaves n at 0, and the result is false.
    if (steps >= float(in.size())) {
        n = in.size();
    } else if (steps >= 1) {
        n = static_cast<std::size_t>(steps);
    }
    const std::size_t taken = n;
    // Up to 10 entries are all checked; beyond that the newest ones are skipped. Example: of the
    // last 15, the oldest 10 are checked; of the last 30, the oldest 20 are checked.
    const std::size_t kept = std::min(taken, std::max<std::size_t>(taken > 10 ? taken - 10 : 0, 10));
    const auto first = in.end() - static_cast<std::ptrdiff_t>(taken);
    return std::any_of(first, first + static_cast<std::ptrdiff_t>(kept), [&](float energy) { return energy > silenceThreshold; });
}

bool AudioProcessor::requestRecordPermission() { return platform::audio::requestCaptureAccess(); }

std::vector<SampleRange> AudioProcessor::calculateNonSilentChunks(std::span<const float> in) {
    // A 16 kHz detector with 1,600-sample frames, no overlap and a 0.02 threshold.
    return EnergyVAD(16000, 1600, 0, 0.02f).calculateActiveChunks(in);
}

std::optional<platform::graphics::PixelBuffer> AudioProcessing::createWaveformImage(const std::vector<float>& fromAudio,
                                                                                  ImageSize withSize) const {
    // Fractional sizes are cut to whole pixels before they are checked.
    const double width = std::trunc(withSize.width);
    const double height = std::trunc(withSize.height);
    constexpr double limit = 9007199254740992.0;  // whole numbers beyond 2^53 are not exact
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > limit || height > limit)
        return std::nullopt;
    platform::graphics::PixelBuffer::Layout layout;
    layout.width = static_cast<std::int64_t>(width);
    layout.height = static_cast<std::int64_t>(height);
    // Four bytes per pixel; a width whose row size overflows gives nothing. Example: a width of
    // 100 gives 400 bytes per row.
    const auto bytesPerRow = platform::multiplyExactly<std::int64_t>(layout.width, 4);
    if (!bytesPerRow) return std::nullopt;
    layout.bytesPerRow = *bytesPerRow;
    // The floats' raw bytes are handed over as they are, 4 bytes per float, with no scaling or
    // drawing.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fromAudio.data());
    return platform::graphics::PixelBuffer::make(std::span<const std::uint8_t>(bytes, fromAudio.size() * sizeof(float)), layout);
}

}  // namespace dozoduz
