/*
 * Registers GigaAM under the name "gigaAM" through the shared application-engine template.
 */
#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

namespace quendel {

dorive::SpeechEngineFamily gigaAMEngineFamily() {
    return applicationEngineFamily<GigaAMEngine, GigaAMFiles>("gigaAM", {"gigaAM", "sber", true}, allGigaAMVariants);
}

}  // namespace quendel
