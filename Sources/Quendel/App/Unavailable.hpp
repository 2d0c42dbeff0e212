/*
 * Declares collaborator implementations that do no real work. The recorder, catalogue, transcriber
 * and paste service throw from the calls that would start work. Their queries answer empty, false
 * or zero. The mark capture and the hotkey registry accept every call and do nothing. A dictation
 * run with them ends at its first real step with a localized error instead of a made-up result.
 */
#pragma once

#include "Quendel/Core/App/Collaborators.hpp"

namespace quendel {

// Stand-ins for collaborators whose implementation this build does not have yet. They fake nothing: each
// refuses its work with an error (or reports nothing at all), so a dictation ends with a clear message.
class UnavailableRecorder : public AudioRecorder {
public:
    void start(const std::optional<std::string>& deviceUID) override;
    // No samples and a level of zero, since start() throws before anything is recorded.
    std::vector<float> stop() override { return {}; }
    float level() const override { return 0; }
};

class UnavailableCapture : public MarkCapture {
public:
    void begin(const Options&) override {}
    std::vector<ContextMark> end() override { return {}; }
    // No screenshot is ever taken, so there is none to delete.
    std::optional<std::filesystem::path> deleteLatestScreenshot() override { return std::nullopt; }
    std::vector<ContextMark> marks() const override { return {}; }
    void setOnNewMark(MarkHandler) override {}
};

class UnavailableCatalogue : public ModelCatalogue {
public:
    std::vector<CatalogueEntry> all() const override;
    CatalogueEntry option(std::string_view id) const override;
    // With no catalogue of names, the entry's id is shown as it is.
    std::string displayName(const CatalogueEntry& entry) const override { return entry.id; }
    // Never installed, since nothing can be downloaded or prepared.
    bool isInstalled(const CatalogueEntry&) const override { return false; }
    void removeFromDisk(const CatalogueEntry&) const override;
};

class UnavailableTranscriber : public SpeechTranscriber {
public:
    // Never loaded; prepare() and prefetch() throw instead of loading, and unload() has nothing to
    // release.
    bool isLoaded(const CatalogueEntry&) override { return false; }
    void prepare(const CatalogueEntry&, Progress) override;
    void prefetch(const CatalogueEntry&, Progress, std::stop_token) override;
    void unload() override {}
    Transcript transcribe(const std::vector<float>&, const std::optional<std::string>&) override;
};

class UnavailablePaste : public PasteService {
public:
    // Untrusted, and write() fails, so nothing reaches the pasteboard before sendPaste() throws.
    bool isTrusted() const override { return false; }
    void requestAccessibility() override {}
    bool write(const PasteboardItem&) override { return false; }
    void sendPaste() override;
};

class UnavailableHotkeys : public HotkeyRegistry {
public:
    std::unique_ptr<Binding> bind(const std::string& spec, Action onFire, Action onRelease) override;
};

}  // namespace quendel
