/*
 * Maps each model version to its fixed properties: display name, download repository, blank token
 * id, decoder depth, encoder hidden size, whether the encoder is fused, and which files make up
 * the set. Each switch covers every enumerator, and the return after it gives the v3 value for any
 * out-of-range value. Inference copies the blank id and hidden size into the decoder configuration
 * for the loaded version.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

namespace dorive {

std::string caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
        case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "v3";
}

Repo repository(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

int blankId(AsrModelVersion version) {
    switch (version) {
        // v3 uses 8192, tdtJa 3072, and v2 and tdtCtc110m 1024.
        case AsrModelVersion::v3: return 8192;
        case AsrModelVersion::tdtJa: return 3072;
        default: return 1024;
    }
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }
int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }
// A fused set has no encoder file, so the preprocessor output goes straight to decoding.
bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

AsrModelFiles AsrModelFiles::of(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    namespace asr = ModelNames::ASR;
    switch (version) {
        case AsrModelVersion::v2:
            return {asr::preprocessorFile, asr::encoderFile, asr::decoderFile, asr::jointFile, asr::vocabularyFile};
        case AsrModelVersion::v3:
            // Only v3 picks its encoder file by precision; every other version ignores the
            // precision.
            return {asr::preprocessorFile, encoderFileName(precision), asr::decoderFile, asr::jointV3File,
                    asr::vocabularyFile};
        case AsrModelVersion::tdtCtc110m:
            return {asr::preprocessorFile, std::nullopt, asr::decoderFile, asr::jointFile, asr::vocabularyFile};
        case AsrModelVersion::tdtJa:
            return {ModelNames::TDTJa::preprocessorFile, ModelNames::TDTJa::encoderFile, ModelNames::TDTJa::decoderFile,
                    ModelNames::TDTJa::jointFile, ModelNames::TDTJa::vocabularyFile};
    }
    return of(AsrModelVersion::v3, precision);
}

}  // namespace dorive
