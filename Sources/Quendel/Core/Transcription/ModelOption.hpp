#pragma once

#include "Quendel/Core/Transcription/ModelFamily.hpp"
#include "Quendel/Core/Transcription/SpeechEngine.hpp"
#include "Quendel/Localization/Phrase.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quendel {

// One selectable speech model of the catalogue, with what the models page shows of it and its files on disk.
struct ModelOption {
    std::string id;  // the value the settings document keeps; unique in the catalogue
    SpeechEngine engine;
    std::string catalogueName;
    std::optional<Phrase> nameKey;  // replaces catalogueName on screen when present
    Phrase summaryKey;
    Phrase strengthKey;
    Phrase languagesKey;
    bool speaksRussian = false;
    std::int64_t approximateMB = 0;
    std::string license;
    std::int64_t accuracy = 0;  // 0-100
    std::int64_t speed = 0;     // 0-100
    bool isMeasured = false;    // both scores measured on a Russian corpus (else estimated)
    std::set<std::string> supportedLanguages;
    std::int64_t minimumChip = 0;  // lowest Apple-silicon generation; 0: no requirement

    bool operator==(const ModelOption&) const = default;

    // The 27 entries, in display order; built once.
    static const std::vector<ModelOption>& all();
    // The entry with that id, else the first entry ("v3").
    static const ModelOption& option(std::string_view id);

    static const std::set<std::string>& europeanLanguages();  // 25 codes
    static const std::set<std::string>& whisperLanguages();   // 100 codes

    // The nameKey phrase in the current interface language, else catalogueName.
    std::string displayName() const;
    ModelFamily family() const;

    // The folder that holds the entry's files; touches nothing on disk.
    std::filesystem::path cacheDirectory() const;
    // The entry's files are complete on disk. Never fails.
    bool isInstalled() const;
    // Bytes allocated on disk by the entry's files; none when not installed or the folder cannot be walked.
    std::optional<std::int64_t> installedBytes() const;
    // Deletes the entry's folder (throws platform::files::FileError, also when it does not exist); after a
    // Whisper model, the shared tokenizers go too once no Whisper model is left.
    void removeFromDisk() const;
};

}  // namespace quendel

template <>
struct std::hash<quendel::ModelOption> {
    std::size_t operator()(const quendel::ModelOption& option) const;
};
