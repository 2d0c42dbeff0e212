/*
 * Implements the feature provider. Audio goes into an audio chunk queue, through the stream's
 * resampler when a rate is given. Whole audio chunks are turned into base-10 log-mel frames,
 * normalised by a running per-band mean, and appended to a mel queue. emitNextChunk then pops one
 * mel chunk and loads it, with a slice of the decoder mask, into the single reused model input.
 * Every public method holds lock_, and the Locked helpers assume it is held. Snapshots and
 * rollback move the queues, mean, count and mask position together so that they stay consistent
 * with each other.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"

#include <algorithm>

namespace dorive {

namespace {

// Audio chunks are the samples of chunkSize output frames, one float per sample. For example,
// hopLength 160, subsampling 10 and chunkSize 8 give 12800 floats.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.hopLength * m.subsampling * m.chunkSize, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

// Mirrors the audio queue in mel frames of nMels floats each: subsampling × chunkSize frames per
// chunk, with contextSize and contextSize - subsampling + 1 around it. validate refuses metadata
// where those two sum below zero.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

}  // namespace

// flushSampleCount_ covers the mel context, the convDelay lag in mel frames and half a transform.
// For example, hopLength 160, contextSize 7, convDelay 2, subsampling 10 and winLength 400 (nFFT
// 512) give 160 × 27 + 256 = 4576 samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, const std::optional<Snapshot>& restoringFrom)
    : metadata_(metadata),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels), static_cast<int>(metadata.nFFT()),
          static_cast<int>(metadata.hopLength), static_cast<int>(metadata.winLength), 0.0f, 1, 1e-10f,
          AudioMelSpectrogram::LogFloorMode::clamped, true)),
      resampler_(static_cast<double>(metadata.sampleRate)),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
    // The mask is convDelay zeros followed by chunkSize ones. emitNextChunk slides a chunkSize
    // window over it, so only the stream's first chunk sees the zeros.
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.insert(decoderMask_.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
    if (restoringFrom) {
        melQueue_ = restoringFrom->melQueue;
        audioQueue_ = restoringFrom->audioQueue;
        cmnMean_ = restoringFrom->cmnMean;
        cmnCount_ = restoringFrom->cmnCount;
        decoderMaskEnd_ = restoringFrom->decoderMaskEnd;
        // The snapshot's state is handed to the input as it is, so a later rollback to the same
        // snapshot shares its tensors.
        input_ = std::make_unique<LSEENDInput>(metadata, restoringFrom->state);
    } else {
        melQueue_ = melQueueFor(metadata);
        audioQueue_ = audioQueueFor(metadata);
        // One mean per mel band, starting at zero with a count of zero.
        cmnMean_.assign(static_cast<std::size_t>(nMels_), 0.0f);
        input_ = std::make_unique<LSEENDInput>(metadata);
    }
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::appendAudioLocked(std::span<const float> samples) {
    audioQueue_.append(samples);
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    // Without a rate, the samples are appended as they are, even an empty span. With a rate, an
    // empty span skips the resampler.
    if (!withSampleRate) {
        appendAudioLocked(samples);
    } else if (!samples.empty()) {
        // One resampler for the whole stream, so that pieces join without clicks or drift.
        const auto converted = resampler_.convert(samples, {*withSampleRate, 1});
        appendAudioLocked(converted);
    }
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& at) {
    // Uses its own converter at the model rate, not the stream's resampler. The file is read and
    // converted before the lock is taken.
    const auto samples = AudioConverter(static_cast<double>(metadata_.sampleRate)).resampleAudioFile(at);
    std::lock_guard guard(lock_);
    appendAudioLocked(samples);
    processAudioQueueLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
    // Takes every whole chunk at once. When none is ready, nothing is analysed and the mel queue
    // is unchanged.
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto result = melSpectrogram_->computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const auto frames = static_cast<std::size_t>(result.melLength);
    const auto bands = static_cast<std::size_t>(nMels_);
    std::vector<float>& mel = result.mel;
    // Trims or extends the buffer to exactly melLength × nMels floats before it is split into
    // frames.
    mel.resize(frames * bands);
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = mel.data() + f * bands;
        // The count and mean are updated before the frame is subtracted, so the frame is part of
        // its own mean. For example, a band with values 2 then 4 gives mean 2 and output 0, then
        // mean 3 and output 1.
        cmnCount_ += 1;
        const auto count = static_cast<float>(cmnCount_);
        for (std::size_t b = 0; b < bands; ++b) {
            // log10Scale_ is 1/ln 10, so the log is in base 10 before it reaches the mean.
            frame[b] *= log10Scale_;
            cmnMean_[b] += (frame[b] - cmnMean_[b]) / count;
            frame[b] -= cmnMean_[b];
        }
    }
    melQueue_.append(mel);
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    const auto rest = resampler_.flush();
    appendAudioLocked(rest);
    const std::vector<float> silence(static_cast<std::size_t>(flushSampleCount_), 0.0f);
    appendAudioLocked(silence);
    const std::int64_t chunk = audioQueue_.chunkFloats;
    if (chunk > 0) {
        // Pads the unread audio past the context up to a whole chunk. For example, chunk 12800,
        // unread 30000 and context 256 give partial 4144, so 8656 zeros are added. The outer
        // modulo makes the fill zero when the remainder already divides evenly.
        const std::int64_t partial = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
        const std::vector<float> fill(static_cast<std::size_t>((chunk - partial) % chunk), 0.0f);
        appendAudioLocked(fill);
    }
    if (flush) processAudioQueueLocked();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    // Pending audio is analysed first, so the queue holds every mel frame available before a chunk
    // is popped.
    processAudioQueueLocked();
    const auto mel = melQueue_.popNextChunk();
    if (!mel) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // Example with chunkSize 8 and convDelay 2: the first call takes window 0..7 (two zeros,
    // warmup 2); every later call takes 2..9 (all ones, warmup 0).
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::int64_t start = end - chunkFrames_;
    const std::int64_t warmup = std::min(chunkFrames_, maskCount - end);
    input_->loadInputs(*mel, std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start),
                                                                           static_cast<std::size_t>(chunkFrames_)),
                       warmup);
    // Always the same object: the next call overwrites its inputs.
    return input_.get();
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    // The state is deep-copied through copy(); the queues, mean, count and mask position are held
    // as members of the returned value.
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot& to, bool keepingState) {
    std::lock_guard guard(lock_);
    // With keepingState the model's current state stays and only the feature side rewinds. The
    // resampler is never rolled back.
    if (!keepingState) input_->setState(to.state);
    melQueue_ = to.melQueue;
    audioQueue_ = to.audioQueue;
    cmnMean_ = to.cmnMean;
    cmnCount_ = to.cmnCount;
    decoderMaskEnd_ = to.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    // Resetting the mask position makes the next chunk carry the warm-up zeros again.
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    resampler_.reset();
    input_->resetState();
}

}  // namespace dorive
