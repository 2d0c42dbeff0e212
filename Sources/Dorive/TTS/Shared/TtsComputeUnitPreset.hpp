#pragma once

#include "Platform/ML/MLModelConfiguration.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// A named compute placement for the synthesis engines' model stages.
enum class TtsComputeUnitPreset {
    defaultPreset,  // raw value "default"
    allAne,
    cpuAndGpu,
    cpuOnly,
    aneTailGpu,
};

namespace TtsComputeUnitPresets {
const std::vector<TtsComputeUnitPreset>& allCases();
}  // namespace TtsComputeUnitPresets

// The case name: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string rawValue(TtsComputeUnitPreset preset);
// Exact, case-sensitive match against the raw values.
std::optional<TtsComputeUnitPreset> computeUnitPresetFromRawValue(std::string_view raw);
// The command-line spelling: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string cliValue(TtsComputeUnitPreset preset);
// Lower-cases the text (nothing is trimmed) and accepts every spelling of a preset ("ane", "gpu", "m5", ...).
std::optional<TtsComputeUnitPreset> computeUnitPresetFromCliValue(std::string_view text);
// How log lines name compute units: "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" otherwise.
std::string computeUnitsLogName(platform::ml::MLComputeUnits units);
// The one placement for every stage, or none for presets that name no single placement.
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace dorive
