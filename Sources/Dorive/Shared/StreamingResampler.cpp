/*
 * Keeps one streaming resampler at a time, built for the incoming format and the fixed mono
 * target, and reuses it while the format stays the same. A format change or a flush empties the
 * current resampler before it is replaced or dropped, so its buffered tail comes out in order
 * ahead of newer audio. Any converter error drops the resampler and is rethrown as the SDK's
 * conversionFailed.
 */
#include "Dorive/Shared/StreamingResampler.hpp"

#include "Dorive/Shared/AudioConverter.hpp"

namespace dorive {

std::vector<float> StreamingResampler::convert(std::span<const float> interleaved,
                                               platform::audio::AudioFormat format) {
    const platform::audio::AudioFormat target{targetSampleRate_, 1};
    std::vector<float> out;
    try {
        if (format == target) {
            // flush also drops the resampler, so a later piece in another format builds a new one.
            if (resampler_) out = flush();  // the end of the earlier, resampled stretch comes first
            out.insert(out.end(), interleaved.begin(), interleaved.end());
            return out;
        }
        if (!resampler_ || !(resampler_->inputFormat() == format)) {
            // The old tail comes out before the new resampler's first output.
            if (resampler_) out = resampler_->flush();
            resampler_ = platform::audio::AudioConverter::make(format, target,
                                                               platform::audio::AudioConverter::Quality::veryHigh);
            if (!resampler_) throw AudioConverterError::failedToCreateConverter();
        }
        std::vector<float> converted = resampler_->convert(interleaved);
        out.insert(out.end(), converted.begin(), converted.end());
    } catch (const platform::audio::AudioConverterError& error) {
        // Dropping it makes the next convert start a fresh resampler rather than reuse one in an
        // unknown state.
        resampler_.reset();
        throw AudioConverterError::conversionFailed(error.localizedDescription());
    }
    return out;
}

std::vector<float> StreamingResampler::flush() {
    if (!resampler_) return {};
    try {
        auto rest = resampler_->flush();
        resampler_.reset();
        return rest;
    } catch (const platform::audio::AudioConverterError& error) {
        resampler_.reset();
        throw AudioConverterError::conversionFailed(error.localizedDescription());
    }
}

}  // namespace dorive
