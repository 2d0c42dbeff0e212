/*
 * Loads and holds the PocketTTS models for one language, precision and placement, along with their
 * discovered names, constants, voices and voice-cloning assets. loadIfNeeded downloads through
 * PocketTtsResourceDownloader, then fills either the state-model pair or four separate models with
 * their keys. The getters then copy out under mutex_ and throw modelNotFound for anything absent.
 * The Mimi encoder loads separately through loadMimiEncoderIfNeeded, which cloneVoice needs first,
 * and its source decides whether a speaker projection is added. Slow loads run outside mutex_,
 * serialized by their own mutexes, and their results are published under mutex_ at the end.
 */
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"

#include "Platform/Files/Files.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace dorive {

namespace fs = std::filesystem;
namespace MN = ModelNames::PocketTTS;
using MLModelConfigurationUtils::configurationFor;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

// Two decimals, e.g. 1.234 seconds becomes "1.23s"; snprintf truncates to the buffer.
std::string elapsedSecondsText(std::chrono::steady_clock::time_point start) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2fs", platform::secondsSince(start));
    return text;
}

// Works for shared_ptr and optional alike. An empty value throws modelNotFound carrying what;
// otherwise the same object is returned by reference, so callers copy it while still holding
// mutex_.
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

// Takes no lock; loadIfNeeded calls it while holding mutex_. The state placement counts as loaded
// without step models or layer keys; condPrefill is never checked.
bool PocketTtsModelStore::isLoaded() const {
    if (!constants_ || !mimiDecoderModel_ || !mimiKeys_) return false;
    if (placement_ == PocketTtsModelPlacement::aneState) return stateModels_.has_value();
    return condStepModel_ && flowlmStepModel_ && flowDecoderModel_ && condLayerKeys_ && flowlmLayerKeys_;
}

// loadMutex_ makes concurrent callers wait for a single load instead of downloading twice. mutex_
// is held only for quick checks and publishing, so getters are not blocked by the slow work.
void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (isLoaded()) return;
    }
    // If the download throws, nothing is stored. languageRoot_ is published at once, so repoDir
    // and voiceData work even if a model load below fails.
    const fs::path root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, stop);
    {
        std::lock_guard lock(mutex_);
        languageRoot_ = root;
    }
    logger_.info("Loading PocketTTS CoreML models (language=" + rawValue(language_) + ", precision=" +
                 caseName(precision_) + ")...");
    const auto layers = static_cast<std::int64_t>(transformerLayers(language_));

    // One compiled package is loaded twice, once per function. Step models and layer keys stay
    // unset, so condStep, flowlmStep, flowDecoder and their key getters throw in this mode.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        const auto started = std::chrono::steady_clock::now();
        const auto units = MLComputeUnits::cpuAndNeuralEngine;
        PocketTtsStateModels state{
            MLModel::load(root / MN::pocketStateFile, configurationFor(units, MN::StateFunction::prefill)),
            MLModel::load(root / MN::pocketStateFile, configurationFor(units, MN::StateFunction::generate))};
        logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
        // The Mimi decoder runs CPU-only and has its names discovered in every placement.
        auto mimi = MLModel::load(root / MN::mimiDecoderFile, configurationFor(MLComputeUnits::cpuOnly));
        auto mimiKeys = PocketTtsMimiKeys::discover(*mimi);
        logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
        logger_.info("PocketTTS state-pipeline models loaded in " + elapsedSecondsText(started));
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
    // List position is the index into models below: 0 cond prefill, 1 flow LM step, 2 flow
    // decoder, 3 Mimi decoder. The ane placement swaps in fixed-name files that aneKeys describes
    // instead of discovery.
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
        models.push_back(MLModel::load(root / file, configurationFor(units)));
        logger_.info("Loaded " + file + " (computeUnits=" + std::to_string(platform::ml::rawValue(units)) + ")");
    }
    using Kind = PocketTtsLayerKeys::ModelKind;
    // Discovery may throw here; nothing is stored yet, so the loaded models are simply dropped.
    const auto condKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::cond)
                              : PocketTtsLayerKeys::discover(*models[0], Kind::cond, layers, MN::condPrefill);
    const auto flowKeys = ane ? PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM)
                              : PocketTtsLayerKeys::discover(*models[1], Kind::flowLM, layers, MN::flowlmStep);
    auto mimiKeys = PocketTtsMimiKeys::discover(*models[3]);
    logger_.info("All PocketTTS models loaded in " + elapsedSecondsText(started));
    auto constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger_.info("PocketTTS constants loaded");

    // Every piece in place at once: a failure above leaves the store as unloaded as it was.
    std::lock_guard lock(mutex_);
    // Step and prefill share one cond model and one set of keys, so hasCondPrefill turns true only
    // after a non-state load.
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

// Returns a copy of the pair and throws if the state placement was never loaded.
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

// Unlike the other getters, returns empty rather than throwing when nothing is loaded.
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

// The cache lookup is locked but the download is not, so two callers for the same uncached voice
// may both download, and the later result replaces the earlier one. Needs languageRoot_ from
// loadIfNeeded.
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

// Non-English languages try a pack-local encoder first and fall back to the shared one when none
// is returned; English always uses the shared one. The pack-local flag is stored with the model
// and later decides whether cloning adds a projection.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
    std::lock_guard loading(encoderLoadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    const auto units = configurationFor(MLComputeUnits::cpuAndGPU);
    if (language_ != PocketTtsLanguage::english) {
        if (const auto packEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stop)) {
            logger_.info("Loading pack-local Mimi encoder (" + rawValue(language_) + ")...");
            const auto started = std::chrono::steady_clock::now();
            auto model = MLModel::load(*packEncoder, units);
            {
                std::lock_guard lock(mutex_);
                mimiEncoderModel_ = std::move(model);
                mimiEncoderIsPackLocal_ = true;
            }
            logger_.info("Mimi encoder loaded in " + elapsedSecondsText(started));
            return;
        }
    }
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto started = std::chrono::steady_clock::now();
    auto model = MLModel::load(shared, units);
    {
        std::lock_guard lock(mutex_);
        mimiEncoderModel_ = std::move(model);
        mimiEncoderIsPackLocal_ = false;
    }
    logger_.info("Mimi encoder loaded in " + elapsedSecondsText(started));
}

std::shared_ptr<MLModel> PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return loaded(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Downloads nothing: true if the pack-local encoder sits in the language root or the shared one
// sits two directories above it. Returns false before a root exists; filesystem errors count as
// absent.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        if (!languageRoot_) return false;
        root = *languageRoot_;
    }
    std::error_code ignored;
    if (fs::exists(root / MN::mimiEncoderV3File, ignored)) return true;
    return fs::exists(root.parent_path().parent_path() / MN::mimiEncoderFile, ignored);
}

// A pack-local encoder comes without a projection. The shared encoder gets whatever
// loadSpeakerProjection finds, which may also be none.
std::pair<std::shared_ptr<MLModel>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> PocketTtsModelStore::cloningTools() {
    bool packLocal = false;
    std::shared_ptr<MLModel> encoder;
    {
        std::lock_guard lock(mutex_);
        encoder = loaded(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
        packLocal = mimiEncoderIsPackLocal_;
    }
    if (packLocal) return {encoder, std::nullopt};
    return {encoder, loadSpeakerProjection()};
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& recording) {
    const auto [encoder, projection] = cloningTools();
    return PocketTtsVoiceCloner::cloneVoice(recording, *encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) {
    const auto [encoder, projection] = cloningTools();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

// Only success is cached, so missing or wrong-sized files are retried, and warned about again, on
// every call. Each file must hold exactly 32768 floats.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        if (speakerProjectionCache_) return speakerProjectionCache_;
        if (!languageRoot_) return std::nullopt;
        root = *languageRoot_;
    }
    constexpr std::size_t values = 32768;
    if (auto pinv = loadFloatBin(root.parent_path().parent_path() / MN::encoderRecoverPinvFile, values)) {
        if (auto target = loadFloatBin(root / MN::constantsBinDir / MN::speakerProjWeightFile, values)) {
            std::lock_guard lock(mutex_);
            speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
            return speakerProjectionCache_;
        }
    }
    const std::string raw = rawValue(language_);
    // The warning follows the layer count: 24-layer packs lack the projection files, and other
    // non-English packs lack a pack-local encoder. English with another layer count logs nothing.
    if (transformerLayers(language_) == 24) {
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live "
                        "voice cloning will not place the voice correctly until they are available.");
    } else if (language_ != PocketTtsLanguage::english) {
        logger_.warning("PocketTTS live voice cloning for the " + raw +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                        "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
                        "can be downloaded, or use the 24-layer variant (" + raw + "_24l).");
    }
    return std::nullopt;
}

// Returns the floats only if the file holds exactly expectedCount of them; for example, 32768
// values need 131072 bytes. A stat or read failure yields nullopt rather than an exception.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file, std::size_t expectedCount) const {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    const std::size_t expectedBytes = expectedCount * sizeof(float);
    // The size is known before reading: a wrong file is never read whole.
    if (size != expectedBytes) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(size) +
                        " bytes, expected " + std::to_string(expectedBytes) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::files::readBytes(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Checked again because the file can change between the size query and the read.
    if (bytes.size() != expectedBytes) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes.size()) +
                        " bytes, expected " + std::to_string(expectedBytes) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    // The bytes are copied unchanged, so the file must already use the host's float format and
    // byte order.
    std::memcpy(values.data(), bytes.data(), expectedBytes);
    return values;
}

}  // namespace dorive
