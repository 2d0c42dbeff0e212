#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// The English grapheme-to-phoneme model: a word no lexicon knows becomes phoneme tokens through a small
// encoder-decoder decoded greedily. Its files ("g2p_vocab.json", "G2PEncoder.mlmodelc",
// "G2PDecoder.mlmodelc") are read from <cache root>/Models/kokoro; nothing is downloaded here. Loading and
// decoding are serialised per instance; the engines share one.
class G2PModel {
public:
    class G2PModelError : public platform::LocalizedError {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static G2PModelError vocabLoadFailed(const std::string& detail);
        static G2PModelError modelLoadFailed(const std::string& detail);
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Kind kind() const { return kind_; }

    private:
        G2PModelError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
        Kind kind_;
    };

    static constexpr int maxDecodeSteps = 64;

    // The process-wide instance the engines use.
    static G2PModel& shared();
    // An instance with its own state (the engines use shared()).
    G2PModel();

    // Loads the vocabulary and both models unless loaded. Throws G2PModelError (missing or malformed
    // files), the cache root's error, a read or JSON error, or the runtime's load error, unchanged.
    void ensureModelsAvailable();

    // The phoneme tokens of the word as given (no case folding or trimming), or none when the decoding
    // yields no mapped phoneme. When the models cannot load and "CI" is in the environment: a warning and none.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

private:
    void loadLocked();

    std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::map<std::string, std::int64_t>> graphemeToId_;
    std::optional<std::map<std::int64_t, std::string>> idToPhoneme_;
    std::int64_t bosTokenId_ = 1;
    std::int64_t eosTokenId_ = 2;
    std::int64_t unkTokenId_ = 3;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace dorive
