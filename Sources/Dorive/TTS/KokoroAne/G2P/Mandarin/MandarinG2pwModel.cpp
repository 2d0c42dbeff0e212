/*
 * Picks one reading for each polyphonic character with the g2pW model. disambiguate takes the lock
 * and tokenizes the sentence once. For each target that is in range, runOne then runs one
 * prediction: four int32 arrays of shape {1, tokens} plus a one-element target position, read back
 * as a flat float vector of logits. The candidate whose logit is highest is looked up in the
 * catalogue, and its bopomofo label is kept. A missing output or a wrong array size surfaces as
 * InferenceError.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace dorive {

namespace ml = platform::ml;

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError(Kind::missingOutput, "g2pW model output '" + name + "' is missing", name);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError(Kind::shapeMismatch, "g2pW shape mismatch: " + detail, detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                    const std::vector<std::int64_t>& targets) {
    std::map<std::int64_t, std::string> chosen;
    // An empty target list returns before the lock is taken or the text is encoded.
    if (targets.empty()) return chosen;
    std::lock_guard lock(mutex_);
    // One encoding serves every target. maxLength_ can truncate it, so tokenPositionForChar may be
    // shorter than chars, which is why the next check tests both sizes.
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    for (const std::int64_t target : targets) {
        if (target < 0 || target >= static_cast<std::int64_t>(chars.size()) ||
            target >= static_cast<std::int64_t>(encoded.tokenPositionForChar.size())) {
            continue;
        }
        const auto* candidates = catalog_.candidates(chars[static_cast<std::size_t>(target)]);
        if (!candidates || candidates->empty()) continue;
        const auto logits = runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(target)]);
        // The first candidate is the fallback. If no candidate index falls inside the logits, or
        // every score is NaN, the first candidate is still picked.
        std::int64_t best = candidates->front();
        double bestScore = -std::numeric_limits<double>::infinity();
        for (const std::int64_t candidate : *candidates) {
            if (candidate < 0 || candidate >= static_cast<std::int64_t>(logits.size())) continue;
            const double score = logits[static_cast<std::size_t>(candidate)];
            if (score > bestScore) {  // strictly: ties keep the earlier candidate, NaN never wins
                best = candidate;
                bestScore = score;
            }
        }
        // If the catalogue has no label for the winner, the target is left out of the map instead
        // of getting an empty string.
        if (const auto label = catalog_.bopomofo(best)) chosen[target] = *label;
    }
    return chosen;
}

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded,
                                             std::int64_t targetPosition) const {
    // A batch of one: every sequence input has shape {1, token count}, so each vector's length
    // must equal that count.
    const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(encoded.inputIds.size())};
    const std::map<std::string, std::shared_ptr<ml::MLMultiArray>> inputs = {
        {"input_ids", makeInt32Array(encoded.inputIds, shape)},
        {"attention_mask", makeInt32Array(encoded.attentionMask, shape)},
        {"token_type_ids", makeInt32Array(encoded.tokenTypeIds, shape)},
        {"target_position", makeInt32Array({platform::checkedConvert<std::int32_t>(targetPosition, "target position")}, {1})},
    };
    const auto outputs = model_->prediction(ml::MLDictionaryFeatureProvider(inputs));
    // A failed prediction, an absent "logits" feature and a logits value that is not a multi-array
    // are all reported the same way, as missing output.
    const auto logits = outputs ? outputs->featureValue("logits") : std::nullopt;
    if (!logits || !logits->multiArrayValue()) throw InferenceError::missingOutput("logits");
    return flatten(*logits->multiArrayValue());
}

std::shared_ptr<ml::MLMultiArray> MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values,
                                                                    const std::vector<std::int64_t>& shape) {
    const std::int64_t product = platform::checkedElementCount(shape);
    // The element count must match the values exactly. For example, shape {1, 5} with 4 values
    // throws shapeMismatch rather than copying a short buffer.
    if (product != static_cast<std::int64_t>(values.size())) {
        throw InferenceError::shapeMismatch("expected " + std::to_string(product) + " elements for shape " +
                                            ml::shapeDescription(shape) + ", got " + std::to_string(values.size()));
    }
    auto array = std::make_shared<ml::MLMultiArray>(shape, ml::MLMultiArrayDataType::int32);
    // The values are copied raw, in order, into the new int32 buffer. An empty vector skips
    // memcpy.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> MandarinG2pwModel::flatten(const ml::MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    // Fast path: a contiguous float32 array is copied byte for byte. Other data types or layouts
    // go element by element through the linear subscript, each converted with floatValue.
    if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (count > 0) std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
        return values;
    }
    for (std::size_t i = 0; i < count; ++i) values[i] = array[static_cast<std::int64_t>(i)].floatValue();
    return values;
}

}  // namespace dorive
