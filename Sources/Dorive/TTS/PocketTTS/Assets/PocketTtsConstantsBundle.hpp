#pragma once

#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorive {

// A language pack's fixed numeric inputs and its tokenizer.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows x 1024, row r is token r
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values, placed before a cloned voice
};

// A named voice's precomputed transformer key/value cache.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // [2, 1, S, 16, 64]: S x 1024 keys, then S x 1024 values
        std::int64_t offset = 0;
    };
    std::vector<LayerCache> layers;  // layer order
    std::int64_t cacheSeqLen = 0;    // S
};

// A voice: conditioning rows (cloned voices) and/or a cache snapshot (named voices).
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength rows of 1024
    std::int64_t promptLength = 0;
    std::shared_ptr<const PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace dorive
