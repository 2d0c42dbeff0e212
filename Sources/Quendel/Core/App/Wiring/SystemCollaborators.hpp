#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/Core/Paste/Paster.hpp"

#include <memory>

namespace quendel {

// The application model's collaborators on this system: the microphone recorder and input devices, the
// screenshot and clipboard watch, the model catalogue and transcriber, the polisher with its kept-warm agent,
// the clipboard and synthetic paste, and the global hotkeys. The desktop shell is the application's own, and
// the update service is left out until this build has one. Call on the main thread, once the GUI application
// exists (the clipboard belongs to it).
AppModel::Collaborators systemCollaborators();

// Single collaborators of this system, for callers that wire some of the others themselves.
std::shared_ptr<ModelCatalogue> modelCatalogue();
std::shared_ptr<SpeechTranscriber> speechTranscriber();
// Pasting through this paster (by default over the desktop's clipboard).
std::shared_ptr<PasteService> pasteService(Paster paster = Paster());

}  // namespace quendel
