/*
 * Names the thirty-three timing fields once, in a table of JSON key and member pointer, and drives
 * both JSON directions from that table, so writing and reading walk the same keys in the same
 * order. It also builds timings from an argument list and names the transcription states. Adding a
 * field means changing the struct, this table and the array size together.
 */
#include "Dozoduz/Core/Models/TranscriptionTimings.hpp"

namespace dozoduz {

// The stringized member name is the JSON key, so renaming a member renames its key.
#define DOZODUZ_TIMING_FIELD(name) TranscriptionTimings::Field{#name, &TranscriptionTimings::name}

const std::array<TranscriptionTimings::Field, 33>& TranscriptionTimings::fields() {
    // Built once on the first call and shared after that. The entries must number exactly 33:
    // fewer still compile, leaving trailing entries with null keys and null member pointers that
    // the JSON loops would follow.
    static const std::array<Field, 33> table{
        DOZODUZ_TIMING_FIELD(pipelineStart),
        DOZODUZ_TIMING_FIELD(firstTokenTime),
        DOZODUZ_TIMING_FIELD(inputAudioSeconds),
        DOZODUZ_TIMING_FIELD(modelLoading),
        DOZODUZ_TIMING_FIELD(prewarmLoadTime),
        DOZODUZ_TIMING_FIELD(encoderLoadTime),
        DOZODUZ_TIMING_FIELD(decoderLoadTime),
        DOZODUZ_TIMING_FIELD(encoderSpecializationTime),
        DOZODUZ_TIMING_FIELD(decoderSpecializationTime),
        DOZODUZ_TIMING_FIELD(tokenizerLoadTime),
        DOZODUZ_TIMING_FIELD(audioLoading),
        DOZODUZ_TIMING_FIELD(audioProcessing),
        DOZODUZ_TIMING_FIELD(logmels),
        DOZODUZ_TIMING_FIELD(encoding),
        DOZODUZ_TIMING_FIELD(decodingInit),
        DOZODUZ_TIMING_FIELD(decodingLoop),
        DOZODUZ_TIMING_FIELD(decodingPredictions),
        DOZODUZ_TIMING_FIELD(decodingFiltering),
        DOZODUZ_TIMING_FIELD(decodingSampling),
        DOZODUZ_TIMING_FIELD(decodingFallback),
        DOZODUZ_TIMING_FIELD(decodingWindowing),
        DOZODUZ_TIMING_FIELD(decodingKvCaching),
        DOZODUZ_TIMING_FIELD(decodingWordTimestamps),
        DOZODUZ_TIMING_FIELD(decodingNonPrediction),
        DOZODUZ_TIMING_FIELD(totalAudioProcessingRuns),
        DOZODUZ_TIMING_FIELD(totalLogmelRuns),
        DOZODUZ_TIMING_FIELD(totalEncodingRuns),
        DOZODUZ_TIMING_FIELD(totalDecodingLoops),
        DOZODUZ_TIMING_FIELD(totalKVUpdateRuns),
        DOZODUZ_TIMING_FIELD(totalTimestampAlignmentRuns),
        DOZODUZ_TIMING_FIELD(totalDecodingFallbacks),
        DOZODUZ_TIMING_FIELD(totalDecodingWindows),
        DOZODUZ_TIMING_FIELD(fullPipeline),
    };
    return table;
}

#undef DOZODUZ_TIMING_FIELD

TranscriptionTimings makeTranscriptionTimings(const TranscriptionTimingsInit& init) {
    // Starts from the defaults, so the fields not assigned below keep their fresh values.
    TranscriptionTimings t;
    t.modelLoading = init.modelLoading;
    t.prewarmLoadTime = init.prewarmLoadTime;
    t.encoderLoadTime = init.encoderLoadTime;
    t.decoderLoadTime = init.decoderLoadTime;
    t.encoderSpecializationTime = init.encoderSpecializationTime;
    t.decoderSpecializationTime = init.decoderSpecializationTime;
    t.tokenizerLoadTime = init.tokenizerLoadTime;
    t.audioLoading = init.audioLoading;
    t.audioProcessing = init.audioProcessing;
    t.logmels = init.logmels;
    t.encoding = init.encoding;
    t.decodingInit = init.decodingInit;
    t.decodingLoop = init.decodingLoop;
    t.decodingPredictions = init.decodingPredictions;
    t.decodingFiltering = init.decodingFiltering;
    t.decodingSampling = init.decodingSampling;
    t.decodingFallback = init.decodingFallback;
    t.decodingWindowing = init.decodingWindowing;
    t.decodingKvCaching = init.decodingKvCaching;
    t.decodingWordTimestamps = init.decodingTimestampAlignment;
    t.decodingNonPrediction = init.decodingNonPrediction;
    t.totalAudioProcessingRuns = init.totalAudioProcessingRuns;
    t.totalLogmelRuns = init.totalLogmelRuns;
    t.totalEncodingRuns = init.totalEncodingRuns;
    t.totalDecodingLoops = init.totalDecodingLoops;
    t.totalKVUpdateRuns = init.totalKVUpdateRuns;
    t.totalTimestampAlignmentRuns = init.totalTimestampAlignmentRuns;
    t.totalDecodingFallbacks = init.totalDecodingFallbacks;
    t.totalDecodingWindows = init.totalDecodingWindows;
    t.fullPipeline = init.fullPipeline;
    return t;
}

void to_json(Json& json, const TranscriptionTimings& timings) {
    // A fresh object replaces whatever `json` held, rather than merging into it.
    Json built = Json::object();
    for (const auto& field : TranscriptionTimings::fields()) built[field.key] = coding::number(timings.*field.member);
    json = std::move(built);
}

void from_json(const Json& json, TranscriptionTimings& timings) {
    // The values are filled in a local and assigned only at the end, so a read that throws leaves
    // the caller's `timings` unchanged and never half-filled.
    TranscriptionTimings read;
    for (const auto& field : TranscriptionTimings::fields())
        read.*field.member = coding::toDouble(coding::required(json, field.key), field.key);
    timings = read;
}

std::string description(TranscriptionState state) {
    switch (state) {
        case TranscriptionState::convertingAudio: return "Converting Audio";
        case TranscriptionState::transcribing: return "Transcribing";
        case TranscriptionState::finished: return "Finished";
    }
    // Reached only for a value outside the three enumerators, such as one cast from a stray byte;
    // that value reads as finished.
    return "Finished";
}

}  // namespace dozoduz
