/*
 * Renders the metrics as a summary text and maps them to and from both nlohmann JSON flavours
 * through one pair of templates, so ordered and unordered JSON share a single layout.
 */
#include "Dorive/Shared/ASRPerformanceMetrics.hpp"

#include "Platform/Text/Format.hpp"

namespace dorive {

std::string ASRPerformanceMetrics::summary() const {
    // Times print with three decimals, the speed factor and memory with one; the GPU part is
    // appended separately because it may be absent.
    std::string text = platform::format(
        "Performance Metrics:\n- Preprocessor: %.3fs\n- Encoder: %.3fs\n- Decoder: %.3fs\n- Total: %.3fs\n"
        "- RTFx: %.1fx real-time\n- Peak Memory: %.1f MB\n- GPU Utilization: ",
        preprocessorTime, encoderTime, decoderTime, totalProcessingTime, static_cast<double>(rtfx),
        static_cast<double>(peakMemoryMB));
    // An absent value prints N/A, and 42.0 prints 42.0%.
    text += gpuUtilization ? platform::format("%.1f%%", static_cast<double>(*gpuUtilization)) : std::string("N/A");
    return text;
}

namespace {

template <typename Json>
void encode(Json& json, const ASRPerformanceMetrics& metrics) {
    // Assigning an empty object first discards whatever the target held before the keys are set.
    json = Json::object();
    json["preprocessorTime"] = metrics.preprocessorTime;
    json["encoderTime"] = metrics.encoderTime;
    json["decoderTime"] = metrics.decoderTime;
    json["totalProcessingTime"] = metrics.totalProcessingTime;
    json["rtfx"] = metrics.rtfx;
    json["peakMemoryMB"] = metrics.peakMemoryMB;
    if (metrics.gpuUtilization) json["gpuUtilization"] = *metrics.gpuUtilization;
}

// Only numbers are accepted (a string or boolean in a number's place is a type error).
template <typename T, typename Json>
T jsonNumber(const Json& json, const char* key) {
    // at throws nlohmann's out_of_range when the key is missing, so each required key must be
    // present.
    const Json& value = json.at(key);
    if (!value.is_number()) throw Json::type_error::create(302, std::string("\"") + key + "\" is not a number", &value);
    return value.template get<T>();
}

template <typename Json>
void decode(const Json& json, ASRPerformanceMetrics& metrics) {
    metrics.preprocessorTime = jsonNumber<double>(json, "preprocessorTime");
    metrics.encoderTime = jsonNumber<double>(json, "encoderTime");
    metrics.decoderTime = jsonNumber<double>(json, "decoderTime");
    metrics.totalProcessingTime = jsonNumber<double>(json, "totalProcessingTime");
    metrics.rtfx = jsonNumber<float>(json, "rtfx");
    metrics.peakMemoryMB = jsonNumber<float>(json, "peakMemoryMB");
    // A missing or null gpuUtilization becomes nullopt, but any other non-number there is still a
    // type error.
    const auto gpu = json.find("gpuUtilization");
    metrics.gpuUtilization = gpu == json.end() || gpu->is_null()
                                 ? std::nullopt
                                 : std::optional<float>(jsonNumber<float>(json, "gpuUtilization"));
}

}  // namespace

// Each overload forwards to the templates, so both flavours write and read the same keys.
void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics) { encode(json, metrics); }
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics) { decode(json, metrics); }
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) { encode(json, metrics); }
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) { decode(json, metrics); }

}  // namespace dorive
