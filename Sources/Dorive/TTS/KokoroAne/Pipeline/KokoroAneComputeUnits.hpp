#pragma once

#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

namespace dorive {

// Where each Kokoro stage runs. The main stages (albert, postAlbert, alignment, prosody, vocoder) share one
// placement in every named value; noise and tail share another.
struct KokoroAneComputeUnits {
    using Units = platform::ml::MLComputeUnits;
    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    bool operator==(const KokoroAneComputeUnits&) const = default;

    // Main stages on the Neural Engine; noise and tail on CPU and GPU below system version 27, on the CPU
    // from 27 on (read from the running system at every call).
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits defaultUnits(int operatingSystemMajorVersion);
    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits cpuOnly();
    static KokoroAneComputeUnits aneTailGpu();
    static KokoroAneComputeUnits aneTailCpu();  // no preset maps here
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

    Units units(KokoroAneStage stage) const;
};

}  // namespace dorive
