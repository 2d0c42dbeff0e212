/*
 * Keeps one table of presets, giving each a raw value, command-line spellings and, for some, a
 * single MLComputeUnits value. Every conversion in either direction scans that table. Raw values
 * match exactly and with case. Command-line input is lowercased and may use any spelling of a row,
 * while cliValue returns the row's first spelling. allCases is a separate list in the same order
 * as the table, and computeUnitsLogName maps units to fixed names without using the table.
 */
#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

using platform::ml::MLComputeUnits;

namespace {

struct Row {
    TtsComputeUnitPreset preset;
    const char* raw;
    std::vector<std::string> spellings;  // the first is the command-line value
    // Empty for defaultPreset and aneTailGpu, so uniformUnits returns nothing for them.
    std::optional<MLComputeUnits> uniform;
};

const std::vector<Row>& presetRows() {
    static const std::vector<Row> table = {
        {TtsComputeUnitPreset::defaultPreset, "default", {"default"}, std::nullopt},
        {TtsComputeUnitPreset::allAne, "allAne", {"all-ane", "ane", "neural-engine"}, MLComputeUnits::cpuAndNeuralEngine},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, MLComputeUnits::cpuAndGPU},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", {"cpu-only", "cpu", "cpuonly"}, MLComputeUnits::cpuOnly},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
    };
    return table;
}

const Row& presetRow(TtsComputeUnitPreset preset) {
    // The result is dereferenced without an end check, so every preset value passed here needs a
    // row in the table.
    return *std::find_if(presetRows().begin(), presetRows().end(),
                         [&](const Row& row) { return row.preset == preset; });
}

}  // namespace

const std::vector<TtsComputeUnitPreset>& TtsComputeUnitPresets::allCases() {
    // A new preset has to be added both here and in presetRows.
    static const std::vector<TtsComputeUnitPreset> all = {
        TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
        TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};
    return all;
}

std::string rawValue(TtsComputeUnitPreset preset) { return presetRow(preset).raw; }

std::optional<TtsComputeUnitPreset> computeUnitPresetFromRawValue(std::string_view raw) {
    for (const auto& row : presetRows()) {
        // Example: "allAne" matches but "allane" does not.
        if (raw == row.raw) return row.preset;
    }
    return std::nullopt;
}

std::string cliValue(TtsComputeUnitPreset preset) { return presetRow(preset).spellings.front(); }

std::optional<TtsComputeUnitPreset> computeUnitPresetFromCliValue(std::string_view text) {
    // The spellings are all lowercase, so lowering the input lets "GPU" match "gpu" and give
    // cpuAndGpu, whose cliValue is "cpu-and-gpu".
    const std::string lowered = platform::text::lowercased(text);
    for (const auto& row : presetRows()) {
        if (std::find(row.spellings.begin(), row.spellings.end(), lowered) != row.spellings.end()) return row.preset;
    }
    return std::nullopt;
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return presetRow(preset).uniform; }

std::string computeUnitsLogName(platform::ml::MLComputeUnits units) {
    using platform::ml::MLComputeUnits;
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for a units value outside the four cases.
    return "unknown";
}

}  // namespace dorive
