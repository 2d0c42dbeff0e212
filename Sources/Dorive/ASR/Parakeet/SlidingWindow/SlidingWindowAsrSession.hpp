#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Dorive/ASR/Parakeet/StreamingModelVariant.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace dorive {

// Microphone and system audio transcribed side by side: at most one sliding-window stream per source, all over
// one TDT model set downloaded and loaded once, and beside them at most one streaming-family engine per source.
// It creates, hands out, forgets and winds down these objects; it routes no audio or text itself.
//
// An actor: state changes hold one lock briefly. Model loading is serialised, so overlapping first calls
// download and load once; overlapping creations for one source return the stream registered first.
class SlidingWindowAsrSession {
public:
    using Streams = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;
    using Engines = std::map<AudioSource, std::shared_ptr<StreamingAsrManager>>;
    // Builds a stream's manager (the real one unless a caller wants to steer its TDT engine).
    using StreamFactory = std::function<std::shared_ptr<SlidingWindowAsrManager>(const SlidingWindowAsrConfig&)>;

    explicit SlidingWindowAsrSession(StreamFactory streamFactory = {});

    // Downloads (v3, int8, default models folder) and loads the shared TDT set unless one is held.
    void loadModels();
    // The source's stream: the existing one (the configuration is then not applied), or a new one loaded with
    // the shared set and started. Errors: the model load's, modelsNotLoaded, the stream's load or start errors.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the stream without cancelling it.
    void removeStream(AudioSource source);
    Streams activeStreams() const;

    // The source's engine: the existing one whatever variant is asked, or a new one of the variant that loads
    // its own models. Load errors pass on with nothing registered.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the engine without resetting it.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (errors ignored), forgets them all and drops the model set.
    void cleanup();

    bool hasLoadedModels() const;

private:
    AppLogger logger_{"SlidingWindowSession"};
    StreamFactory streamFactory_;
    std::mutex loadMutex_;  // serialises model loading, taken before mutex_
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    Streams streams_;
    Engines engines_;
};

}  // namespace dorive
