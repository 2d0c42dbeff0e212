#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// The two functions of the stateful model, loaded from one bundle so that they share one state.
struct PocketTtsStateModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> generate;
};

// Everything loaded from disk for one language pack: models, their discovered names, constants and the
// voices asked for. Thread-safe; nothing is unloaded before the store goes away.
class PocketTtsModelStore {
public:
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement);

    // Downloads the pack when needed and loads every piece the placement uses. A store counts as loaded only
    // when all of them are there, so a load that failed half-way is tried again in full by the next call.
    void loadIfNeeded(std::stop_token stop = {});

    PocketTtsStateModels stateModels() const;
    std::shared_ptr<platform::ml::MLModel> condStep() const;
    std::shared_ptr<platform::ml::MLModel> condPrefill() const;
    bool hasCondPrefill() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    std::shared_ptr<platform::ml::MLModel> flowlmStep() const;
    std::shared_ptr<platform::ml::MLModel> flowDecoder() const;
    std::shared_ptr<platform::ml::MLModel> mimiDecoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    std::filesystem::path repoDir() const;
    // A named voice, from the cache of voices asked for, else fetched and loaded.
    PocketTtsVoiceData voiceData(const std::string& voice, std::stop_token stop = {});

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }

private:
    bool isLoaded() const;

    AppLogger logger_;
    mutable std::mutex mutex_;
    std::mutex loadMutex_;  // one load at a time; readers are not held up by it
    std::shared_ptr<platform::ml::MLModel> condStepModel_;
    std::shared_ptr<platform::ml::MLModel> condPrefillModel_;
    std::shared_ptr<platform::ml::MLModel> flowlmStepModel_;
    std::shared_ptr<platform::ml::MLModel> flowDecoderModel_;
    std::shared_ptr<platform::ml::MLModel> mimiDecoderModel_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::optional<std::filesystem::path> languageRoot_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiKeys_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsLanguage language_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
};

}  // namespace dorive
