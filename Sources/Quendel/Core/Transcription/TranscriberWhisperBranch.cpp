#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Platform/Concurrency/Task.hpp"

namespace quendel {

void branches::unloadInBackground(std::shared_ptr<WhisperEngine> engine) {
    // Only the reference goes here: a transcription still running holds its own, and the last one to go
    // releases the models.
    platform::Task::run([engine = std::move(engine)](std::stop_token) mutable { engine.reset(); });
}

}  // namespace quendel
