/*
 * Implements the collaborators declared beside it that cannot do their work. Recording, removing a
 * model, preparing, prefetching and transcribing each throw a QuendelError of the matching kind
 * (audio, model or input) carrying a localized phrase. A hotkey binding comes back unbound rather
 * than throwing.
 */
#include "Quendel/App/Unavailable.hpp"

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

namespace {

// Reports itself as not bound, so a hotkey asked of UnavailableHotkeys has no effect.
class UnboundHotkey : public HotkeyRegistry::Binding {
public:
    bool isBound() const override { return false; }
};

}  // namespace

void UnavailableRecorder::start(const std::optional<std::string>&) {
    throw QuendelError::audio(L(Phrase::errorRecordingFormat));
}

std::vector<CatalogueEntry> UnavailableCatalogue::all() const {
    // A single entry with id "v3" and empty or zero other fields, so the catalogue is never empty.
    return {CatalogueEntry{"v3", {}, 0}};
}

CatalogueEntry UnavailableCatalogue::option(std::string_view) const {
    // Whatever id is asked for, the single entry of all() comes back, so front() always has an
    // element.
    return all().front();
}

void UnavailableCatalogue::removeFromDisk(const CatalogueEntry&) const {
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

void UnavailableTranscriber::prepare(const CatalogueEntry&, Progress) {
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

void UnavailableTranscriber::prefetch(const CatalogueEntry&, Progress, std::stop_token) {
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

SpeechTranscriber::Transcript UnavailableTranscriber::transcribe(const std::vector<float>&,
                                                                 const std::optional<std::string>&) {
    throw QuendelError::model(L(Phrase::errorModelNotLoaded));
}

void UnavailablePaste::sendPaste() {
    throw QuendelError::input(L(Phrase::errorCannotSendPaste));
}

std::unique_ptr<HotkeyRegistry::Binding> UnavailableHotkeys::bind(const std::string&, Action, Action) {
    return std::make_unique<UnboundHotkey>();
}

}  // namespace quendel
