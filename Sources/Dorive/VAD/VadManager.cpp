/*
 * Runs a recurrent speech model over 16 kHz audio, chunk by chunk. The constructors validate the
 * configuration, then take the model from the hub, from the caller, or not at all. Each public
 * entry point takes the mutex and calls a Locked variant, so one locked call can chain several
 * steps. Each chunk is brought to 4096 samples, placed after the 64-sample context carried in
 * VadState, and run through pooled input buffers. The returned hidden and cell state, plus the
 * chunk's last 64 samples, become the state for the next chunk.
 */
#include "Dorive/VAD/VadManager.hpp"

#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace dorive {

namespace {

using platform::ml::MLMultiArrayDataType;

std::string lowercasedName(const std::string& text) { return platform::text::LowercasedText(text).text(); }

// The first `count` values of an output, read by its data type and strides (fewer when it holds fewer).
std::vector<float> leadingValues(const platform::ml::MLMultiArray& array, std::size_t count) {
    // Going through a dense float array lets the caller get a flat list whatever the output's
    // storage type or layout.
    const platform::ml::MLShapedArray<float> dense(array);
    const auto& values = dense.scalars();
    // min(count, size) keeps the end iterator in range: asking for 128 state values from a
    // 100-value output returns 100.
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size()))};
}

// The settings a detector is built with, checked where they come in.
VadConfig validatedVadConfig(const VadConfig& config) {
    // This runs in the member initialiser list, so an invalid config throws before any model is
    // downloaded or loaded.
    config.validate();
    return config;
}

}  // namespace

VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler)
    : logger_("VadManager"), config_(validatedVadConfig(config)) {
    const auto start = std::chrono::steady_clock::now();
    loadUnifiedModel(std::nullopt, progressHandler);
    logger_.info(platform::format("VAD system initialized in %.2fs", platform::secondsSince(start)));
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const ProgressHandler& progressHandler)
    : logger_("VadManager"), config_(validatedVadConfig(config)) {
    const auto start = std::chrono::steady_clock::now();
    loadUnifiedModel(modelDirectory, progressHandler);
    logger_.info(platform::format("VAD system initialized in %.2fs", platform::secondsSince(start)));
}

VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : logger_("VadManager"), config_(validatedVadConfig(config)), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// The flag's value is ignored: whatever is passed, vadModel_ stays null, isAvailable reports false
// and processing throws notInitialized.
VadManager::VadManager(bool /*skipModelLoading*/, VadConfig config) : logger_("VadManager"), config_(validatedVadConfig(config)) {}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::files::applicationSupportDirectory() / "Dorive";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  const ProgressHandler& progressHandler) {
    const auto modelsDirectory = baseDirectory.value_or(getDefaultBaseDirectory()) / "Models";
    const auto names = ModelNames::VAD::requiredModels();
    const auto models = ModelHub::loadModels(Repo::vad, std::vector<std::string>(names.begin(), names.end()),
                                             modelsDirectory, config_.computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler);
    // Only the Silero entry is kept. A missing key and a null model under that key both end in
    // modelLoadingFailed, and any other entries the hub returns are dropped.
    const auto found = models.find(ModelNames::VAD::sileroVadFile);
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

std::shared_ptr<platform::ml::MLMultiArray> VadManager::featureValue(const platform::ml::MLFeatureProvider& in,
                                                                     const std::vector<std::string>& matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        const auto value = in.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    const auto outputNames = in.featureNames();
    // Second pass, case-insensitive substring match. For each needle only the first output whose
    // name contains it is tried; if that output is not a multi-array, the search moves to the next
    // needle rather than to later outputs.
    for (const auto& name : matchingSubstrings) {
        const auto needle = lowercasedName(name);
        for (const auto& outputName : outputNames) {
            if (lowercasedName(outputName).find(needle) == std::string::npos) continue;
            const auto value = in.featureValue(outputName);
            if (value && value->multiArrayValue()) return value->multiArrayValue();
            break;
        }
    }
    return nullptr;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, inputState);
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    const VadState state = inputState.value_or(VadState::initial());
    // A chunk longer than 4096 samples is cut. A shorter one is extended with its last sample:
    // 1000 samples ending in 0.3 become those samples plus 3096 copies of 0.3. An empty chunk
    // becomes 4096 zeros.
    std::vector<float> shaped(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min<std::size_t>(chunk.size(), chunkSize)));
    shaped.resize(static_cast<std::size_t>(chunkSize), shaped.empty() ? 0.0f : shaped.back());
    // The next context is the last 64 samples of the shaped chunk, so after a short final chunk it
    // holds repeated padding values.
    std::vector<float> nextContext(shaped.end() - VadState::contextLength, shaped.end());

    const auto output = processUnifiedModel(shaped, state, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    // The comparison is inclusive: a probability exactly equal to defaultThreshold counts as
    // voice.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.processingTime = platform::secondsSince(start);
    result.outputState = {output.hiddenState, output.cellState, std::move(nextContext)};
    return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const platform::ml::MLModel& model) {
    try {
        // Buffers are fetched by key from the memory optimizer, so they are pooled across calls.
        // The audio input is 64 context samples followed by 4096 chunk samples, 4160 in all.
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
        auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, 128}, MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, 128}, MLMultiArrayDataType::float32);

        const auto fill = [](platform::ml::MLMultiArray& array, std::size_t offset, std::span<const float> values,
                             std::size_t limit) {
            const auto length = static_cast<std::size_t>(array.count());
            float* data = array.data<float>();
            // Only a fill at offset 0 zeroes the buffer. The chunk fill at offset 64 must
            // therefore come after the context fill, or the zeroing would wipe the context.
            if (offset == 0) std::fill(data, data + length, 0.0f);
            // The copy is bounded by the values given, the room after the offset and the caller's
            // limit. Short state vectors leave trailing zeros and long ones are cut.
            const std::size_t count = std::min({values.size(), length > offset ? length - offset : 0, limit});
            std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count), data + offset);
        };
        fill(*audio, 0, inputState.context, VadState::contextLength);
        fill(*audio, VadState::contextLength, chunk, static_cast<std::size_t>(chunkSize));
        fill(*hidden, 0, inputState.hiddenState, VadState::stateSize);
        fill(*cell, 0, inputState.cellState, VadState::stateSize);

        const platform::ml::MLDictionaryFeatureProvider provider(
            std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
                {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        const auto prediction = model.prediction(provider);

        const auto probability = featureValue(*prediction, {"vad_output"});
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto newHidden = featureValue(*prediction, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto newCell = featureValue(*prediction, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        const auto first = leadingValues(*probability, 1);
        // An output with no values leaves nothing to read as the probability, so it counts as a
        // processing failure.
        if (first.empty()) throw VadError::modelProcessingFailed("Empty VAD output");
        return {first.front(), leadingValues(*newHidden, VadState::stateSize), leadingValues(*newCell, VadState::stateSize)};
    } catch (const platform::LocalizedError& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.localizedDescription());
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // Every call starts from the initial state, so separate calls never share recurrent state,
    // even on the same manager.
    VadState state = VadState::initial();
    // Chunks step by 4096 samples. For example, 10,000 samples give chunks at 0, 4096 and 8192;
    // the last is only 1808 long and is padded inside processChunkLocked.
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(chunkSize)) {
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), samples.size() - start);
        auto result = processChunkLocked(samples.subspan(start, length), state);
        // Each chunk's output state feeds the next chunk. An exception from any chunk propagates,
        // and the results gathered so far are lost.
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    // Conversion runs before processAudioSamples takes the mutex, so only the model pass is
    // serialised.
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

}  // namespace dorive
