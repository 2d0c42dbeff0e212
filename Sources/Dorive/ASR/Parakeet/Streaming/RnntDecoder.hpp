#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// A model output the RNN-T search needs was missing.
class RnntDecoderError : public platform::LocalizedError {
public:
    static RnntDecoderError missingOutput(const std::string& name) { return RnntDecoderError(name); }
    const std::string& name() const { return name_; }

private:
    explicit RnntDecoderError(std::string name)
        : LocalizedError("RNNT decoder missing expected output: " + name), name_(std::move(name)) {}
    std::string name_;
};

// The greedy RNN-T search of the end-of-utterance engine: walks the encoder frames of one chunk, asks the
// prediction and joint networks for the best token at each step, and stops the chunk at the end-of-utterance
// token. The LSTM state and the last token carry over from chunk to chunk. Reference form: a decoder and a
// joint model per step; fused form: one model per step. Not safe for concurrent use.
class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;     // neither blank nor end of utterance
        std::vector<std::int64_t> tokenFrames;  // encoder frame (within the chunk) of each token
        bool eouDetected = false;
    };

    // What carries between chunks; the arrays are replaced, never written, so a copy is a snapshot.
    struct State {
        std::shared_ptr<platform::ml::MLMultiArray> hState;
        std::shared_ptr<platform::ml::MLMultiArray> cState;
        std::int32_t lastToken = 1026;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel, std::shared_ptr<platform::ml::MLModel> jointModel,
                std::shared_ptr<platform::ml::MLModel> fusedModel = nullptr);

    // Zero LSTM state of [1, 1, 640], last token the blank.
    void resetState();

    // Decodes frames skipFrames ..< min(T, validOutLen) of a [1, D, T] encoder output. timeOffset is not used:
    // frames are counted within this output. Model errors pass on; a missing output is RnntDecoderError. On a
    // failure the state keeps the tokens emitted before the failing step.
    DecodeResult decodeWithEOU(const platform::ml::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

    const State& state() const { return state_; }
    void restoreState(State state) { state_ = std::move(state); }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

private:
    struct Step {
        std::int32_t token;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };
    Step step(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep) const;

    std::shared_ptr<platform::ml::MLModel> decoderModel_;
    std::shared_ptr<platform::ml::MLModel> jointModel_;
    std::shared_ptr<platform::ml::MLModel> fusedModel_;
    State state_;
};

}  // namespace dorive
