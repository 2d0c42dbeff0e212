/*
 * Turns a whole recording into one speaker timeline. The audio is brought to 16 kHz and its mel
 * features are computed once. The features are then walked in windows of up to 3072 mel frames,
 * each start one hop after the last. Each window's predictions are matched to the merged frames
 * through SortformerSpeakerStitcher, averaged in, and handed to a new DiarizerTimeline. lock_
 * guards models_ and is held for all of processComplete, so a diarizer runs one recording at a
 * time, and one of the initialize overloads must succeed before processComplete.
 */
#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include "Dorive/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"

#include <algorithm>

namespace dorive {

// Without a timeline configuration, the default is built for 4 slots of 8 × 160 / 16000 = 0.08 s.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(const OfflineSortformerConfig& config,
                                                     const std::optional<DiarizerTimelineConfig>& timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaultConfig(
          OfflineSortformerConfig::numSpeakers, OfflineSortformerConfig::frameDurationSeconds()))),
      melSpectrogram_(SortformerFeatureLoader::makeMelSpectrogram()) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
    // If the load throws, the assigning overload is never reached, so earlier models stay in
    // place.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          const ProgressHandler& progressHandler) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
}

void OfflineSortformerDiarizer::initialize(const OfflineSortformerModels& models) {
    std::lock_guard guard(lock_);
    models_ = models;
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processCompleteAudioFileURL(
    const std::filesystem::path& audioFileURL) {
    // The converter already delivers 16 kHz samples, so processComplete gets no rate and copies
    // them as they are.
    const auto samples =
        AudioConverter(static_cast<double>(OfflineSortformerConfig::sampleRate)).resampleAudioFile(audioFileURL);
    return processComplete(samples);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // The copy shares the input arrays of models_, and it is used only while the lock is still
    // held.
    const OfflineSortformerModels models = *models_;

    constexpr auto target = static_cast<double>(OfflineSortformerConfig::sampleRate);
    std::vector<float> audio;
    // An absent rate, or exactly 16000, means no resampling.
    if (!sourceSampleRate || *sourceSampleRate == target) {
        audio.assign(samples.begin(), samples.end());
    } else {
        audio = AudioConverter(target).resample(samples, *sourceSampleRate);
    }
    // Empty audio gives an empty timeline with the configured settings, without running the model.
    if (audio.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    // The features are time-major with 128 values per frame, which is why the window slices below
    // start at start × bands.
    const auto features =
        melSpectrogram_->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t t = features.numFrames;
    if (t < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    constexpr std::int64_t w = OfflineSortformerConfig::windowOutputFrames;
    constexpr std::int64_t s = OfflineSortformerConfig::subsamplingFactor;
    constexpr std::int64_t n = OfflineSortformerConfig::numSpeakers;
    constexpr std::int64_t bands = OfflineSortformerConfig::melFeatures;
    // The cap at w - 1 = 383 keeps the hop at least 8 mel frames. A negative setting gives no
    // shared frames (hop 3072) and skips the alignment, because overlap >= 1 fails.
    const std::int64_t overlap = std::min(w - 1, config_.overlapOutputFrames);  // may be negative
    const std::int64_t usedOverlap = std::max<std::int64_t>(0, overlap);
    // With the default overlap of 100, hop = 8 × 284 = 2272, so consecutive windows share 800 mel
    // frames, which is 100 output frames.
    const std::int64_t hop = s * (w - usedOverlap);
    // This is ceil(t / 8); for example, t = 3500 gives 438 output frames.
    const std::int64_t outputFrames = (t + s - 1) / s;
    std::vector<float> merged(static_cast<std::size_t>(outputFrames * n), 0.0f);
    std::vector<bool> filled(static_cast<std::size_t>(outputFrames), false);

    std::int64_t start = 0;
    std::int64_t windows = 0;
    for (;;) {
        // Only the last window can be shorter than 3072 frames; runOffline pads its tail with
        // zeros.
        const std::int64_t valid = std::min(t - start, w * s);
        const auto window = models.runOffline(
            std::span<const float>(features.mel).subspan(static_cast<std::size_t>(start * bands),
                                                         static_cast<std::size_t>(valid * bands)),
            valid);
        const std::int64_t windowFrames = std::min((valid + s - 1) / s, w);
        // start is a multiple of the hop, which is a multiple of 8, so this division is exact.
        const std::int64_t first = start / s;
        const std::int64_t used = std::min(windowFrames, outputFrames - first);
        // The window's output must hold 4 values for every frame written below, or the reads would
        // run past its end.
        if (static_cast<std::int64_t>(window.size()) < used * n) {
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(window.size()) +
                                                   " values, a window of " + std::to_string(used) +
                                                   " frames needs " + std::to_string(used * n));
        }
        // The first window, and windows with no overlap, keep the model's own slot order.
        std::vector<std::int64_t> slots(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) slots[static_cast<std::size_t>(i)] = i;
        if (windows > 0 && overlap >= 1) {
            // Example: with t = 3500, the second window starts at mel frame 2272, so first = 284,
            // windowFrames = 154 and shared = min(154, 154, 100) = 100.
            const std::int64_t shared = std::min({outputFrames - first, windowFrames, usedOverlap});
            if (shared >= 1) {
                // The result maps each window slot to the global column it is written into.
                slots = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(merged).subspan(static_cast<std::size_t>(first * n),
                                                           static_cast<std::size_t>(shared * n)),
                    std::span<const float>(window).first(static_cast<std::size_t>(shared * n)), shared, n);
            }
        }
        // A frame that already holds a value gets the mean of the old and new values. When a third
        // window covers the same frame, the weights become 1/4, 1/4 and 1/2.
        for (std::int64_t i = 0; i < used; ++i) {
            const std::int64_t g = first + i;
            for (std::int64_t slot = 0; slot < n; ++slot) {
                const float v = window[static_cast<std::size_t>(i * n + slot)];
                float& target = merged[static_cast<std::size_t>(g * n + slots[static_cast<std::size_t>(slot)])];
                target = filled[static_cast<std::size_t>(g)] ? (target + v) * 0.5f : v;
            }
            filled[static_cast<std::size_t>(g)] = true;
        }
        windows += 1;
        // When exactly 3072 frames remain, the loop goes on. With the default hop, the next window
        // (start 2272, 800 frames) then lies wholly inside the one just merged.
        if (t - start < w * s) break;  // this window reached the end
        start += hop;
        // This guards against a start past the features, which would give a window of no frames.
        if (start >= t) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(outputFrames) +
                 " frames");
    // The merged matrix is frame-major, with outputFrames × 4 values.
    return std::make_shared<DiarizerTimeline>(merged, std::vector<float>{}, timelineConfig_, true);
}

}  // namespace dorive
