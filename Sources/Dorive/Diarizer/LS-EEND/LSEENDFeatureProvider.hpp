#pragma once

#include "Dorive/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Dorive/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "Dorive/Shared/StreamingResampler.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

class AudioMelSpectrogram;

// Turns a stream of audio into the successive inputs of the LS-EEND model: resampling to the model's rate (one
// streaming resampler per stream), base-10 log-mel frames normalised by their running mean, chunks with left
// and right context, and for each chunk the filled model input with its decoder mask and warm-up. It can pad
// the stream's end with silence, and take and restore snapshots (with a deep copy of the model state). Every
// operation takes the provider's lock; the returned input is not covered by it.
class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // With a snapshot: its queues, mean and mask position, and its state tensors themselves (not a copy).
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, const std::optional<Snapshot>& restoringFrom = std::nullopt);
    ~LSEENDFeatureProvider();
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Samples at the given rate (none: already at the model's rate); resampling errors leave the queues as
    // they were. With eagerPreprocessing the mel analysis runs at once.
    void enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate, bool eagerPreprocessing);
    // A whole audio file, read and resampled, appended and analysed; returns the samples appended.
    std::int64_t enqueueAudioFile(const std::filesystem::path& at);
    // Appends the closing silence (after what the resampler still held), so that every real sample's output
    // frames can be emitted; with `flush` also analyses it.
    void drainRightContextWithSilence(bool flush);
    // The model input of the next chunk, or nothing when no whole chunk is ready. Always the same object.
    LSEENDInput* emitNextChunk();
    // Whole mel chunks waiting (audio not yet analysed is not counted).
    std::int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    void rollback(const Snapshot& to, bool keepingState);
    void reset();

    const LSEENDMetadata& metadata() const { return metadata_; }

private:
    void processAudioQueueLocked();
    void appendAudioLocked(std::span<const float> samples);

    const LSEENDMetadata metadata_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    StreamingResampler resampler_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    const float log10Scale_ = 0.43429446f;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_ = 0;
    std::int64_t chunkFrames_ = 0;
    std::int64_t nMels_ = 0;
};

}  // namespace dorive
