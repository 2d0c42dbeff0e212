/*
 * Loads and warms the diarization models, then prepares a recording by running segmentation and
 * embedding extraction as two concurrent tasks joined by a channel. Segmentation sends each chunk
 * into the channel as it is produced, and extraction consumes the chunks; the two results, with
 * their timings, form a PreparedDiarization. process chains prepare and cluster. The path variant
 * also creates a disk-backed source and cleans it up on every exit. prepare loads models lazily,
 * so explicit initialization is optional.
 */
#include "Dorive/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Dorive/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Dorive/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Dorive/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Dorive/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Dorive/Shared/AudioSourceFactory.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>
#include <future>

namespace dorive {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Recovers a readable message from any captured exception, including non-standard ones.
std::string failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

struct SegmentationJobResult {
    SegmentationOutput output;
    double seconds = 0;
};

struct EmbeddingJobResult {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerFolder(const fs::path& base) const {
    const fs::path folder = base / "speaker-diarization";
    std::error_code error;
    // symlink_status also detects a dangling link at that path. A missing folder is not an error.
    if (!fs::exists(fs::symlink_status(folder, error))) return;
    fs::remove_all(folder, error);
    // A removal failure becomes a FileError, which callers here only log.
    if (error) throw platform::files::FileError("remove", folder, error.message());
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Already-loaded models are kept unless a reload is forced.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base = directory.value_or(OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
    // A forced reload clears the folder first. Failing to clear it only warns, and loading
    // proceeds.
    if (forceRedownload) {
        try {
            purgeDiarizerFolder(base);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    // First attempt. On failure, the folder is removed and the load is tried once more; only that
    // second failure propagates.
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration);
        initialize(std::move(loaded));
        // warmUp dereferences models_, so it must follow initialize.
        warmUp();
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
        logger_.info("Attempting fallback download and compilation");
    }
    try {
        purgeDiarizerFolder(base);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        auto loaded = OfflineDiarizerModels::load(base, configuration);
        const double duration = loaded.compilationDuration;
        initialize(std::move(loaded));
        warmUp();
        logger_.info("Fallback download + compile completed in " + platform::format("%.2f", duration) + "s at " +
                     base.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

// Runs each model stack once on synthetic input to absorb first-use cost. Requires models_ to be
// set. Failures are logged at debug level and never propagate.
void OfflineDiarizerManager::warmUp() const {
    const auto& models = *models_;
    auto start = Clock::now();
    try {
        const std::int64_t window = config_.samplesPerWindow();
        // One window-sized input with shape 1 x 1 x samplesPerWindow, matching the segmentation
        // model's "audio" input.
        auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 1, window},
                                                                  platform::ml::MLMultiArrayDataType::float32);
        const ZeroCopyDiarizerFeatureProvider features({{"audio", platform::ml::MLFeatureValue(audio)}});
        models.segmentationModel->prediction(features);
        logger_.debug("Segmentation model prewarmed in " + platform::format("%.3f", platform::secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    start = Clock::now();
    try {
        const std::int64_t window = config_.samplesPerWindow();
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
        // A segmentation with one chunk, one frame and one fully weighted speaker, giving the
        // extractor a single span to embed. frameDuration is kept at least 0.001.
        SegmentationOutput synthetic;
        synthetic.logProbs = {{{0.0f}}};
        synthetic.speakerWeights = {{{1.0f}}};
        synthetic.numChunks = 1;
        synthetic.numFrames = 1;
        synthetic.numSpeakers = 1;
        synthetic.chunkOffsets = {0.0};
        synthetic.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(window), 0.0f), synthetic);
        logger_.debug("Embedding stack prewarmed in " + platform::format("%.3f", platform::secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

PreparedDiarization OfflineDiarizerManager::prepare(const std::vector<float>& audio,
                                                    const ProgressCallback& progressCallback) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0, progressCallback);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progressCallback) {
    // After validation the models are loaded on demand. If loading still leaves none,
    // modelNotLoaded is thrown.
    config_.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false);
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto start = Clock::now();
    const std::int64_t samples = audioSource->sampleCount();
    const std::int64_t step = config_.samplesPerStep();
    // Expected chunk count for progress: ceil(samples / step), at least 1. Example: 10 samples
    // with step 4 give 2 + 1 = 3. Zero or negative counts give 1.
    const std::int64_t expected =
        std::max<std::int64_t>(1, samples <= 0 ? 0 : samples / step + (samples % step != 0 ? 1 : 0));

    // The queue between the two jobs: the producer never waits for the consumer. Each job holds its own copies.
    auto queue = std::make_shared<platform::Channel<SegmentationChunk>>();
    auto segmentationResult = std::make_shared<std::promise<SegmentationJobResult>>();
    auto embeddingResult = std::make_shared<std::promise<EmbeddingJobResult>>();
    auto segmentationFuture = segmentationResult->get_future();
    auto embeddingFuture = embeddingResult->get_future();
    // The tasks work from these copies, so they never touch the manager's members while running.
    const OfflineDiarizerModels models = *models_;
    const OfflineDiarizerConfig config = config_;

    platform::Task segmentation = platform::Task::run(
        [=, progress = progressCallback](std::stop_token stop) {
            try {
                const OfflineSegmentationProcessor processor;
                const auto jobStart = Clock::now();
                auto output = processor.process(
                    *audioSource, *models.segmentationModel, config,
                    [&](const SegmentationChunk& chunk) {
                        if (progress) progress(chunk.chunkIndex + 1, expected);
                        // A refused chunk means the consumer is gone: deliver no more.
                        return queue->send(chunk) ? SegmentationChunkContinuation::proceed
                                                  : SegmentationChunkContinuation::stop;
                    },
                    stop);
                // Closing ends the consumer's read loop after the last chunk. On an error, fail
                // passes the exception to the consumer instead.
                queue->close();
                segmentationResult->set_value({std::move(output), platform::secondsSince(jobStart)});
            } catch (...) {
                queue->fail(std::current_exception());
                segmentationResult->set_exception(std::current_exception());
            }
        });
    platform::Task embedding = platform::Task::run([=](std::stop_token stop) {
        try {
            const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                      PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
            const auto jobStart = Clock::now();
            auto embeddings = extractor.extractEmbeddings(*audioSource, *queue, stop);
            embeddingResult->set_value({std::move(embeddings), platform::secondsSince(jobStart)});
        } catch (...) {
            // The consumer has stopped reading: the producer's next chunk is refused.
            queue->close();
            embeddingResult->set_exception(std::current_exception());
        }
    });

    SegmentationJobResult segmented;
    EmbeddingJobResult embedded;
    try {
        // If segmentation failed, the embedding result is never awaited. The handler cancels both
        // tasks, fails the queue so a blocked consumer wakes, and waits for both before
        // rethrowing, so no task outlives this call.
        segmented = segmentationFuture.get();
        embedded = embeddingFuture.get();
    } catch (...) {
        const auto error = std::current_exception();
        segmentation.cancel();
        embedding.cancel();
        queue->fail(error);
        segmentation.wait();
        embedding.wait();
        logger_.debug("Offline preparation failed: " + failureMessage(error));
        throw;
    }
    // Both results are in, but the tasks are joined before their captured state is released.
    segmentation.wait();
    embedding.wait();
    logger_.debug("Segmentation completed in " + platform::format("%@", segmented.seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embedded.embeddings.size()) + " vectors in " +
                  platform::format("%@", embedded.seconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmented.output);
    prepared.timedEmbeddings = std::move(embedded.embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmented.seconds;
    prepared.embeddingExtractionSeconds = embedded.seconds;
    prepared.prepareWallSeconds = platform::secondsSince(start);
    return prepared;
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio,
                                                  const ProgressCallback& progressCallback) {
    return process(std::make_shared<ArrayAudioSampleSource>(audio), 0, progressCallback);
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback) {
    // The prepared data is used only once, so preparation and clustering run back to back.
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& url, const ProgressCallback& progressCallback) {
    const AudioSourceFactory factory;
    const int rate = platform::checkedConvert<int>(config_.segmentation.sampleRate, "sample rate");
    auto converted = factory.makeDiskBackedSource(url, rate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(converted.source));
    // Cleanup runs on success and on failure. If creating the source throws, there is no source
    // yet, so nothing needs cleaning.
    try {
        auto result = cluster(prepare(source, converted.loadDuration, progressCallback));
        source->cleanup();
        return result;
    } catch (...) {
        source->cleanup();
        throw;
    }
}

}  // namespace dorive
