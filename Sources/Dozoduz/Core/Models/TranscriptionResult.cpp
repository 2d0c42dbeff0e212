/*
 * Converts transcription results, their segments and word timings to and from JSON, renders a
 * run's timing figures as a column-aligned text report, and hashes words and segments.
 * TranscriptionResult and the plain TranscriptionResultStruct share one writer and one reader for
 * text, segments, language and timings, and differ only in seekTime. The class always writes that
 * key, as null when it is absent, and requires it on reading. The struct writes it only when set
 * and accepts it missing. A segment's hash folds in the hash of each of its words, and floats hash
 * so that +0 and -0 collide.
 */
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"

#include "DadodizUroz/Logging.hpp"
#include "Platform/System/HashCombine.hpp"
#include "Platform/Text/Format.hpp"

#include <charconv>

namespace dozoduz {

namespace {

// Pads on the right only. A longer label comes back unchanged, not cut, so the column then shifts.
// For example, "Mels:" at width 21 gains 16 spaces.
std::string padded(std::string label, std::size_t width) {
    if (label.size() < width) label.append(width - label.size(), ' ');
    return label;
}

// Absence becomes JSON null rather than a missing key, so the result's encoding always carries
// "seekTime".
Json optionalNumber(const std::optional<float>& value) { return value ? coding::number(*value) : Json(nullptr); }

// A missing key gives nullopt. Otherwise the value must convert to a float, and the key is named
// in any error.
std::optional<float> readOptionalFloat(const Json& json, const char* key) {
    const Json* value = coding::optional(json, key);
    if (!value) return std::nullopt;
    return coding::toFloat(*value, key);
}

// Starts from a fresh object, so any earlier content of json is dropped. seekTime is left to each
// caller because the class and the struct encode it differently.
void writeResultFields(Json& json, const std::string& text, const std::vector<TranscriptionSegment>& segments,
                       const std::string& language, const TranscriptionTimings& timings) {
    json = Json::object();
    json["text"] = text;
    json["segments"] = Json::array();
    for (const TranscriptionSegment& segment : segments) {
        Json item;
        to_json(item, segment);
        json["segments"].push_back(std::move(item));
    }
    json["language"] = language;
    to_json(json["timings"], timings);
}

// All four keys are required, and segments must be an array. Segments are cleared before reading
// so a reused struct keeps none of its old ones. A failure part way through leaves into partly
// overwritten.
void readResultFields(const Json& json, TranscriptionResultStruct& into) {
    into.text = coding::toString(coding::required(json, "text"), "text");
    const Json& segments = coding::required(json, "segments");
    if (!segments.is_array()) throw CodingError(CodingError::Kind::typeMismatch, "Expected to decode an array for key \"segments\"");
    into.segments.clear();
    for (const Json& item : segments) {
        TranscriptionSegment segment;
        from_json(item, segment);
        into.segments.push_back(std::move(segment));
    }
    into.language = coding::toString(coding::required(json, "language"), "language");
    from_json(coding::required(json, "timings"), into.timings);
}

// Floats hash by value, with both zeros alike (they compare equal).
void combine(std::size_t& seed, std::size_t value) { seed = platform::hashCombined(seed, value); }
// Folding -0 into +0 keeps equal values hashing alike, since -0 == 0 holds for floats.
std::size_t hashFloat(float value) { return std::hash<float>{}(value == 0 ? 0.0f : value); }

}  // namespace

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                                         TranscriptionTimings timings, std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(timings),
      seekTime_(seekTime) {}

// Concatenates words in segment order. Segments with no word list add nothing, so the result is
// empty when no segment has word timings.
std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const TranscriptionSegment& segment : segments()) {
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

// Takes one copy of the segments, so indices and texts all come from the same list.
void TranscriptionResult::logSegments() const {
    const std::vector<TranscriptionSegment> all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        dadodizuroz::Logging::debug(platform::format("[Segment %d] [%.2f --> %.2f] ", static_cast<std::int64_t>(i),
                                                     all[i].start, all[i].end) +
                                    all[i].text);
    }
}

// Each stage line shows a time and run count with a share of a reference taken from
// formatTimeWithPercentage. The reference is 1000 times the larger of fullPipeline and
// decodingLoop. For example, fullPipeline 2.0 and decodingLoop 1.5 give a reference of 2000.
std::string TranscriptionResult::timingsReport() const {
    using dadodizuroz::Logging;
    const TranscriptionTimings t = timings();
    // NaN in either figure selects decodingLoop, as a comparison with NaN fails.
    const double reference = 1000 * (t.fullPipeline >= t.decodingLoop ? t.fullPipeline : t.decodingLoop);
    struct Stage {
        const char* label;
        double time;
        double runs;
    };
    // The Windowing row subtracts decodingWordTimestamps so it shows only the windowing time not
    // already listed in the Word Timestamps row above it. Load and init rows count a single run.
    const Stage stages[] = {
        {"Audio Load:", t.audioLoading, 1},
        {"Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns},
        {"Mels:", t.logmels, t.totalLogmelRuns},
        {"Encoding:", t.encoding, t.totalEncodingRuns},
        {"Matrices Init:", t.decodingInit, 1},
        {"Decoding:", t.decodingPredictions, t.totalDecodingLoops},
        {"Non-inference:", t.decodingNonPrediction, t.totalDecodingLoops},
        {"- Logit Filtering:", t.decodingFiltering, t.totalDecodingLoops},
        {"- Sampling:", t.decodingSampling, t.totalDecodingLoops},
        {"- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns},
        {"- Word Timestamps:", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns},
        {"- Windowing:", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows},
        {"Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks},
        {"Decoding Full Loop:", t.decodingLoop, t.totalDecodingLoops},
    };
    // Labels are padded to 21 columns here and to 31 in the summary below.
    std::vector<std::string> lines{"---- Transcription Timings ----"};
    for (const Stage& stage : stages)
        lines.push_back(padded(stage.label, 21) + Logging::formatTimeWithPercentage(stage.time, stage.runs, reference));
    lines.push_back("-------------------------------");

    // Counts every token of every segment, whatever kind of token it is.
    std::int64_t totalTokens = 0;
    for (const TranscriptionSegment& segment : segments()) totalTokens += static_cast<std::int64_t>(segment.tokens.size());
    // Computed once so that Real Time Factor and Speed Factor, its reciprocal, agree. For example,
    // 0.25 prints as 0.250 and 4.000.
    const double realTimeFactor = t.realTimeFactor();
    auto summary = [&](const char* label, std::string value) { lines.push_back(padded(label, 31) + value); };
    summary("Model Load Time:", platform::format("%.2f seconds", t.modelLoading));
    summary("- Prewarm:", platform::format("%.2f seconds", t.prewarmLoadTime));
    summary("- Encoder:", platform::format("%.2f seconds", t.encoderLoadTime));
    summary("- Decoder:", platform::format("%.2f seconds", t.decoderLoadTime));
    summary("- Tokenizer:", platform::format("%.2f seconds", t.tokenizerLoadTime));
    summary("Inference Duration (Global):", platform::format("%.2f seconds", t.fullPipeline));
    // Averages over totalAudioProcessingRuns, the same figure printed as Audio Windows on the next
    // line.
    summary("- Decoding Loop (Avg/window):", platform::format("%.2f seconds", t.decodingLoop / t.totalAudioProcessingRuns));
    summary("- Audio Windows:", platform::format("%.2f", t.totalAudioProcessingRuns));
    // The difference of two timestamps held in the timings, not a duration stored directly.
    summary("Time to first token:", platform::format("%.2f seconds", t.firstTokenTime - t.pipelineStart));
    summary("Total Tokens:", std::to_string(totalTokens));
    summary("Tokens per Second:", platform::format("%.2f tok/s", t.tokensPerSecond()));
    summary("Real Time Factor:", platform::format("%.3f", realTimeFactor));
    summary("Speed Factor:", platform::format("%.3f", 1 / realTimeFactor));
    summary("Fallbacks:", platform::format("%@", t.totalDecodingFallbacks));

    // Joins the lines with newlines between them and none after the last.
    std::string report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) report += '\n';
        report += lines[i];
    }
    return report;
}

void TranscriptionResult::logTimings() const { dadodizuroz::Logging::info(timingsReport()); }

// Builds a separate object and assigns it at the end, replacing whatever json held. Floats go
// through coding::number.
void to_json(Json& json, const WordTiming& word) {
    Json built = Json::object();
    built["word"] = word.word;
    built["tokens"] = word.tokens;
    built["start"] = coding::number(word.start);
    built["end"] = coding::number(word.end);
    built["probability"] = coding::number(word.probability);
    json = std::move(built);
}

// All five keys are required. Fields are assigned one at a time, so a failure leaves the earlier
// fields of word already replaced.
void from_json(const Json& json, WordTiming& word) {
    using namespace coding;
    word.word = toString(required(json, "word"), "word");
    word.tokens = toInts(required(json, "tokens"), "tokens");
    word.start = toFloat(required(json, "start"), "start");
    word.end = toFloat(required(json, "end"), "end");
    word.probability = toFloat(required(json, "probability"), "probability");
}

// Each token-to-log-probability map becomes a JSON object keyed by the token's decimal text, since
// JSON keys are strings. The words key is written only when a list exists, so an empty list and no
// list stay distinct.
void to_json(Json& json, const TranscriptionSegment& segment) {
    Json built = Json::object();
    built["id"] = segment.id;
    built["seek"] = segment.seek;
    built["start"] = coding::number(segment.start);
    built["end"] = coding::number(segment.end);
    built["text"] = segment.text;
    built["tokens"] = segment.tokens;
    Json logProbs = Json::array();
    for (const auto& entry : segment.tokenLogProbs) {
        Json map = Json::object();
        for (const auto& [token, logProb] : entry) map[std::to_string(token)] = coding::number(logProb);
        logProbs.push_back(std::move(map));
    }
    built["tokenLogProbs"] = std::move(logProbs);
    built["temperature"] = coding::number(segment.temperature);
    built["avgLogprob"] = coding::number(segment.avgLogprob);
    built["compressionRatio"] = coding::number(segment.compressionRatio);
    built["noSpeechProb"] = coding::number(segment.noSpeechProb);
    if (segment.words) {
        Json words = Json::array();
        for (const WordTiming& word : *segment.words) {
            Json item;
            to_json(item, word);
            words.push_back(std::move(item));
        }
        built["words"] = std::move(words);
    }
    json = std::move(built);
}

// Expects every key that to_json writes. Only words may be missing.
void from_json(const Json& json, TranscriptionSegment& segment) {
    using namespace coding;
    segment.id = toInt(required(json, "id"), "id");
    segment.seek = toInt(required(json, "seek"), "seek");
    segment.start = toFloat(required(json, "start"), "start");
    segment.end = toFloat(required(json, "end"), "end");
    segment.text = toString(required(json, "text"), "text");
    segment.tokens = toInts(required(json, "tokens"), "tokens");
    const Json& logProbs = required(json, "tokenLogProbs");
    if (!logProbs.is_array()) throw CodingError(CodingError::Kind::typeMismatch, "Expected to decode an array for key \"tokenLogProbs\"");
    segment.tokenLogProbs.clear();
    for (const Json& entry : logProbs) {
        std::map<std::int64_t, float> map;
        // Each key must be an integer in full. "50257" parses, while "12a", "", " 5", "+5" and
        // out-of-range values throw. Keys such as "7" and "07" name the same token, and only one
        // of their values survives in the map.
        for (const auto& [key, value] : object(entry, "tokenLogProbs").items()) {
            std::int64_t token = 0;
            const auto parsed = std::from_chars(key.data(), key.data() + key.size(), token);
            if (parsed.ec != std::errc() || parsed.ptr != key.data() + key.size())
                throw CodingError(CodingError::Kind::typeMismatch, "Expected an Int key in \"tokenLogProbs\" but found \"" + key + "\"");
            map[token] = toFloat(value, "tokenLogProbs");
        }
        segment.tokenLogProbs.push_back(std::move(map));
    }
    segment.temperature = toFloat(required(json, "temperature"), "temperature");
    segment.avgLogprob = toFloat(required(json, "avgLogprob"), "avgLogprob");
    segment.compressionRatio = toFloat(required(json, "compressionRatio"), "compressionRatio");
    segment.noSpeechProb = toFloat(required(json, "noSpeechProb"), "noSpeechProb");
    // Cleared first, so a missing key leaves no list from the segment's earlier contents.
    segment.words.reset();
    if (const Json* words = optional(json, "words")) {
        if (!words->is_array()) throw CodingError(CodingError::Kind::typeMismatch, "Expected to decode an array for key \"words\"");
        std::vector<WordTiming> list;
        for (const Json& item : *words) {
            WordTiming word;
            from_json(item, word);
            list.push_back(std::move(word));
        }
        segment.words = std::move(list);
    }
}

// seekTime is always emitted, as a number or null, to match what transcriptionResultFromJson
// requires.
void to_json(Json& json, const TranscriptionResult& result) {
    Json built;
    // Field by field, each read under its own lock.
    writeResultFields(built, result.text(), result.segments(), result.language(), result.timings());
    built["seekTime"] = optionalNumber(result.seekTime());
    json = std::move(built);
}

// The shared fields are read first, so their errors are reported before a missing seekTime. The
// key must be present even when its value is null, unlike the struct's reader.
std::shared_ptr<TranscriptionResult> transcriptionResultFromJson(const Json& json) {
    TranscriptionResultStruct fields;
    readResultFields(json, fields);
    if (!coding::object(json, "result").contains("seekTime"))
        throw CodingError(CodingError::Kind::keyNotFound, "No value associated with key \"seekTime\"");
    fields.seekTime = readOptionalFloat(json, "seekTime");
    return std::make_shared<TranscriptionResult>(std::move(fields.text), std::move(fields.segments), std::move(fields.language),
                                                 fields.timings, fields.seekTime);
}

// Omits seekTime entirely when unset, unlike the class's encoding.
void to_json(Json& json, const TranscriptionResultStruct& result) {
    Json built;
    writeResultFields(built, result.text, result.segments, result.language, result.timings);
    if (result.seekTime) built["seekTime"] = coding::number(*result.seekTime);
    json = std::move(built);
}

// Reads into a temporary, so result is left untouched when any key fails.
void from_json(const Json& json, TranscriptionResultStruct& result) {
    TranscriptionResultStruct read;
    readResultFields(json, read);
    read.seekTime = readOptionalFloat(json, "seekTime");
    result = std::move(read);
}

}  // namespace dozoduz

// Starts from the word's text, then folds in the tokens in order and the three floats. Reordering
// tokens changes the hash.
std::size_t std::hash<dozoduz::WordTiming>::operator()(const dozoduz::WordTiming& word) const noexcept {
    std::size_t seed = std::hash<std::string>{}(word.word);
    for (std::int64_t token : word.tokens) dozoduz::combine(seed, std::hash<std::int64_t>{}(token));
    dozoduz::combine(seed, dozoduz::hashFloat(word.start));
    dozoduz::combine(seed, dozoduz::hashFloat(word.end));
    dozoduz::combine(seed, dozoduz::hashFloat(word.probability));
    return seed;
}

// Fields are folded in a fixed order, with the segment's id as the seed.
std::size_t std::hash<dozoduz::TranscriptionSegment>::operator()(const dozoduz::TranscriptionSegment& s) const noexcept {
    using dozoduz::combine;
    using dozoduz::hashFloat;
    std::size_t seed = std::hash<std::int64_t>{}(s.id);
    combine(seed, std::hash<std::int64_t>{}(s.seek));
    combine(seed, hashFloat(s.start));
    combine(seed, hashFloat(s.end));
    combine(seed, std::hash<std::string>{}(s.text));
    for (std::int64_t token : s.tokens) combine(seed, std::hash<std::int64_t>{}(token));
    // std::map iterates in key order, so equal maps hash alike however they were filled.
    for (const auto& entry : s.tokenLogProbs) {
        for (const auto& [token, logProb] : entry) {
            combine(seed, std::hash<std::int64_t>{}(token));
            combine(seed, hashFloat(logProb));
        }
    }
    combine(seed, hashFloat(s.temperature));
    combine(seed, hashFloat(s.avgLogprob));
    combine(seed, hashFloat(s.compressionRatio));
    combine(seed, hashFloat(s.noSpeechProb));
    combine(seed, s.words.has_value());  // presence before the list
    // Without the presence flag above, a missing list and an empty list would hash the same.
    if (s.words) {
        for (const auto& word : *s.words) combine(seed, std::hash<dozoduz::WordTiming>{}(word));
    }
    return seed;
}
