#pragma once

#include "Dorive/Shared/ModelNames.hpp"

#include <optional>
#include <string>

namespace dorive {

// The supported Parakeet TDT models.
enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

std::string caseName(AsrModelVersion version);  // "v2", "v3", "tdtCtc110m", "tdtJa"
Repo repository(AsrModelVersion version);
int blankId(AsrModelVersion version);            // 1024, 8192, 1024, 3072
int decoderLayers(AsrModelVersion version);      // 1 for tdtCtc110m, else 2
int encoderHiddenSize(AsrModelVersion version);  // 512 for tdtCtc110m, else 1024
bool hasFusedEncoder(AsrModelVersion version);   // the preprocessor holds the encoder (tdtCtc110m)

// The file names of one version's set; the precision chooses the encoder of v3 only.
struct AsrModelFiles {
    std::string preprocessor;
    std::optional<std::string> encoder;  // none for the fused front end
    std::string decoder;
    std::string joint;
    std::string vocabulary;

    static AsrModelFiles of(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
};

}  // namespace dorive
