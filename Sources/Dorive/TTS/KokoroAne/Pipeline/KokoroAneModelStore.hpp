#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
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
// vocabulary, the voice packs (loaded on first use, cached by name) and, for the Mandarin variant, the
// Mandarin front end with the caller's custom lexicon. Files come through the resource downloader. Safe from
// any thread: overlapping first loads are coalesced into one, and so are overlapping fetches of voices and
// overlapping first assemblies of the Mandarin front end, so no file is written by two downloads at once.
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

    // The Mandarin front end, assembled on first use from the pinyin dictionaries (required: their download,
    // read or parse error is thrown and nothing is kept), the jieba tables and the g2pW model (optional: the
    // front end runs without them, and keeps that shape until cleanup). It carries the current custom
    // lexicon. Throws KokoroAneError::inputProcessingFailed on a store of another variant and
    // KokoroAneError::modelNotLoaded before loadIfNeeded.
    virtual MandarinG2P mandarinG2PPipeline(std::stop_token stop = {});
    // Replaces the custom lexicon, also in an already assembled front end.
    virtual void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    MandarinCustomLexicon mandarinCustomLexicon() const;

    // Releases models, vocabulary, voices and the Mandarin front end; the configuration and the Mandarin
    // custom lexicon stay, and a later load starts afresh.
    virtual void cleanup();

    KokoroAneVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    // The g2pW model of the variant folder, or none (logged) when any of its parts is missing or fails.
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                           std::stop_token stop);

    AppLogger logger_;
    mutable std::mutex stateMutex_;
    std::mutex loadMutex_;
    std::mutex voiceMutex_;
    std::mutex mandarinMutex_;
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::MLModel>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<MandarinG2P> mandarinG2P_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
};

}  // namespace dorive
