#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include "Dorive/ModelNames.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"

#include <chrono>
#include <cstdio>

namespace dorive {

namespace fs = std::filesystem;
namespace MN = ModelNames::PocketTTS;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

std::string secondsSince(std::chrono::steady_clock::time_point start) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2fs",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return text;
}

MLModelConfiguration configuration(MLComputeUnits units, std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration result;
    result.computeUnits = units;
    result.functionName = std::move(function);
    return result;
}

template <class T>
const T& loaded(const T& value, const char* what) {
    if (!value) throw PocketTTSError::modelNotFound(what);
    return value;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : logger_("com.dorive.tts", "PocketTtsModelStore"), directory_(std::move(directory)), language_(language),
      precision_(precision), placement_(placement) {}

bool PocketTtsModelStore::isLoaded() const {
    if (!constants_ || !mimiDecoderModel_ || !mimiKeys_) return false;
    if (placement_ == PocketTtsModelPlacement::aneState) return stateModels_.has_value();
    return condStepModel_ && flowlmStepModel_ && flowDecoderModel_ && condLayerKeys_ && flowlmLayerKeys_;
}

void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (isLoaded()) return;
    }
    const fs::path root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, stop);
    {
        std::lock_guard lock(mutex_);
        languageRoot_ = root;
    }
    logger_.info("Loading PocketTTS CoreML models (language=" + rawValue(language_) + ", precision=" +
                 caseName(precision_) + ")...");
    const auto layers = static_cast<std::int64_t>(transformerLayers(language_));

    if (placement_ == PocketTtsModelPlacement::aneState) {
        const auto started = std::chrono::steady_clock::now();
        const auto units = MLComputeUnits::cpuAndNeuralEngine;
        PocketTtsStateModels state{MLModel::load(root / MN::pocketStateFile, configuration(units, MN::StateFunction::prefill)),
                                   MLModel::load(root / MN::pocketStateFile, configuration(units, MN::StateFunction::generate))};
        logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
        auto mimi = MLModel::load(root / MN::mimiDecoderFile, configuration(MLComputeUnits::cpuOnly));
        auto mimiKeys = PocketTtsMimiKeys::discover(*mimi);
        logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
        logger_.info("PocketTTS state-pipeline models loaded in " + secondsSince(started));
        auto constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
        logger_.info("PocketTTS constants loaded");
        std::lock_guard lock(mutex_);
        stateModels_ = std::move(state);
        mimiDecoderModel_ = std::move(mimi);
        mimiKeys_ = std::move(mimiKeys);
        constants_ = std::move(constants);
        return;
    }

    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    const std::vector<std::pair<std::string, MLComputeUnits>> files = {
        {ane ? MN::condPrefillAneFile : MN::condPrefillFile, MLComputeUnits::all},
        {ane ? MN::flowlmStepAneFile : MN::flowlmStepFileFor(precision_),
         ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all},
        {MN::flowDecoderFusedFile, MLComputeUnits::all},
        {MN::mimiDecoderFile, MLComputeUnits::cpuOnly},
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<MLModel>> models;
    for (const auto& [file, units] : files) {
        models.push_back(MLModel::load(root / file, configuration(units)));
        logger_.info("Loaded " + file + " (computeUnits=" + std::to_string(platform::ml::rawValue(units)) + ")");
    }
    using Kind = PocketTtsLayerKeys::ModelKind;
    const auto condKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::cond)
                              : PocketTtsLayerKeys::discover(*models[0], Kind::cond, layers, MN::condPrefill);
    const auto flowKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM)
                              : PocketTtsLayerKeys::discover(*models[1], Kind::flowLM, layers, MN::flowlmStep);
    auto mimiKeys = PocketTtsMimiKeys::discover(*models[3]);
    logger_.info("All PocketTTS models loaded in " + secondsSince(started));
    auto constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger_.info("PocketTTS constants loaded");

    // Every piece in place at once: a failure above leaves the store as unloaded as it was.
    std::lock_guard lock(mutex_);
    condStepModel_ = models[0];
    condPrefillModel_ = models[0];
    flowlmStepModel_ = models[1];
    flowDecoderModel_ = models[2];
    mimiDecoderModel_ = models[3];
    condLayerKeys_ = condKeys;
    condPrefillLayerKeys_ = condKeys;
    flowlmLayerKeys_ = flowKeys;
    mimiKeys_ = std::move(mimiKeys);
    constants_ = std::move(constants);
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    if (!stateModels_) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    return *stateModels_;
}

std::shared_ptr<MLModel> PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return loaded(condStepModel_, "PocketTTS cond_step model not loaded");
}

std::shared_ptr<MLModel> PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return loaded(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}

std::shared_ptr<MLModel> PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return loaded(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

std::shared_ptr<MLModel> PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return loaded(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

std::shared_ptr<MLModel> PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return loaded(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return loaded(constants_, "PocketTTS constants not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return *loaded(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return *loaded(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return *loaded(mimiKeys_, "PocketTTS mimi_decoder keys not discovered");
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return *loaded(languageRoot_, "PocketTTS repository not loaded");
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice, std::stop_token stop) {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
        root = *loaded(languageRoot_, "PocketTTS repository not loaded");
    }
    auto data = PocketTtsResourceDownloader::ensureVoice(voice, language_, root, stop);
    std::lock_guard lock(mutex_);
    voiceCache_[voice] = data;
    return data;
}

}  // namespace dorive
