#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/Core/Paste/Paster.hpp"
#include "Quendel/Core/Update/UpdateInstaller.hpp"
#include "Quendel/Core/Update/Updater.hpp"

#include <memory>

namespace quendel {

// The application model's collaborators on this system: the microphone recorder and input devices, the
// screenshot and clipboard watch, the model catalogue and transcriber, the polisher with its kept-warm agent,
// the clipboard and synthetic paste, the global hotkeys, and the given desktop shell (the application's own).
// The update feed and installer come along when this build has a feed and there is a shell to quit through.
// Call on the main thread, once the GUI application exists (the clipboard belongs to it).
AppModel::Collaborators systemCollaborators(std::shared_ptr<DesktopShell> shell = nullptr);

// Single collaborators of this system, for callers that wire some of the others themselves.
std::shared_ptr<AudioRecorder> audioRecorder();
std::shared_ptr<ModelCatalogue> modelCatalogue();
std::shared_ptr<SpeechTranscriber> speechTranscriber();
// Pasting through this paster (by default over the desktop's clipboard).
std::shared_ptr<PasteService> pasteService(Paster paster = Paster());
// The update feed and installer over these configurations.
std::shared_ptr<UpdateService> updateService(Updater::Configuration feed, UpdateInstaller::Configuration installer);

}  // namespace quendel
