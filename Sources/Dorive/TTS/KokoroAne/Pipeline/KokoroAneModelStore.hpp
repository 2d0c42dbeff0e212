#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// Every loaded asset of one Kokoro engine: the seven stage models with their compute units, the phoneme
// vocabulary and the voice packs (loaded on first use, cached by name). Files come through the resource
// downloader. Safe from any thread: overlapping first loads are coalesced into one, and so are overlapping
// fetches of voices, so no file is written by two downloads at once.
class KokoroAneModelStore {
public:
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant);
    virtual ~KokoroAneModelStore() = default;

    // Makes the variant's files present, loads the seven models and the vocabulary (stored together), then
    // the variant's default voice; returns at once when loaded. Throws the downloader's error,
    // KokoroAneError::modelNotLoaded naming a missing bundle, the runtime's load error or the vocabulary's
    // error (nothing stays loaded), or the default voice's error (the models stay loaded).
    virtual void loadIfNeeded(std::stop_token stop = {});

    // The stage's model; throws KokoroAneError::modelNotLoaded with its bundle name when not loaded.
    virtual std::shared_ptr<platform::ml::MLModel> model(KokoroAneStage stage) const;
    // Throws KokoroAneError::modelNotLoaded("vocab.json") when not loaded.
    virtual std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The named voice (the name exactly as given is the cache key), fetched and loaded on first use.
    // Throws KokoroAneError::modelNotLoaded before loadIfNeeded, or the downloader's or pack's error.
    virtual std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& voice, std::stop_token stop = {});

    bool isLoaded() const;
    // Releases models, vocabulary and voices; the configuration stays and a later load starts afresh.
    virtual void cleanup();

    KokoroAneVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    AppLogger logger_;
    mutable std::mutex stateMutex_;
    std::mutex loadMutex_;
    std::mutex voiceMutex_;
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::MLModel>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
};

}  // namespace dorive
