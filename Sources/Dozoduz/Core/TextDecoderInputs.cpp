// The decoder inputs every TextDecoding gets: creation, the forced prompt of a window, and the in-place
// writes of one step's cache updates.
#include "Dozoduz/Core/Models/PipelineComponents.hpp"

#include "DadodizUroz/MultiArrayExtensions.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>

namespace dozoduz {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Returns the model-reported size only when it is present and at least 1; an absent size, zero or
// a negative value throws prepareDecoderInputsFailed with the given message.
std::int64_t requirePositive(const std::optional<std::int64_t>& size, const char* message) {
    if (!size || *size < 1) throw WhisperError::prepareDecoderInputsFailed(message);
    return *size;
}

// Keeps the entries below specialTokenBegin of the last `count` entries of a list.
std::vector<std::int64_t> lastOrdinaryTokens(const std::vector<std::int64_t>& tokens, std::int64_t count,
                                             std::int64_t specialTokenBegin) {
    const auto size = static_cast<std::int64_t>(tokens.size());
    // The window of the last `count` entries is taken before filtering, so fewer than `count` may
    // come back. For 5 tokens and a count of 3 the scan starts at index 2. A count above the list
    // size starts at the front, and a count of 0 yields an empty list.
    const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(std::max<std::int64_t>(0, size - count));
    std::vector<std::int64_t> kept;
    std::copy_if(first, tokens.end(), std::back_inserter(kept), [&](std::int64_t t) { return t < specialTokenBegin; });
    return kept;
}

// The cache writers below copy raw 16-bit words, so every array they touch must really hold
// float16. Any other data type throws decodingLogitsFailed naming `what`.
void requireHalf(const MLMultiArray& array, const char* what) {
    if (array.dataType() != MLMultiArrayDataType::float16) {
        throw WhisperError::decodingLogitsFailed(std::string(what) + " must hold half-precision values");
    }
}

}  // namespace

// Allocates one zero-filled set of decoder arrays sized from the model and stores `withPrompt` as
// the initial prompt. Only cache position 0 is opened for the first call. Any missing or
// non-positive model size throws before anything is allocated.
std::shared_ptr<DecodingInputsType> TextDecoding::prepareDecoderInputs(const std::vector<std::int64_t>& withPrompt) {
    const auto embedDim = requirePositive(kvCacheEmbedDim(), "Unable to determine kvCacheEmbedDim");
    const auto maxLength = requirePositive(kvCacheMaxSequenceLength(), "Unable to determine kvCacheMaxSequenceLength");
    const auto frames = requirePositive(windowSize(), "Unable to determine encoderOutputDim");
    // The loop and the reset write positions up to maxTokenContext - 1.
    if (maxLength < Constants::maxTokenContext) {
        throw WhisperError::prepareDecoderInputsFailed("The decoder's cache holds " + std::to_string(maxLength) +
                                                       " positions, fewer than the token context of " +
                                                       std::to_string(Constants::maxTokenContext));
    }
    // The cache keeps token positions on its last axis and embedding channels on axis 1. The
    // alignment weights hold one row per position and one column per encoder frame.
    const std::vector<std::int64_t> cacheShape{1, embedDim, 1, maxLength};
    const std::vector<std::int64_t> alignmentShape{maxLength, frames};
    platform::checkedElementCount(cacheShape, "key-value cache");
    platform::checkedElementCount(alignmentShape, "alignment weights");

    using dadodizuroz::Float16;
    auto inputIds = dadodizuroz::makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
    auto cacheLength = dadodizuroz::makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
    auto keyCache = dadodizuroz::makeMultiArray(cacheShape, MLMultiArrayDataType::float16, Float16(0.0f));
    auto valueCache = dadodizuroz::makeMultiArray(cacheShape, MLMultiArrayDataType::float16, Float16(0.0f));
    auto alignmentWeights = dadodizuroz::makeMultiArray(alignmentShape, MLMultiArrayDataType::float16, Float16(0.0f));
    // The update mask marks the one position the next call writes. The padding mask puts -10000 on
    // every position not yet filled; position 0 is opened and marked for writing just below.
    auto updateMask = dadodizuroz::makeMultiArray({1, maxLength}, MLMultiArrayDataType::int32, std::int32_t{0});
    auto paddingMask = dadodizuroz::makeMultiArray({1, maxLength}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    (*updateMask)[0] = 1;
    (*paddingMask)[0] = 0;
    return std::make_shared<DecodingInputs>(withPrompt, std::move(inputIds), std::move(cacheLength), std::move(keyCache),
                                            std::move(valueCache), std::move(alignmentWeights), std::move(updateMask),
                                            std::move(paddingMask));
}

// Rebuilds the forced prompt from the tokenizer's special tokens and the options, stores it on the
// inputs and reopens position 0. The pointer passed in is returned as it came. Without options the
// prompt is the start-of-transcript token alone.
std::shared_ptr<DecodingInputsType> TextDecoding::prefillDecoderInputs(std::shared_ptr<DecodingInputsType> decoderInputs,
                                                                       const std::optional<DecodingOptions>& withOptions) {
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    auto inputs = std::dynamic_pointer_cast<DecodingInputs>(decoderInputs);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");

    const auto& special = tokenizer->specialTokens();
    std::vector<std::int64_t> prompt{special.startOfTranscriptToken};
    if (withOptions) {
        const auto& options = *withOptions;
        // Only multilingual models get a language token and a task token. A language or task
        // string the tokenizer does not know falls back to the English or transcribe token.
        if (isModelMultilingual()) {
            const auto language = options.language.value_or(Constants::defaultLanguageCode);
            prompt.push_back(tokenizer->convertTokenToId("<|" + language + "|>").value_or(special.englishToken));
            const auto task = options.task == DecodingTask::translate ? "<|translate|>" : "<|transcribe|>";
            prompt.push_back(tokenizer->convertTokenToId(task).value_or(special.transcribeToken));
        }
        // The zero timestamp token is forced unless timestamps are off; decodeText may swap it for
        // the model's own timestamp.
        prompt.push_back(options.withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
        if (options.promptTokens) {
            // Previous text keeps at most its last 111 entries, with special tokens dropped. It
            // goes in front of the whole prompt, behind startOfPreviousToken. If nothing survives,
            // no marker is added.
            const auto kept = lastOrdinaryTokens(*options.promptTokens, 111, special.specialTokenBegin);
            if (!kept.empty()) {
                std::vector<std::int64_t> withPrevious{special.startOfPreviousToken};
                withPrevious.insert(withPrevious.end(), kept.begin(), kept.end());
                withPrevious.insert(withPrevious.end(), prompt.begin(), prompt.end());
                prompt = std::move(withPrevious);
            }
        }
        if (options.prefixTokens) {
            const auto n = static_cast<std::int64_t>(prompt.size());
            // The prefix window shrinks as the prompt grows. With a 4-token prompt m is 112. With
            // 111 previous tokens plus the marker plus 4 (n = 116), m is 222 - 116 = 106. From n =
            // 222 on, m is 0 and no prefix is kept.
            const std::int64_t m = n <= 110 ? 112 : std::max<std::int64_t>(0, 222 - n);
            const auto kept = lastOrdinaryTokens(*options.prefixTokens, m, special.specialTokenBegin);
            prompt.insert(prompt.end(), kept.begin(), kept.end());
        }
    }
    // Only position 0 of the two masks is set again; every other position keeps what the inputs
    // already hold.
    inputs->setInitialPrompt(std::move(prompt));
    (*inputs->kvCacheUpdateMask())[0] = 1;
    (*inputs->decoderKeyPaddingMask())[0] = 0;
    return decoderInputs;
}

// Copies every position of the key and value slices into the caches, starting at position
// insertAtIndex on the last axis, for each embedding row. Axes 0 and 2 are always read and written
// at index 0.
void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice, MLMultiArray& valueTensor,
                                 const MLMultiArray& valueSlice, std::int64_t insertAtIndex) {
    for (const MLMultiArray* array : std::initializer_list<const MLMultiArray*>{&keyTensor, &keySlice, &valueTensor, &valueSlice}) requireHalf(*array, "Cache updates");
    // Both caches must share one 4-D shape, and both slices must share another 4-D shape with the
    // caches' embedding size. The slices must also share strides, so that a single source offset
    // serves both key and value.
    if (keyTensor.shape().size() != 4 || keySlice.shape().size() != 4 || keyTensor.shape() != valueTensor.shape() ||
        keySlice.shape() != valueSlice.shape() || keySlice.shape()[1] != keyTensor.shape()[1] ||
        keySlice.strides() != valueSlice.strides()) {
        throw WhisperError::decodingLogitsFailed("Cache updates of shape " + platform::ml::shapeDescription(keySlice.shape()) +
                                                 " do not fit caches of shape " +
                                                 platform::ml::shapeDescription(keyTensor.shape()));
    }
    const auto positions = keySlice.shape()[3];
    const auto length = keyTensor.shape()[3];
    // The end check is written as insertAtIndex > length - positions so that the sum cannot
    // overflow. With a length of 10 and one position, indices 0 to 9 pass and 10 throws.
    if (insertAtIndex < 0 || positions > length || insertAtIndex > length - positions) {
        throw WhisperError::decodingLogitsFailed("Cache updates at position " + std::to_string(insertAtIndex) +
                                                 " run past a cache of " + std::to_string(length) + " positions");
    }
    const auto embedDim = keyTensor.shape()[1];
    const auto& s = keySlice.strides();
    const auto& c = keyTensor.strides();
    const auto& d = valueTensor.strides();
    // Values move as raw 16-bit patterns with no float conversion. The two caches may have
    // different strides, so each is addressed with its own.
    const auto* keyIn = keySlice.data<const std::uint16_t>();
    const auto* valueIn = valueSlice.data<const std::uint16_t>();
    auto* keyOut = keyTensor.data<std::uint16_t>();
    auto* valueOut = valueTensor.data<std::uint16_t>();
    for (std::int64_t j = 0; j < embedDim; ++j) {
        for (std::int64_t k = 0; k < positions; ++k) {
            const auto from = j * s[1] + k * s[3];
            keyOut[j * c[1] + (insertAtIndex + k) * c[3]] = keyIn[from];
            valueOut[j * d[1] + (insertAtIndex + k) * d[3]] = valueIn[from];
        }
    }
}

// Writes the first row of the slice into row insertAtIndex + 1 of the alignment tensor, so a step
// at cache position t fills row t + 1; row 0 is never written here. That row must exist: for a
// tensor of 10 rows, insertAtIndex may be 0 to 8.
void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                          std::int64_t insertAtIndex) {
    requireHalf(alignmentTensor, "Alignment weights");
    requireHalf(alignmentSlice, "Alignment weights");
    if (alignmentTensor.shape().size() != 2 || alignmentSlice.shape().size() < 2 ||
        alignmentSlice.shape()[1] != alignmentTensor.shape()[1] || insertAtIndex < 0 ||
        insertAtIndex + 1 >= alignmentTensor.shape()[0]) {
        throw WhisperError::decodingLogitsFailed("Alignment weights of shape " +
                                                 platform::ml::shapeDescription(alignmentSlice.shape()) +
                                                 " do not fit row " + std::to_string(insertAtIndex + 1) + " of " +
                                                 platform::ml::shapeDescription(alignmentTensor.shape()));
    }
    const auto& a = alignmentTensor.strides();
    const auto s1 = alignmentSlice.strides()[1];
    const auto* in = alignmentSlice.data<const std::uint16_t>();
    auto* out = alignmentTensor.data<std::uint16_t>();
    for (std::int64_t i = 0; i < alignmentTensor.shape()[1]; ++i) out[(insertAtIndex + 1) * a[0] + i * a[1]] = in[i * s1];
}

}  // namespace dozoduz
