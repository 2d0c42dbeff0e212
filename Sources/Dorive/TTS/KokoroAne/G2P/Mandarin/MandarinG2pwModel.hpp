#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorive {

// The g2pW polyphone model: for each polyphonic character of a sentence, one prediction over the whole
// encoded sentence with "target_position" pointing at the character, and the candidate label with the
// highest logit wins. Calls on one instance run one at a time.
class MandarinG2pwModel {
public:
    class InferenceError : public platform::LocalizedError {
    public:
        enum class Kind { missingOutput, shapeMismatch };
        static InferenceError missingOutput(const std::string& name);
        static InferenceError shapeMismatch(const std::string& detail);
        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }

    private:
        InferenceError(Kind kind, std::string message, std::string payload)
            : LocalizedError(std::move(message)), kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // Target position (in chars) -> chosen catalogue label. Targets out of range, truncated away or without
    // candidates are left out. Any model error ends the call and is thrown (nothing is returned).
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets);

    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    int maxLength() const { return maxLength_; }

private:
    std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, std::int64_t targetPosition) const;
    static std::shared_ptr<platform::ml::MLMultiArray> makeInt32Array(const std::vector<std::int32_t>& values,
                                                                      const std::vector<std::int64_t>& shape);
    static std::vector<float> flatten(const platform::ml::MLMultiArray& array);

    std::mutex mutex_;
    std::shared_ptr<platform::ml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

}  // namespace dorive
