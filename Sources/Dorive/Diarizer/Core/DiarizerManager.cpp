/*
 * Runs offline diarization. performCompleteDiarization brings audio to modelSampleRate, walks it
 * in overlapping chunks, copies each chunk into a zero-padded buffer, and splits that buffer into
 * segmentation windows. Each window goes from segmentation frames to per-speaker masks, then to
 * embeddings, then to speaker ids from speakerManager_, and finally to timed segments.
 * speakerManager_ keeps its speakers across windows, chunks and calls, so the same voice keeps one
 * id through a recording. initialize must run before diarizing or extracting an embedding.
 */
#include "Dorive/Diarizer/Core/DiarizerManager.hpp"

#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Platform/Numerics/VectorStatistics.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace dorive {

namespace {

using Instant = std::chrono::steady_clock::time_point;

Instant steadyNow() { return std::chrono::steady_clock::now(); }
double secondsBetween(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

// Whole seconds of a configured duration times the rate, halves rounded away from zero.
std::int64_t chunkSampleCount(float seconds, std::int64_t sampleRate) {
    const double rounded = std::round(static_cast<double>(seconds));
    // NaN, infinities and magnitudes above 1e12 s are refused before the cast to int64_t. Example:
    // 2.5 s rounds to 3 s, which at 16000 Hz is 48000 samples.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 1e12) {
        throw DiarizerError::processingFailed("Chunk duration or overlap out of range");
    }
    return platform::checkedMultiply(sampleRate, static_cast<std::int64_t>(rounded), "chunk size");
}

}  // namespace

// The speaker manager receives the clustering threshold scaled by 1.2 and by 0.8; a threshold of
// 0.7 gives 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"),
      config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor is made before models_ is stored, and a set models_ is what the other methods
    // test for.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

std::shared_ptr<platform::ml::MLModel> DiarizerManager::segmentationModel() const {
    // This is null before initialize and after cleanup.
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::cleanup() {
    // Only the models are dropped. The extractor stays, but performCompleteDiarization and
    // extractSpeakerEmbedding then throw notInitialized.
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) const {
    if (!embeddingExtractor_ || !models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    // The frame count is dimension 1 of the segmentation model's "segments" output; for a shape
    // [1, F, ...] the mask below has F entries.
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    std::int64_t frames = -1;
    if (segments != outputs.end() && segments->second.multiArrayConstraint &&
        segments->second.multiArrayConstraint->shape.size() >= 2) {
        frames = segments->second.multiArrayConstraint->shape[1];
    }
    if (frames < 1) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    // A single mask of ones over every frame treats the whole clip as one speaker, so the first
    // embedding returned stands for the clip.
    const auto embeddings =
        embeddingExtractor_->getEmbeddings(audio, {std::vector<float>(static_cast<std::size_t>(frames), 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Kind::embeddingExtractionFailed);
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    if (sampleRate <= 0) throw DiarizerError::processingFailed("Sample rate must be positive");
    // Both models and the frame grid assume 16 kHz: other rates are brought to it first.
    std::vector<float> resampled;
    // resampled owns the converted audio for the rest of the call, because samples now points into
    // it.
    if (sampleRate != modelSampleRate) {
        resampled = AudioConverter().resample(samples, static_cast<double>(sampleRate));
        samples = resampled;
        sampleRate = modelSampleRate;
    }
    const std::int64_t chunkSize = chunkSampleCount(config_.chunkDuration, sampleRate);
    const std::int64_t overlap = chunkSampleCount(config_.chunkOverlap, sampleRate);
    // Example: 10 s chunks with a 2 s overlap at 16000 Hz give chunkSize 160000, overlap 32000 and
    // step 128000. An overlap as long as the chunk, or longer, makes step non-positive and is
    // refused.
    const std::int64_t step = platform::checkedSubtract(chunkSize, overlap, "chunk step");
    if (chunkSize <= 0 || step <= 0) {
        throw DiarizerError::processingFailed("Chunk duration must exceed the chunk overlap by at least one second");
    }

    // One buffer is reused for every chunk.
    std::vector<float> chunkBuffer(static_cast<std::size_t>(chunkSize), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
    const auto total = static_cast<std::int64_t>(samples.size());
    // Example without overlap: 400000 samples with chunk and step both 160000 give chunks at 0,
    // 160000 and 320000, the last one 80000 samples long.
    for (std::int64_t start = 0; start < total; start += step) {
        const std::int64_t length = std::min(total - start, chunkSize);
        const auto chunk = samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        // A chunk's offset is atTime plus the chunk's start in seconds, so segment times count
        // from atTime.
        const double offset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
        auto result = processChunkWithSpeakerTracking(chunk, offset, *models_, sampleRate, chunkSize, chunkBuffer);
        segments.insert(segments.end(), std::make_move_iterator(result.segments.begin()),
                        std::make_move_iterator(result.segments.end()));
        segmentationSeconds += result.timings.segmentationTime;
        embeddingSeconds += result.timings.embeddingTime;
        clusteringSeconds += result.timings.speakerClusteringTime;
        if (progressHandler) {
            // Progress is the share of samples up to the end of this chunk's step; in the example
            // above, it is 0.4 after the first chunk.
            progressHandler(static_cast<double>(std::min(total, start + step)) / static_cast<double>(total));
        }
        if (start > total - step) break;  // the next start would pass the end (and must not overflow)
    }
    if (progressHandler) progressHandler(1.0);
    const auto postStart = steadyNow();
    const double postProcessing = secondsBetween(postStart, steadyNow());

    DiarizationResult result;
    result.segments = std::move(segments);
    // Only debug mode adds the speaker database, keyed by speaker id, and the timings; otherwise
    // the result carries segments alone.
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& speaker : speakerManager_.speakerDatabase()) database[speaker.id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                         clusteringSeconds, postProcessing);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              const DiarizerModels& models,
                                                                              std::int64_t sampleRate,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
    // The buffer is resized if chunkSize changed and is always zeroed, so a short final chunk is
    // padded with silence up to chunkSize.
    if (chunkBuffer.size() != static_cast<std::size_t>(chunkSize)) chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    const std::size_t copied = std::min(chunkBuffer.size(), chunk.size());
    if (copied > 0) std::memcpy(chunkBuffer.data(), chunk.data(), copied * sizeof(float));

    // The segmentation window is fixed at 10 s: a longer chunk is covered window after window.
    const auto window = static_cast<std::size_t>(EmbeddingExtractor::windowSamples);
    ChunkResult combined;
    // Example with a window of W samples: a buffer of 2.5 W gives windows at 0, W and 2W, and the
    // last one, 0.5 W long, ends the loop.
    for (std::size_t start = 0; start == 0 || start < chunkBuffer.size(); start += window) {
        const std::size_t length = std::min(window, chunkBuffer.size() - start);
        const auto part = std::span<const float>(chunkBuffer).subspan(start, length);
        // A window's offset adds its start within the chunk to the chunk's offset.
        const double offset = chunkOffset + static_cast<double>(start) / static_cast<double>(sampleRate);
        auto result = processWindow(part, offset, models);
        combined.segments.insert(combined.segments.end(), std::make_move_iterator(result.segments.begin()),
                                 std::make_move_iterator(result.segments.end()));
        combined.timings.segmentationTime += result.timings.segmentationTime;
        combined.timings.embeddingTime += result.timings.embeddingTime;
        combined.timings.speakerClusteringTime += result.timings.speakerClusteringTime;
        if (length < window) break;
    }
    return combined;
}

DiarizerManager::ChunkResult DiarizerManager::processWindow(std::span<const float> window, double windowOffset,
                                                            const DiarizerModels& models) {
    ChunkResult result;
    auto mark = steadyNow();
    const auto segmentation =
        segmentationProcessor_.getSegments(window, *models.segmentationModel, EmbeddingExtractor::windowSamples).segments;
    auto next = steadyNow();
    result.timings.segmentationTime = secondsBetween(mark, next);
    mark = next;

    if (!embeddingExtractor_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    // Only the first batch of the segmentation output is read. Each frame holds one value per
    // speaker slot, and the slot count falls back to SegmentationProcessor::speakerCount when
    // there are no frames.
    const auto& frames = segmentation.front();
    const std::size_t speakers = frames.empty() ? SegmentationProcessor::speakerCount : frames.front().size();
    // Frames where two or more speakers overlap are left out of every speaker's mask.
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        float active = 0;
        for (float value : frames[f]) active += value;
        // Example: the frame [1,1,0] sums to 2 and stays zero in every mask, while [0,1,0] puts 1
        // only in slot 1's mask.
        if (frames[f].empty() || active < 2.0f) {
            for (std::size_t s = 0; s < speakers && s < frames[f].size(); ++s) masks[s][f] = frames[f][s];
        }
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(window, masks, config_.minActiveFramesCount);
    next = steadyNow();
    result.timings.embeddingTime = secondsBetween(mark, next);
    mark = next;

    const auto activities = calculateSpeakerActivities(segmentation);
    std::vector<std::string> speakerIds(speakers);
    for (std::size_t i = 0; i < speakers; ++i) {
        // A slot needs strictly more active frames than minActiveFramesCount; the negated test
        // also skips a NaN activity.
        if (!(activities[i] > config_.minActiveFramesCount)) continue;
        // A slot gets no speaker if it has no embedding, or if its embedding is empty, non-finite
        // or has a norm of at most 0.1.
        if (i >= embeddings.size() || !audioValidation_.validateEmbedding(embeddings[i])) continue;
        // The duration in seconds is the slot's active frame total times frameStep.
        const float duration = activities[i] * static_cast<float>(frameStep);
        // A slot left with an empty id produces no segments in createTimedSegments.
        if (const auto speaker = speakerManager_.assignSpeaker(embeddings[i], duration)) speakerIds[i] = speaker->id;
    }
    result.timings.speakerClusteringTime = secondsBetween(mark, steadyNow());
    result.segments = createTimedSegments(segmentation, windowOffset, embeddings, speakerIds, activities);
    return result;
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const SpeakerActivity& segments) {
    // Sums each slot's values over all frames of the first batch; with binary frames this is the
    // slot's count of active frames.
    const auto& frames = segments.front();
    const std::size_t speakers = frames.empty() ? SegmentationProcessor::speakerCount : frames.front().size();
    std::vector<float> activities(speakers, 0.0f);
    for (const auto& frame : frames) {
        for (std::size_t s = 0; s < speakers && s < frame.size(); ++s) activities[s] += frame[s];
    }
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const SpeakerActivity& binarizedSegments,
                                                                      double start,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& speakerActivities) const {
    const auto& frames = binarizedSegments.front();
    const std::size_t frameCount = frames.size();
    const auto timeOf = [&](std::size_t f) { return start + static_cast<double>(f) * frameStep; };
    std::vector<TimedSpeakerSegment> segments;
    for (std::size_t s = 0; s < speakerActivities.size(); ++s) {
        // A slot at exactly minActiveFramesCount passes this test, but processWindow gave it no
        // id, so emit returns for it.
        if (speakerActivities[s] < config_.minActiveFramesCount) continue;
        const auto emit = [&](std::size_t a, std::size_t b) {
            if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
            const auto startTime = timeOf(a);
            const auto endTime = timeOf(b);
            // Runs shorter than minSpeechDuration seconds are dropped.
            if (static_cast<float>(endTime - startTime) < config_.minSpeechDuration) return;
            const auto& embedding = embeddings[s];
            const float norm = std::sqrt(platform::numerics::sumOfSquares(embedding));
            // Example: an activity of 50 over a run of 100 frames with an embedding norm of 5
            // gives 0.5 × 0.5 = 0.25; a norm of 10 or more counts fully.
            const float quality = speakerActivities[s] / static_cast<float>(b - a) * std::min(norm / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[s], embedding, static_cast<float>(startTime), static_cast<float>(endTime),
                                  quality);
        };
        bool open = false;
        std::size_t openedAt = 0;
        for (std::size_t f = 0; f < frameCount; ++f) {
            const auto& values = frames[f];
            const float own = s < values.size() ? values[s] : 0.0f;
            bool othersActive = false;
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k != s && values[k] > 0.3f) othersActive = true;
            }
            // A slot is active above 0.3, or above 0.15 while another slot is above 0.3, so
            // quieter speech during overlap still extends its run.
            const bool active = own > 0.3f || (othersActive && own > 0.15f);
            // A run opens on the first active frame and closes at the first inactive one, which is
            // its exclusive end.
            if (active && !open) {
                open = true;
                openedAt = f;
            } else if (!active && open) {
                open = false;
                emit(openedAt, f);
            }
        }
        // A run still open at the last frame ends at frameCount.
        if (open) emit(openedAt, frameCount);
    }
    // Segments from all slots are ordered by start time, and the stable sort keeps slot order for
    // equal starts.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace dorive
