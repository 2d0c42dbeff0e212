/*
 * Runs the Supertonic3 engine behind a lock-guarded pair of shared pointers. initialize builds and
 * loads a model store, reads the unicode indexer and publishes store and synthesizer together.
 * synthesize copies the synthesizer pointer under the lock and then works without the lock, so
 * that object stays alive even if cleanup runs. Text flows through chunking by language, fitting
 * to the models' input limit, inference per piece, and joining with silence. cleanup swaps the
 * pair out and unloads the store outside the lock.
 */
#include "Dorive/TTS/Supertonic3Manager.hpp"

#include "Dorive/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Supertonic3ModelStore.hpp"
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cmath>
#include <stdexcept>

namespace dorive {

namespace fs = std::filesystem;
namespace Constants = Supertonic3Constants;
using platform::ml::MLComputeUnits;

namespace {

// The silence between chunks, refused unless it is a finite, non-negative number of samples.
std::size_t silenceSamples(float silenceDuration, std::int64_t sampleRate) {
    // At 44100 Hz the default 0.05 s gives about 2205 samples, truncated by the cast below.
    const float samples = silenceDuration * static_cast<float>(sampleRate);
    // NaN and infinity fail isfinite and negatives are refused; 2^31 and above are refused as
    // well.
    if (!std::isfinite(samples) || samples < 0.0f || samples >= 2147483648.0f) {
        throw platform::InvalidValueError("Supertonic3 silence duration out of range: " + std::to_string(silenceDuration));
    }
    return static_cast<std::size_t>(samples);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : logger_("Supertonic3Manager"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator) {}

Supertonic3Manager::~Supertonic3Manager() = default;

std::shared_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          std::stop_token stop) {
    // If initialize throws, the exception passes on and the new manager is released.
    auto manager = std::make_shared<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(stop);
    return manager;
}

Supertonic3Manager::Components Supertonic3Manager::components() const {
    std::lock_guard lock(mutex_);
    return components_;
}

bool Supertonic3Manager::isAvailable() const { return components().synthesizer != nullptr; }

void Supertonic3Manager::initialize(std::stop_token stop) {
    // Overlapping initialisations wait for each other instead of loading twice.
    std::lock_guard initializing(initializeMutex_);
    // A caller that waited on initializeMutex_ for another initialisation finds the components
    // published and returns at once.
    if (isAvailable()) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded(stop);
    auto indexer = Supertonic3UnicodeProcessor::readIndexer(store->unicodeIndexerURL());
    auto synthesizer =
        std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)));
    {
        std::lock_guard lock(mutex_);
        // Published only after every step above succeeded; an earlier throw leaves components_
        // empty, so the manager stays not ready and can be initialised again.
        components_ = {std::move(store), std::move(synthesizer)};
    }
    logger_.info("Supertonic-3 ready (compute units: " + computeUnitsLogName(computeUnits_) + ")");
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                          float speed, float silenceDuration) {
    // A copy taken under mutex_, so this call keeps the synthesizer alive even if cleanup clears
    // components_ meanwhile.
    const auto synthesizer = components().synthesizer;
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    if (totalSteps < 0)
        throw platform::InvalidValueError("Supertonic3 step count must not be negative: " + std::to_string(totalSteps));
    // "ko" or "ja" gives 57 characters per chunk, any other code 70.
    const auto maxLen = Constants::isCJKLanguage(language) ? Constants::maxChunkLengthCJK : Constants::maxChunkLengthLatin;
    const auto chunks = Supertonic3TextChunker::chunk(text, maxLen);
    // Checked before the silence length, so empty text reports emptyText even when silenceDuration
    // is also bad.
    if (chunks.empty()) throw Supertonic3Error::emptyText();
    // The sample rate comes from the loaded configuration rather than the constant.
    const std::vector<float> silence(silenceSamples(silenceDuration, synthesizer->store()->config().ae.sampleRate), 0.0f);

    // A chunk whose normalised form outgrows the models' 128 scalars (Hangul, accents) is spoken in pieces.
    std::vector<std::string> pieces;
    for (const auto& chunk : chunks) {
        auto fitting = Supertonic3UnicodeProcessor::fittingPieces(chunk, language);
        pieces.insert(pieces.end(), fitting.begin(), fitting.end());
    }
    // Checked again because fittingPieces may return nothing for every chunk.
    if (pieces.empty()) throw Supertonic3Error::emptyText();

    Result result;
    // Pieces run one after another; an exception from any of them discards result, so no partial
    // audio is returned.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto piece = synthesizer->infer(pieces[i], language, style, totalSteps, speed);
        if (i == 0) {
            result = {std::move(piece.samples), piece.duration};
            continue;
        }
        result.samples.insert(result.samples.end(), silence.begin(), silence.end());
        result.samples.insert(result.samples.end(), piece.samples.begin(), piece.samples.end());
        // Adds the nominal silence seconds rather than sample counts: pieces of 1.0 s and 1.5 s
        // with 0.05 s of silence give 2.55.
        result.duration += silenceDuration + piece.duration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    // Moved out under the lock and unloaded after it is released, so readers of components() do
    // not wait on the unload.
    Components dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(components_);
        components_ = {};
    }
    if (dropped.store) dropped.store->unload();
}

}  // namespace dorive
