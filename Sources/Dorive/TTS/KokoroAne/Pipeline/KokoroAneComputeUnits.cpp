/*
 * Picks a compute placement for each of the seven Kokoro stages. Every preset is built by split,
 * which gives one placement to the five main stages and another to noise and tail. The default
 * preset chooses the second placement from the operating system's major version, and units looks
 * up the placement for a given stage.
 */
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"

#include "Platform/System/Host.hpp"

namespace dorive {

using Units = platform::ml::MLComputeUnits;

namespace {

// The arguments follow the order of the struct's fields, so the fifth and seventh entries, noise
// and tail, get the tail placement.
KokoroAneComputeUnits split(Units main, Units tail) { return {main, main, main, main, tail, main, tail}; }

}  // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    return defaultUnits(platform::host::operatingSystemVersionNumbers().majorVersion);
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits(int operatingSystemMajorVersion) {
    // Example: version 26 gives cpuAndGPU for noise and tail; version 27 and later give cpuOnly.
    return split(Units::cpuAndNeuralEngine, operatingSystemMajorVersion < 27 ? Units::cpuAndGPU : Units::cpuOnly);
}

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() { return split(Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() { return split(Units::cpuAndGPU, Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() { return split(Units::cpuOnly, Units::cpuOnly); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() { return split(Units::cpuAndNeuralEngine, Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() { return split(Units::cpuAndNeuralEngine, Units::cpuOnly); }

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::defaultPreset: return defaultUnits();
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    // Reached only for a preset value outside the enumerators.
    return defaultUnits();
}

Units KokoroAneComputeUnits::units(KokoroAneStage stage) const {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    // A stage outside the enumerators likewise gets albert's placement.
    return albert;
}

}  // namespace dorive
