#pragma once

#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLState.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Drives the stateful model: its "prefill" and "generate" functions share one state that holds every layer's
// key and value cache in half precision ("k_cache<i>", "v_cache<i>", 512 positions x 1024 values each). The
// operations are serialised; the engine's position counts the cache positions filled so far.
class PocketTtsStateEngine {
public:
    // A voice's caches as raw half-precision bits, ready to be written into the state.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;  // per layer
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0.0f;
        bool operator==(const Fp16Snapshot&) const = default;
    };

    // The engine's own failures, kept apart from the public error so that callers can tell them apart.
    class StateError : public std::exception {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return rendered_.c_str(); }

    private:
        StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual);
        Kind kind_;
        std::string name_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
        std::string rendered_;
    };

    struct Frame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0.0f;
    };

    // Elements of one state buffer: 512 positions x 1024 values.
    static constexpr std::int64_t bufferElements = 512 * 1024;

    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

    float position() const;
    // Writes the snapshot's buffers layer by layer; the position moves only when every write succeeded.
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot() const;
    // Writes token-major conditioning rows (1024 floats each) in blocks of 256. Conditioning that would pass
    // the last cache position is refused before any block runs.
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    // One step: the previous latent (or the BOS embedding) and this step's noise, 32 values each.
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    // A named voice's float caches as half-precision buffers for a model of `layers` layers.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);

    // The copy steps, on one buffer the caller holds exclusively.
    static void validateBuffer(const platform::ml::MLMultiArray& buffer, const std::string& name,
                               std::int64_t expectedCount);
    static void writeBuffer(platform::ml::MLMultiArray& buffer, std::span<const std::uint16_t> values,
                            const std::string& name);
    static std::vector<std::uint16_t> readBuffer(const platform::ml::MLMultiArray& buffer, const std::string& name);
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name) const;

    mutable std::mutex mutex_;  // one operation at a time
    PocketTtsStateModels models_;
    std::shared_ptr<platform::ml::MLState> state_;
    std::int64_t layers_;
    float position_ = 0.0f;
};

}  // namespace dorive
