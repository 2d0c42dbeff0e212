#pragma once

#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace dozoduz {

// The stopwatch sheet of one transcription: seconds per stage, run counts (whole numbers held as doubles),
// the input's length, and two readings of the absolute clock whose difference is the time to first token.
struct TranscriptionTimings {
    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // Plain divisions: a zero divisor gives an infinity or NaN.
    double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
    double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
    double speedFactor() const { return inputAudioSeconds / fullPipeline; }

    // The thirty-three fields by JSON key, in field order.
    struct Field {
        const char* key;
        double TranscriptionTimings::*member;
    };
    static const std::array<Field, 33>& fields();

    bool operator==(const TranscriptionTimings&) const = default;
};

// The constructor's argument list: the thirty fields after inputAudioSeconds, every one 0 unless given; the
// argument `decodingTimestampAlignment` fills decodingWordTimestamps. The two clock readings and the input
// length always start at their fresh values.
struct TranscriptionTimingsInit {
    double modelLoading = 0, prewarmLoadTime = 0, encoderLoadTime = 0, decoderLoadTime = 0,
           encoderSpecializationTime = 0, decoderSpecializationTime = 0, tokenizerLoadTime = 0, audioLoading = 0,
           audioProcessing = 0, logmels = 0, encoding = 0, decodingInit = 0, decodingLoop = 0,
           decodingPredictions = 0, decodingFiltering = 0, decodingSampling = 0, decodingFallback = 0,
           decodingWindowing = 0, decodingKvCaching = 0, decodingTimestampAlignment = 0, decodingNonPrediction = 0,
           totalAudioProcessingRuns = 0, totalLogmelRuns = 0, totalEncodingRuns = 0, totalDecodingLoops = 0,
           totalKVUpdateRuns = 0, totalTimestampAlignmentRuns = 0, totalDecodingFallbacks = 0,
           totalDecodingWindows = 0, fullPipeline = 0;
};
TranscriptionTimings makeTranscriptionTimings(const TranscriptionTimingsInit& init = {});

// Every key is written, in field order; reading requires all thirty-three, each a number.
void to_json(Json& json, const TranscriptionTimings& timings);
void from_json(const Json& json, TranscriptionTimings& timings);

// The coarse phases a transcription reports.
enum class TranscriptionState : std::uint8_t { convertingAudio, transcribing, finished };
// "Converting Audio", "Transcribing", "Finished".
std::string description(TranscriptionState state);

}  // namespace dozoduz

template <>
struct std::hash<dozoduz::TranscriptionState> {
    std::size_t operator()(dozoduz::TranscriptionState state) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(state));
    }
};
