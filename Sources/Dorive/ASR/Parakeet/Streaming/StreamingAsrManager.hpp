#pragma once

#include "Platform/Audio/PCMBuffer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dorive {

// The one interface through which a front end feeds audio to any chunk-based engine. Every engine is an actor:
// each operation holds the engine's lock from start to end, and callbacks run under it (so they must not call
// back into the engine). Callers issue one operation at a time per engine.
//
// Order for one stream: loadModels() once; appendAudio() and processBufferedAudio() as audio arrives;
// getPartialTranscript() at any time; finish() for the text; reset() before the next stream; cleanup() at
// the end. appendAudio() alone never decodes.
class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string& transcript)>;

    virtual ~StreamingAsrManager() = default;

    // Human-readable name of the engine set-up.
    virtual std::string displayName() const = 0;
    // Downloads what is missing into the default location, then loads.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono 32-bit float and appends it; no decoding.
    virtual void appendAudio(const platform::audio::PCMBuffer& buffer) = 0;
    // Decodes every complete chunk the pending samples hold.
    virtual void processBufferedAudio() = 0;
    // Decodes what is left and returns the final transcript.
    virtual std::string finish() = 0;
    // Forgets the stream (samples, tokens, decoder and encoder state) and keeps the models.
    virtual void reset() = 0;
    // Resets and releases the models. Never fails.
    virtual void cleanup() = 0;
    // Receives the growing transcript while chunks are decoded (replaces an earlier one).
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The transcript decoded so far.
    virtual std::string getPartialTranscript() = 0;
};

// Start time in milliseconds of every token decoded so far, in token order.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual std::vector<std::int64_t> getTokenTimestampsMs() = 0;
};

// The vocabulary piece of every token decoded so far, word-boundary marks included.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() = 0;
};

// Stream times in milliseconds at which an end of utterance was confirmed.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual std::vector<std::int64_t> getEouTimestampsMs() = 0;
};

}  // namespace dorive
