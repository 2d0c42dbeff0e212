/*
 * Holds the fixed sizes, audio and mel settings, special token ids and supported languages of the
 * Cohere transcription model. All are compile-time constants except the language functions, which
 * are defined with their table in the source file. Several values are derived from one another and
 * must change together.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// Fixed constants of the Cohere transcription model.
struct CohereAsrConfig {
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float maxAudioSeconds = 35;
    // Equals maxAudioSeconds at sampleRate: 35 × 16000 = 560000.
    static constexpr std::int64_t maxSamples = 560000;
    static constexpr float chunkOverlapSeconds = 5;
    // Windows of 35 s overlapping by 5 s leave a 30 s hop.
    static constexpr float chunkHopSeconds = 30;
    static constexpr std::int64_t vocabSize = 16384;
    static constexpr std::int64_t encoderHiddenSize = 1280;
    static constexpr std::int64_t decoderHiddenSize = 1024;
    static constexpr std::int64_t numEncoderLayers = 48;
    static constexpr std::int64_t numDecoderLayers = 8;
    static constexpr std::int64_t numDecoderHeads = 8;
    static constexpr std::int64_t headDim = 128;
    static constexpr std::int64_t maxSeqLen = 108;  // decoder positions the caches hold
    static constexpr std::int64_t numMelBins = 128;
    // maxSamples over hopLength: 560000 / 160 = 3500.
    static constexpr std::int64_t melFrames = 3500;     // mel frames of one encoder pass
    static constexpr std::int64_t encoderFrames = 438;  // encoder frames of 3500 mel frames
    // chunkHopSeconds at sampleRate: 30 × 16000 = 480000.
    static constexpr std::int64_t windowHopSamples = 480000;

    struct MelSpec {
        static constexpr std::int64_t nFFT = 512;
        static constexpr std::int64_t hopLength = 160;
        static constexpr std::int64_t nMels = 128;
        static constexpr float fMin = 0;
        // Half the 16 kHz sample rate.
        static constexpr float fMax = 8000;
        static constexpr float preemphasis = 0.97f;
    };

    struct SpecialTokens {
        static constexpr std::int64_t unkToken = 0;
        static constexpr std::int64_t noSpeechToken = 1;
        static constexpr std::int64_t padToken = 2;
        static constexpr std::int64_t eosToken = 3;
        static constexpr std::int64_t startToken = 4;
        static constexpr std::int64_t startOfContext = 7;
        static constexpr std::int64_t emoUndefined = 16;
        static constexpr std::int64_t pnc = 5;
        static constexpr std::int64_t noitn = 9;
        static constexpr std::int64_t notimestamp = 11;
        static constexpr std::int64_t nodiarize = 13;
        static constexpr std::int64_t wordBoundary = 13764;
    };

    // The languages the model transcribes, by ISO 639-1 code.
    enum class Language {
        // The declaration order must match the language table in the source file, which is indexed
        // by these values.
        english, french, german, spanish, italian, portuguese, dutch,
        polish, greek, arabic, japanese, chinese, vietnamese, korean,
    };
    static std::optional<Language> language(std::string_view rawValue);  // exact code, case-sensitive
    static const std::vector<Language>& allLanguages();
    static std::string rawValue(Language language);
    static std::string englishName(Language language);
    static std::int64_t tokenId(Language language);
    // The ten-token decoder prompt: word start, context, start, emotion, the language twice, flags.
    static std::vector<std::int64_t> promptSequence(Language language);
};

}  // namespace dorive
