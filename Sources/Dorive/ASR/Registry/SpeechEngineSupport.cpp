/*
 * Helpers that the engine families' registrations share. They adapt progress callbacks, check that
 * model files exist, turn token start times into timed tokens and copy samples into a 16 kHz mono
 * buffer.
 */
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <new>

namespace dorive::speechengines {

namespace fs = std::filesystem;

ProgressHandler forwarding(const SpeechEngineFamily::Progress& progress) {
    // An empty callback stays empty, so the downloader gets no handler rather than a wrapper whose
    // call would throw std::bad_function_call.
    if (!progress) return {};
    return [progress](const DownloadProgress& report) { progress(report.fractionCompleted); };
}

bool allExist(const fs::path& folder, const std::vector<std::string_view>& names) {
    // ModelBundleLoader takes owned strings, so the views are copied into a temporary vector.
    return ModelBundleLoader::filesExist(folder, std::vector<std::string>(names.begin(), names.end()));
}

std::vector<TokenTiming> tokenTimingsFromStartTimes(std::span<const std::string> tokens,
                                                    std::span<const std::int64_t> startTimesMs) {
    const std::size_t n = std::min(tokens.size(), startTimesMs.size());
    std::vector<TokenTiming> timings;
    timings.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double start = static_cast<double>(startTimesMs[i]) / 1000.0;
        // Start times 0, 120 and 300 ms give spans of 0–0.12 s, 0.12–0.3 s and 0.3–0.3 s; the last
        // token has no successor, so it gets zero length.
        const double end = i + 1 < n ? static_cast<double>(startTimesMs[i + 1]) / 1000.0 : start;
        // The token id is left at 0 and the confidence set to 1, since start times carry neither.
        timings.push_back({tokens[i], 0, start, end, 1.0f});
    }
    return timings;
}

platform::audio::PCMBuffer audioBuffer(std::span<const float> samples, std::size_t frames) {
    // The count is the larger of the two, so samples are never cut; a count beyond the uint32
    // range fails the conversion and throws.
    const auto count = platform::convertExactly<std::uint32_t>(std::max(frames, samples.size()));
    if (!count) throw ASRError::invalidAudioData();
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), *count);
    if (!buffer) throw std::bad_alloc();
    // The storage starts zeroed, so the padding needs no writing.
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    buffer->setFrameLength(*count);
    return std::move(*buffer);
}

}  // namespace dorive::speechengines
