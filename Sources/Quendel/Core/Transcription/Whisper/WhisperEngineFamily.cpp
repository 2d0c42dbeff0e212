#include "Quendel/Core/Transcription/EngineRegistry.hpp"
#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

namespace quendel {

dorive::SpeechEngineFamily whisperEngineFamily() {
    auto family = applicationEngineFamily<WhisperEngine, WhisperModels>("whisper", {"whisper", "openai", true},
                                                                        allWhisperVariants);
    // The tokenizers are shared by every Whisper model and go with the last of them.
    family.afterRemoval = [] { WhisperModels::discardTokenizersIfUnused(); };
    family.releasedInBackground = true;
    return family;
}

}  // namespace quendel
