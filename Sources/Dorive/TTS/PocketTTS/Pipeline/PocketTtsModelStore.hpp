#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/PocketTtsTypes.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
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

    // Voice cloning. The encoder is the pack's own for every language but English when it can be had, else the
    // shared one, whose output is re-projected into the pack's space when the projection files are there.
    void loadMimiEncoderIfNeeded(std::stop_token stop = {});
    std::shared_ptr<platform::ml::MLModel> mimiEncoder() const;
    // Whether an encoder lies on disk (pack's or shared); false until a load has recorded the pack folder.
    bool isMimiEncoderAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    // Both projection files read once; a failure is not kept, so the next call tries again.
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    // A headerless file of exactly `expectedCount` 32-bit floats, or none (a wrong size is logged).
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }

private:
    bool isLoaded() const;
    // The encoder and the projection to clone with.
    std::pair<std::shared_ptr<platform::ml::MLModel>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> cloningTools();

    AppLogger logger_;
    mutable std::mutex mutex_;
    std::mutex loadMutex_;  // one load at a time; readers are not held up by it
    std::mutex encoderLoadMutex_;
    std::shared_ptr<platform::ml::MLModel> condStepModel_;
    std::shared_ptr<platform::ml::MLModel> condPrefillModel_;
    std::shared_ptr<platform::ml::MLModel> flowlmStepModel_;
    std::shared_ptr<platform::ml::MLModel> flowDecoderModel_;
    std::shared_ptr<platform::ml::MLModel> mimiDecoderModel_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::shared_ptr<platform::ml::MLModel> mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;  // the pack's own encoder needs no re-projection
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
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
