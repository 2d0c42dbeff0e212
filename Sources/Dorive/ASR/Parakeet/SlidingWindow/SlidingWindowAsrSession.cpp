/*
 * Keeps a per-source registry of sliding-window streams and streaming engines, with all streams
 * built over one TDT model set that is loaded once and kept until cleanup drops it. createStream
 * and createEngine first look for an existing entry. If there is none, they build and load a new
 * object outside the state lock and then register it with emplace, so when two calls race for one
 * source the first registered object wins. loadMutex_ serialises model loading and is taken before
 * mutex_. mutex_ guards the model set and both maps and is held only for short copies and lookups.
 * cleanup snapshots the maps, winds each object down without the lock, then clears everything.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include <utility>
#include <vector>

namespace dorive {

// An empty factory is replaced by one that calls SlidingWindowAsrManager::make, so streamFactory_
// is always callable after construction.
SlidingWindowAsrSession::SlidingWindowAsrSession(StreamFactory streamFactory)
    : streamFactory_(streamFactory ? std::move(streamFactory) : StreamFactory([](const SlidingWindowAsrConfig& config) {
          return SlidingWindowAsrManager::make(config);
      })) {
    logger_.info("Created new SlidingWindowAsrSession");
}

bool SlidingWindowAsrSession::hasLoadedModels() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

void SlidingWindowAsrSession::loadModels() {
    // loadMutex_ is held across the whole download and load, so a second caller waits here and
    // then finds the models at the check below. hasLoadedModels takes mutex_ inside, which keeps
    // the lock order loadMutex_ then mutex_.
    std::lock_guard loading(loadMutex_);
    if (hasLoadedModels()) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    // Download and load run without mutex_, so lookups and registrations are not held up. If
    // either throws, the error propagates and loadedModels_ stays empty.
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    {
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    // An existing stream is returned as is, and the config passed here is not applied to it.
    if (auto existing = getStream(source)) {
        logger_.warning(std::string("Stream already exists for source: ") + name(source) + ". Returning existing stream.");
        return existing;
    }
    // The model set is copied under the lock so this call keeps a usable set even if cleanup
    // resets loadedModels_ meanwhile.
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    // With nothing held yet, loadModels loads the set (or waits for a concurrent load) and the set
    // is read again. If it is still empty, for example because cleanup ran in between,
    // modelsNotLoaded is thrown below.
    if (!models) {
        loadModels();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    if (!models) throw SlidingWindowAsrError::modelsNotLoaded();

    logger_.info(std::string("Creating new stream for source: ") + name(source));
    // The stream is built, loaded and started without mutex_. An error from any of these
    // propagates, and nothing is registered.
    auto stream = streamFactory_(config);
    stream->loadModels(*models);
    stream->startStreaming(source);

    std::shared_ptr<SlidingWindowAsrManager> registered;
    {
        std::lock_guard lock(mutex_);
        // emplace never overwrites, so only the first stream registered for a source is kept.
        auto [at, inserted] = streams_.emplace(source, stream);
        if (inserted) return stream;
        registered = at->second;
    }
    // Another call registered a stream for the source meanwhile: that one stands, this one is wound down.
    stream->cancel();
    return registered;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info(std::string("Removed stream for source: ") + name(source));
}

SlidingWindowAsrSession::Streams SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    if (auto existing = getEngine(source)) {
        logger_.warning(std::string("Engine already exists for source: ") + name(source) + ". Returning existing engine.");
        return existing;
    }
    logger_.info("Creating " + displayName(variant) + " engine for source: " + name(source));
    // The engine loads its own models here rather than the shared set. If another call registers
    // an engine for the source first, that engine is returned and this one is dropped.
    std::shared_ptr<StreamingAsrManager> engine = createManager(variant);
    engine->loadModels();

    std::shared_ptr<StreamingAsrManager> registered;
    {
        std::lock_guard lock(mutex_);
        auto [at, inserted] = engines_.emplace(source, engine);
        if (inserted) return engine;
        registered = at->second;
    }
    return registered;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info(std::string("Removed engine for source: ") + name(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    Streams streams;
    Engines engines;
    {
        std::lock_guard lock(mutex_);
        // The maps are copied under the lock and worked on without it, so cancel and reset run
        // without mutex_ held.
        streams = streams_;
        engines = engines_;
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info(std::string("Cancelled stream for source: ") + name(source));
    }
    for (const auto& [source, engine] : engines) {
        // Errors from reset are swallowed so that one failing engine does not stop the rest from
        // being reset and the maps from being cleared.
        try {
            engine->reset();
        } catch (...) {
        }
        logger_.info(std::string("Reset engine for source: ") + name(source));
    }
    {
        std::lock_guard lock(mutex_);
        streams_.clear();
        engines_.clear();
        // With the model set dropped, the next createStream downloads and loads it again.
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace dorive
