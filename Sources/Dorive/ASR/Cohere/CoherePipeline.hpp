#pragma once

#include "Dorive/ASR/Cohere/CohereAsrConfig.hpp"
#include "Dorive/ASR/Cohere/CohereLogMel.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Transcribes a whole 16 kHz mono recording with the Cohere models: 35 s windows starting 30 s apart, each
// through the front end, the encoder and the cache-external decoder, their token streams joined at their
// overlaps. The engine keeps nothing per request, so calls need no lock and may run at once.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };
    static std::string compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant);
    static std::string name(DecoderVariant variant);  // "v2", "v1"

    struct LoadedModels {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::map<std::int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // "cohere_encoder.mlmodelc", the variant's decoder and "vocab.json". CohereAsrError modelNotFound for a
    // missing decoder or a vocabulary that is not an object of texts, decodingFailed for a decoder without
    // external caches; the runtime's, file and JSON errors pass through.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::ml::MLComputeUnits computeUnits);

    // One encoder pass: audio past 35 s is cut off. CohereAsrError invalidInput for fewer than 160 samples.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                   float repetitionPenalty, std::int64_t noRepeatNgram) const;
    // Any length: overlapping windows whose token streams are joined.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                       float repetitionPenalty, std::int64_t noRepeatNgram) const;

    // max(1, min(encoderSeqLen, ceil(featureLength x encoderFrames / melFrames))).
    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                           std::int64_t encoderFrames);
    // Drops ids 0 ... 4, unknown and "<|...|>" pieces; "<0xHH>" pieces gather as UTF-8 bytes (invalid ones
    // as U+FFFD); "▁" becomes a space; spaces and tabs trimmed.
    static std::string convertTokensToText(std::span<const std::int64_t> ids,
                                           const std::map<std::int64_t, std::string>& vocabulary);
    static std::optional<std::uint8_t> parseByteFallback(const std::string& piece);
    static std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                       const std::vector<std::int64_t>& suffix, int windowTokens,
                                                       int minMatch);
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& vocabDir);

private:
    struct Window {
        std::vector<std::int64_t> tokens;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };
    Window transcribeWindow(std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
                            std::int64_t maxNewTokens, float repetitionPenalty, std::int64_t noRepeatNgram) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace dorive
