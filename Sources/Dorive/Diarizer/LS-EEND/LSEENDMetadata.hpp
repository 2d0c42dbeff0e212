#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace dorive {

// The geometry an LS-EEND bundle declares about itself (its "config" metadata document), from which the
// feature front end, the chunking and the state shapes are derived.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;         // output frames per model call
    float frameDurationSeconds = 0;     // seconds per output frame
    std::int64_t maxSpeakers = 0;       // speaker slots per output frame
    std::int64_t sampleRate = 0;        // audio rate of the features
    std::int64_t maxNspks = 0;          // speaker dimension of the decoder's state
    std::int64_t hopLength = 0;         // mel hop in samples
    std::int64_t winLength = 0;         // mel window in samples
    std::int64_t nMels = 0;             // mel bands per feature frame
    std::int64_t contextSize = 0;       // mel frames of context on each side of a chunk
    std::int64_t subsampling = 0;       // mel frames per output frame
    std::int64_t convDelay = 0;         // output frames by which the output lags the input
    std::int64_t nUnits = 0;            // model width
    std::int64_t nHeads = 0;            // retention heads
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // The document with every field, keys in camelCase or snake_case (converted: the first part lower-cased,
    // later parts capitalised, leading and trailing underscores kept). Throws nlohmann::json::exception for text
    // that is not JSON, a missing key or a value of the wrong type (integers must be JSON integers within 64
    // bits), and platform::InvalidValueError for a geometry no model can have (below).
    static LSEENDMetadata decode(const std::string& document);
    // The sixteen fields under their camelCase names, in declaration order.
    std::string encode() const;

    // nUnits / nHeads.
    std::int64_t headDim() const { return nUnits / nHeads; }
    // (chunkSize - 1) x subsampling + 2 x contextSize + 1: the mel frames of one model input.
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two at least winLength (0 for a winLength of 0 or less).
    std::int64_t nFFT() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

// Key conversion of the metadata document: "enc_n_layers" -> "encNLayers", keys without underscores unchanged.
std::string lseendCamelCaseKey(const std::string& key);

}  // namespace dorive
