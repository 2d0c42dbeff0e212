/*
 * defaultBundles fixes the loading order and the compute units of each default bundle.
 * loadIfNeeded downloads and loads them all, and the accessors read them back from a map. Bucket
 * models are fetched and loaded on first request, then cached per bucket size. Two mutexes split
 * the work: fetchMutex_ is held across slow downloads and loads so they run one at a time, while
 * stateMutex_ guards the maps and folder only briefly, so readers are not blocked by a load. When
 * both are taken, fetchMutex_ always comes first.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Text/Format.hpp"

#include <array>
#include <chrono>

namespace dorive {

namespace fs = std::filesystem;
namespace StyleTTS2Names = ModelNames::StyleTTS2;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// file is a reference to the name constant, not a copy, so those constants must outlive the static
// table.
struct DefaultBundle {
    const std::string& file;
    MLComputeUnits units;  // when the store's units are not cpuOnly
};

// In loading order.
const std::array<DefaultBundle, 8>& defaultBundles() {
    static const std::array<DefaultBundle, 8> bundles = {{
        {StyleTTS2Names::textEncoderFile, MLComputeUnits::cpuOnly},
        {StyleTTS2Names::bertFile, MLComputeUnits::all},
        {StyleTTS2Names::refEncoderFile, MLComputeUnits::cpuAndGPU},
        {StyleTTS2Names::fusedDiffusionSamplerFile, MLComputeUnits::all},
        {StyleTTS2Names::durationPredictorFile, MLComputeUnits::cpuOnly},
        {StyleTTS2Names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
        {StyleTTS2Names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
        {StyleTTS2Names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
    }};
    return bundles;
}

// Builds "<stem>_t<bucket>.mlmodelc", e.g. a bucket of 128 gives "<stem>_t128.mlmodelc".
std::string bucketFile(const std::string& stem, int bucket) { return stem + "_t" + std::to_string(bucket) + ".mlmodelc"; }

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

// The store's units only matter when they are cpuOnly; any other choice, such as cpuAndGPU, is
// ignored in favour of the table entry. A name not in the table gets all.
MLComputeUnits StyleTTS2ModelStore::computeUnits(const std::string& bundle, MLComputeUnits storeUnits) {
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    for (const auto& entry : defaultBundles()) {
        if (entry.file == bundle) return entry.units;
    }
    return MLComputeUnits::all;  // the bucket models
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::loadBundle(const fs::path& folder, const std::string& bundle) const {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits(bundle, computeUnits_);
    const fs::path location = folder / bundle;
    std::error_code error;
    // Checking first separates a missing bundle from one that fails to load; under the error_code
    // overload a stat error also counts as missing.
    if (!fs::exists(location, error)) throw StyleTTS2Error::modelFileNotFound(bundle);
    std::shared_ptr<MLModel> model;
    try {
        // The loader's own message is kept in corruptedModel so the cause reaches the caller.
        model = MLModel::load(location, configuration);
    } catch (const std::exception& failure) {
        throw StyleTTS2Error::corruptedModel(bundle, failure.what());
    }
    logger_.info("Loaded " + bundle);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded(std::stop_token stop) {
    // Held for the whole download and load, so a second caller waits, then finds the text encoder
    // and returns.
    std::lock_guard fetching(fetchMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // The text encoder is first in the loading order, so its presence marks the defaults as
        // loaded.
        if (defaultModels_.contains(StyleTTS2Names::textEncoderFile)) return;
    }
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, stop);
    {
        std::lock_guard lock(stateMutex_);
        // The folder is recorded before loading starts, so repoDir succeeds even if a later bundle
        // fails.
        repoDirectory_ = folder;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& entry : defaultBundles()) {
        auto model = loadBundle(folder, entry.file);
        // The lock is taken per model, so accessors can read bundles already loaded while the rest
        // are still loading.
        std::lock_guard lock(stateMutex_);
        defaultModels_[entry.file] = std::move(model);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("StyleTTS2 default models loaded in " + platform::format("%.2f", seconds) + "s");
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::defaultModel(const std::string& bundle) const {
    std::lock_guard lock(stateMutex_);
    const auto found = defaultModels_.find(bundle);
    // The bundle is absent both before loadIfNeeded and after unload.
    if (found == defaultModels_.end()) throw StyleTTS2Error::notInitialized();
    return found->second;
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::textEncoder() const {
    return defaultModel(StyleTTS2Names::textEncoderFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::bert() const { return defaultModel(StyleTTS2Names::bertFile); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::refEncoder() const {
    return defaultModel(StyleTTS2Names::refEncoderFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return defaultModel(StyleTTS2Names::fusedDiffusionSamplerFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::durationPredictor() const {
    return defaultModel(StyleTTS2Names::durationPredictorFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::fusedF0nHarSource() const {
    return defaultModel(StyleTTS2Names::fusedF0nHarSourceFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::decoderPre() const {
    return defaultModel(StyleTTS2Names::decoderPreFile);
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::decoderUpsample() const {
    return defaultModel(StyleTTS2Names::decoderUpsampleFile);
}

// The sizes are scanned in their stored order and the first that fits wins: with 64, 128 and 256,
// a count of 100 gives 128 and a count of 300 throws.
int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (int bucket : StyleTTS2Constants::bucketTokenSizes) {
        if (bucket >= tokenCount) return bucket;
    }
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::bertModel(int forTokenCount, std::stop_token stop) {
    // Counts up to defaultBertTokens use the default model, so with the header's 57, a count of 57
    // stays on the default and 58 goes to bucket 64.
    if (forTokenCount <= StyleTTS2Constants::defaultBertTokens) return bert();
    return bucketModel(Family::bert, forTokenCount, stop);
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::samplerModel(int forTokenCount, std::stop_token stop) {
    if (forTokenCount <= StyleTTS2Constants::defaultBertTokens) return fusedDiffusionSampler();
    return bucketModel(Family::sampler, forTokenCount, stop);
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::bucketModel(Family family, int tokenCount, std::stop_token stop) {
    const int bucket = resolveBucket(tokenCount);
    // A reference to one of the two maps; it is only read or written under stateMutex_.
    auto& cache = family == Family::bert ? bucketBertModels_ : bucketSamplerModels_;
    const auto cached = [&]() -> std::shared_ptr<MLModel> {
        std::lock_guard lock(stateMutex_);
        const auto found = cache.find(bucket);
        return found != cache.end() ? found->second : nullptr;
    };
    // A quick lookup without fetchMutex_, so a model already cached never waits behind another
    // bucket's download.
    if (auto model = cached()) return model;
    std::lock_guard fetching(fetchMutex_);
    // A caller that waited may find the model loaded by the one before it.
    if (auto model = cached()) return model;
    // Throws notInitialized when no default load has recorded the folder yet.
    const fs::path folder = repoDir();
    StyleTTS2ResourceDownloader::ensureBucket(bucket, folder, stop);
    auto model = loadBundle(
        folder,
        bucketFile(family == Family::bert ? StyleTTS2Names::bert : StyleTTS2Names::fusedDiffusionSampler, bucket));
    std::lock_guard lock(stateMutex_);
    // Stored only after the fetch and load succeeded, so a failure leaves nothing cached and a
    // later call retries.
    cache[bucket] = model;
    return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(stateMutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// repoDirectory_ is kept, so a later loadIfNeeded reloads from the same folder and bucket requests
// still find it.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(stateMutex_);
    defaultModels_.clear();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace dorive
