/*
 * Returns the path of reference.json inside the folder generatedData gives for the script named at
 * build time; compilation stops when the build leaves that name undefined.
 */
#include "support/OfflineDiarizationReference.hpp"

#include "support/GeneratedData.hpp"

#ifndef QUENDEL_OFFLINE_DIARIZATION_REFERENCE_SCRIPT
#error "QUENDEL_OFFLINE_DIARIZATION_REFERENCE_SCRIPT must name make_reference.py"
#endif

namespace testsupport {

std::filesystem::path offlineDiarizationReference() {
    return generatedData(QUENDEL_OFFLINE_DIARIZATION_REFERENCE_SCRIPT, "offline-diarization", "reference.json") /
           "reference.json";
}

}  // namespace testsupport
