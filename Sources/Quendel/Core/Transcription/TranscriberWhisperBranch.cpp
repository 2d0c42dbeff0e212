#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Platform/Concurrency/Task.hpp"

namespace quendel {

void branches::unloadInBackground(std::shared_ptr<WhisperEngine> engine) {
    platform::Task::run([engine = std::move(engine)](std::stop_token) { engine->unloadModels(); });
}

}  // namespace quendel
