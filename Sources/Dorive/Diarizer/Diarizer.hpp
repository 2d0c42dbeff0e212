#pragma once

#include "Dorive/Diarizer/DiarizerSpeaker.hpp"
#include "Dorive/Diarizer/DiarizerTimeline.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace dorive {

// The interface of the streaming end-to-end diarizers. A caller feeds audio in pieces at any sample rate and
// reads speaker segments from the diarizer's timeline, or diarizes a whole recording in one call. Adopters are
// shared by reference (hold them by std::shared_ptr). Errors are the adopter's own, the audio conversion's, the
// model's and DiarizerTimelineError; after a failure the timeline keeps every update it had accepted.
class Diarizer {
public:
    // (samples processed so far, samples in all, chunks processed so far)
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // A model is loaded and can run.
    virtual bool isAvailable() const = 0;
    // Model output frames processed since the last reset.
    virtual std::int64_t numFramesProcessed() const = 0;
    // The model's sample rate, output frames per second and speaker slots; absent while no model is known.
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The current timeline; an adopter may replace it when it installs a model, so read it again afterwards.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Appends samples (converted to the target rate when another rate is given); runs no model.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Runs the model on complete chunks of buffered input; absent when no complete chunk was buffered.
    virtual std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) = 0;
    // addAudio followed by process().
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate,
                                                          std::stop_token stop = {}) = 0;
    // Diarizes a whole recording from a reset stream and returns the timeline.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback = {},
                                                              std::stop_token stop = {}) = 0;
    // The same for an audio file, read and converted to the target rate first.
    virtual std::shared_ptr<DiarizerTimeline> processCompleteAudioFileURL(const std::filesystem::path& audioFileURL,
                                                                          std::optional<bool> keepingEnrolledSpeakers,
                                                                          bool finalizeOnCompletion,
                                                                          const ProgressCallback& progressCallback = {},
                                                                          std::stop_token stop = {}) = 0;
    // Forgets the stream (buffers, model state, counters, timeline with its speakers); keeps the model.
    virtual void reset() = 0;
    // Releases the model; the diarizer must be initialized again before it processes.
    virtual void cleanup() = 0;
    // Finds the slot the speaker of the audio activates and names it; absent when nothing was enrolled.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Closes the stream: every remaining frame is emitted and finalized. A second call returns absent.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) = 0;
};

}  // namespace dorive
