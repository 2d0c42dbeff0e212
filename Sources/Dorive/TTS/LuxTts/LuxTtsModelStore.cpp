/*
 * Holds the LuxTts CoreML models of one engine and loads them lazily. loadIfNeeded gets the files
 * through the resource downloader, records the repository folder, then loads the encoder, the
 * decoder and the token table. vocoder later loads each vocoder on demand from that recorded
 * folder. Two locks split the work: loadMutex_ serialises the slow downloads and loads, while
 * stateMutex_ guards only the short reads and writes of the pointers, so getters do not wait
 * behind a load. Getters hand out shared pointers, so a model already handed out stays alive after
 * unload().
 */
#include "Dorive/TTS/LuxTts/LuxTtsModelStore.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsModelStore"),
      directory_(std::move(directory)),
      computeUnitsOverride_(computeUnitsOverride),
      variant_(std::move(variant)) {}

LuxTtsModelStore::~LuxTtsModelStore() = default;

MLComputeUnits LuxTtsModelStore::mainComputeUnits() const {
    if (computeUnitsOverride_) return *computeUnitsOverride_;
    return variant_ == ModelNames::LuxTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU;
}

MLComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
    return computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU);
}

std::shared_ptr<MLModel> LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                     const MLModelConfiguration& config) const {
    const fs::path location = repoDir / fileName;
    std::error_code error;
    // A file-system error during the check also yields false and is reported as a missing file.
    if (!fs::exists(location, error)) throw LuxTtsError::modelFileNotFound(fileName);
    std::shared_ptr<MLModel> model;
    try {
        model = MLModel::load(location, config);
    } catch (const std::exception& failure) {
        // Any load failure is rethrown with the file name as corruptedModel.
        throw LuxTtsError::corruptedModel(fileName, failure.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler, std::stop_token stop) {
    // Held for the whole call, so a second caller waits and then returns at the early check
    // instead of loading twice. vocoder takes this lock before stateMutex_ in the same order, so
    // the two cannot deadlock.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // All three, so a store left half loaded by a failure tries again.
        if (textEncoderModel_ && fmDecoderModel_ && loadedTokenizer_) return;
    }
    const fs::path folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, stop);
    {
        std::lock_guard lock(stateMutex_);
        // Recorded before any model loads, so vocoder can find the folder even when a later load
        // in this call fails.
        repoDirectory_ = folder;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    MLModelConfiguration config;
    config.computeUnits = mainComputeUnits();

    // Each model is published as soon as it loads, so after a failure the earlier ones stay
    // loaded, and the next call loads all three again.
    auto encoder = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), config);
    {
        std::lock_guard lock(stateMutex_);
        textEncoderModel_ = std::move(encoder);
    }
    auto decoder = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), config);
    {
        std::lock_guard lock(stateMutex_);
        fmDecoderModel_ = std::move(decoder);
    }
    auto table = std::make_shared<const LuxTtsTokenizer>(folder / ModelNames::LuxTts::tokensFile);
    {
        std::lock_guard lock(stateMutex_);
        loadedTokenizer_ = std::move(table);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    logger_.info(platform::format("LuxTTS models loaded in %.2fs", elapsed.count()));
}

std::shared_ptr<MLModel> LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(stateMutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<MLModel> LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(stateMutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(stateMutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

// Bucket 282 maps to the small vocoder; 555 or any other value, even 100, maps to the large one.
std::shared_ptr<MLModel> LuxTtsModelStore::vocoder(int bucket) {
    // Every length but 282 shares the one large vocoder.
    const int key = bucket == 282 ? 282 : 555;
    const auto cached = [&]() -> std::shared_ptr<MLModel> {
        std::lock_guard lock(stateMutex_);
        const auto found = vocoderModels_.find(key);
        return found != vocoderModels_.end() ? found->second : nullptr;
    };
    // Fast path under stateMutex_ alone, so a cached vocoder is returned without waiting behind a
    // load in progress.
    if (auto model = cached()) return model;
    std::lock_guard loading(loadMutex_);
    // A caller that waited may find the vocoder loaded by the one before it.
    if (auto model = cached()) return model;
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(stateMutex_);
        folder = repoDirectory_;
    }
    if (!folder) throw LuxTtsError::notInitialized();
    MLModelConfiguration config;
    config.computeUnits = vocoderComputeUnits();
    const std::string& fileName = key == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File;
    auto model = loadModel(*folder, fileName, config);
    // Taken only after loadModel returns, so getters are not held up by the load itself.
    std::lock_guard lock(stateMutex_);
    vocoderModels_[key] = model;
    return model;
}

void LuxTtsModelStore::unload() {
    // repoDirectory_ stays set, so vocoder can reload from it while loadIfNeeded reloads the rest.
    std::lock_guard lock(stateMutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    vocoderModels_.clear();
    loadedTokenizer_.reset();
}

}  // namespace dorive
