#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace dorive {

// Optional timings and memory of one recognition, with a fixed human-readable summary.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;  // seconds
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;  // multiple of real time
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;  // percent

    // "Performance Metrics:\n- Preprocessor: 0.012s\n..." ending with the GPU line, no final line feed.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

// Keys are the field names in order; gpuUtilization only when present. Decoding needs the first six keys
// (nlohmann::json errors otherwise) and accepts a missing or null gpuUtilization.
void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics);
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace dorive
