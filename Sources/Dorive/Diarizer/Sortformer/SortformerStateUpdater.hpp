#pragma once

#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace dorive {

// After each run of the streaming Sortformer model: cuts the chunk's confirmed (core) and tentative
// (look-ahead) speaker probabilities out of the model's prediction rows, pushes the core's embeddings into the
// FIFO, spills the FIFO's oldest frames into the speaker cache (refining the silence mean on the way), and
// compresses an over-full cache back to spkcacheLen frames by a per-speaker, score-based choice. Holds no state
// of its own: everything lives in the SortformerStreamingState it is given.
class SortformerStateUpdater {
public:
    // Throws SortformerError configurationError for a configuration SortformerConfig::validate refuses.
    explicit SortformerStateUpdater(const SortformerConfig& config);

    // `chunk`: the chunk's pre-encoder embeddings (left context, core, right context), frame-major.
    // `preds`: the model's probabilities for the cache frames, the FIFO frames and the chunk frames, in that
    // order. Contexts are in output frames. Throws SortformerError insufficientChunkLength or
    // insufficientPredsLength when the arrays are too short (the FIFO's predictions may already be refreshed
    // then; nothing else changed), invalidState for negative contexts or a core below zero.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> values);

    // The steps of the update, open for tests and benchmarks.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    struct TopK {
        std::vector<std::int64_t> indices;
        std::vector<bool> isDisabled;
    };
    TopK getTopKIndices(std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const;

    const SortformerConfig& config() const { return config_; }

private:
    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace dorive
