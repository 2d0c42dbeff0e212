#pragma once

#include "DadodizUroz/ConcurrencyUtilities.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"
#include "Dozoduz/Core/Text/LogitsFilter.hpp"

#include <mutex>

namespace dozoduz {

// The Whisper text decoder ("TextDecoder"): one token per model call against the caller's key-value cache,
// the token loop that decodes a window, and language detection.
class TextDecoder : public TextDecoding, public WhisperMLModel {
public:
    TextDecoder() = default;

    std::shared_ptr<platform::ml::MLModel> model() const override { return model_.wrappedValue(); }
    void setModel(std::shared_ptr<platform::ml::MLModel> model) override { model_.setWrappedValue(std::move(model)); }

    std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override { tokenizer_ = std::move(tokenizer); }
    bool isModelMultilingual() const override { return isModelMultilingual_; }
    void setIsModelMultilingual(bool value) override { isModelMultilingual_ = value; }
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override { return logitsFilters_; }
    void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) override {
        logitsFilters_ = std::move(filters);
    }
    const std::shared_ptr<dadodizuroz::EarlyStopActor>& earlyStopActor() const { return earlyStopActor_; }
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter() const;

    // Sizes read from the loaded model's description on every access.
    bool supportsWordTimestamps() const override;
    std::optional<std::int64_t> logitsSize() const override;
    std::optional<std::int64_t> kvCacheEmbedDim() const override;
    std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
    std::optional<std::int64_t> windowSize() const override;
    std::optional<std::int64_t> embedSize() const override;

    // Drops the model and the language filter; tokenizer, flag, filters and stop flags stay.
    void unloadModel() override;

    // Throws WhisperError (transcriptionFailed) for another input kind; without a model, an output with
    // neither logits nor cache. platform::CancellationError when stopped before the call.
    std::shared_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input, std::stop_token stop = {}) override;
    struct Prediction {
        MultiArray logits;
        std::optional<DecodingCache> cache;
    };
    std::optional<Prediction> predictLogits(MultiArray inputIds, MultiArray cacheLength, MultiArray keyCache,
                                            MultiArray valueCache, MultiArray kvCacheUpdateMask,
                                            MultiArray encoderOutputEmbeds, MultiArray decoderKeyPaddingMask,
                                            std::stop_token stop = {});

    DecodingResult decodeText(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                              TokenSampling& sampler, const DecodingOptions& options, TranscriptionCallback callback = nullptr,
                              std::stop_token stop = {}) override;
    DecodingResult detectLanguage(const AudioEncoderOutputType& from, std::shared_ptr<DecodingInputsType> using_,
                                  TokenSampling& sampler, const DecodingOptions& options, float temperature,
                                  std::stop_token stop = {}) override;

    // The filters of one decoding: the decoder's own, then suppress-blank, suppress-tokens and the timestamp
    // rules as the options ask.
    std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options,
                                                                      std::int64_t initialPromptIndex,
                                                                      const WhisperTokenizer& tokenizer) const;
    // Debug lines of the first four cache positions.
    void debugCaches(const DecodingInputs& decoderInputs, std::int64_t tokenIndex) const;

private:
    dadodizuroz::Protected<std::shared_ptr<platform::ml::MLModel>> model_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    bool isModelMultilingual_ = false;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters_ = std::vector<std::shared_ptr<LogitsFiltering>>{};
    // Shared with the progress tasks, which may outlive a decoding call.
    std::shared_ptr<dadodizuroz::EarlyStopActor> earlyStopActor_ = std::make_shared<dadodizuroz::EarlyStopActor>();
    mutable std::mutex languageFilterMutex_;
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter_;
};

// A language token's code: its text without the "<", "|" and ">" around it ("<|de|>" -> "de").
std::string languageOfToken(const WhisperTokenizer& tokenizer, std::int64_t token);

}  // namespace dozoduz
