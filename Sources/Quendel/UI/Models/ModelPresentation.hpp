#pragma once

#include "Quendel/Core/Transcription/ModelOption.hpp"

#include <cstdint>
#include <optional>
#include <string>

// How the models page shows a catalogue entry, shared by its rows, family headers and card.
namespace quendel::ui::ModelPresentation {

// The maker's logo of an entry's engine ("nvidia", "openai", "modelscope", "cohere", "sber"), and of a family's
// header (none for the rest).
std::string logoName(const SpeechEngine& engine);
std::optional<std::string> logoName(ModelFamily family);

// Whether the engine reports when each word was said. Without it, screenshots and copied text go to the end of
// the text instead of into the sentence.
bool hasWordTimings(const SpeechEngine& engine);

// Whether the entry asks for a newer Apple-silicon generation than this computer's (0: none at all).
bool needsNewerChip(const ModelOption& option, int chipGeneration);

// The size shown for an entry: the bytes its files take on disk in the interface language's file style when there
// are any, else the catalogue's approximate megabytes.
std::string sizeLabel(std::optional<std::int64_t> installedBytes, std::int64_t approximateMB);
std::string sizeLabel(const ModelOption& option);

// Shows an entry's folder in the file manager.
void revealFiles(const ModelOption& option);

}  // namespace quendel::ui::ModelPresentation
