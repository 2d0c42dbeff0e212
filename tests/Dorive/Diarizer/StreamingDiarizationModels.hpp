#pragma once

// Tiny models with the exact contracts of the streaming Sortformer, the whole-file Sortformer and LS-EEND. They
// hear the conversation fixture's speakers through the mean log-mel of each speaker's band group, so the real
// front ends, state updates and timelines run end to end on them.

#include "support/OnnxBuilder.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace diarizationtest {

// Which mel bands of a filterbank (by their peak frequency) lie inside each of the conversation's speaker bands.
std::vector<std::vector<int>> speakerBandGroups(int sampleRate, int nFFT, int nMels);

struct SortformerModelOptions {
    std::int64_t chunkFrames = 112;     // mel frames of the "chunk" input
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    bool halfEmbeddings = false;        // "chunk_pre_encoder_embs*" in Float16
    bool plainNames = false;            // outputs without the "_out" suffix
    bool emptyLengthsOut = false;       // an empty "chunk_pre_encoder_lengths_out" beside "chunk_pre_encoder_lengths"
    std::map<std::string, std::string> metadata = {{"chunk_len", "6"}, {"chunk_left_context", "1"},
                                                   {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                   {"spkcache_len", "188"}};
};

// The streaming contract: 8x subsampled band means of the chunk are the 512-wide pre-encoder embeddings (the
// band means first, zeros after); one sigmoid head scores the valid cache rows, the valid FIFO rows and the
// chunk rows, in that order: slot s is the mean of speaker s's band group, slot 3 never speaks.
testsupport::OnnxBuilder streamingSortformerModel(const SortformerModelOptions& options = {});

// The whole-file contract: "mel" [1, 128, 3072] band-major and "mel_length" -> "speaker_preds" [1, 384, 4],
// the same head over 8-frame band means. With `rotateSlotsByLength` the slots rotate by mel_length mod 4 (so different
// windows put a voice in different slots), as a window-by-window model may.
testsupport::OnnxBuilder offlineSortformerModel(bool rotateSlotsByLength = false);

// The LS-EEND bundle's geometry ("config" metadata).
struct LSEENDModelGeometry {
    std::int64_t chunkSize = 5;
    float frameDurationSeconds = 0.1f;
    std::int64_t maxSpeakers = 4;
    std::int64_t sampleRate = 8000;
    std::int64_t maxNspks = 5;
    std::int64_t hopLength = 80;
    std::int64_t winLength = 200;
    std::int64_t nMels = 23;
    std::int64_t contextSize = 7;
    std::int64_t subsampling = 10;
    std::int64_t convDelay = 2;
    std::int64_t nUnits = 8;
    std::int64_t nHeads = 2;
    std::int64_t encNLayers = 2;
    std::int64_t decNLayers = 1;
    std::int64_t convKernelSize = 3;
};

// The "config" document of a geometry, with snake_case or camelCase keys.
std::string lseendConfigDocument(const LSEENDModelGeometry& geometry, bool snakeCase = true);

// The LS-EEND contract: the band-group means of each output frame's feature window (the normalised log-mel),
// delayed convDelay frames through "cnn_window", then a sigmoid head; "enc_scale" counts the calls and
// "dec_scale" sums the valid masks, so the state's in-place updates are visible. The other states pass through.
testsupport::OnnxBuilder lseendModel(const LSEENDModelGeometry& geometry = {});

}  // namespace diarizationtest
