#pragma once

#include "Dozoduz/Core/Audio/AudioInputOptions.hpp"
#include "Dozoduz/Core/Audio/IncrementalFileLoader.hpp"
#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"
#include "Dozoduz/Core/Models/StageOutputs.hpp"
#include "Dozoduz/Utilities/Outcome.hpp"
#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Concurrency/AsyncThrowingStream.hpp"
#include "Platform/Graphics/PixelBuffer.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dozoduz {

using ChannelMode = AudioInputOptions::ChannelMode;
using PCMBufferPtr = std::shared_ptr<platform::audio::PCMBuffer>;

// An input device: the sound server's index of a capture source and its description.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

// One captured buffer's energy: relative energy, root mean square, largest and smallest magnitude.
struct AudioEnergy {
    float rel = 0;
    float avg = 0;
    float max = 0;
    float min = 0;
    bool operator==(const AudioEnergy&) const = default;
};

// Root mean square, largest and smallest magnitude of samples.
struct EnergyFigures {
    float avg = 0;
    float max = 0;
    float min = 0;
    bool operator==(const EnergyFigures&) const = default;
};

struct ImageSize {
    double width = 0;
    double height = 0;
};

using AudioBufferCallback = std::function<void(const std::vector<float>&)>;
// Every captured buffer's 16 kHz samples, until the stream ends (possibly with the capture's error).
using AudioSampleStream = platform::AsyncThrowingStream<std::vector<float>>;

// What the pipeline needs of an audio processor: the file loaders and the padded window (answered by the
// processor's type, reached here through an instance), and live capture into a growing sample buffer with
// an energy history. A caller may hand the pipeline a replacement.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // A file's range as 16 kHz mono samples (see AudioProcessor::loadAudioFromFile).
    virtual PCMBufferPtr loadAudioFromPath(const std::string& fromPath, ChannelMode channelMode = ChannelMode::sumChannels(),
                                           std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                           std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const = 0;
    // Every file at once, one outcome per path in path order; one failing file never affects the others.
    virtual std::vector<Outcome<std::vector<float>>> loadAudioAt(const std::vector<std::string>& at,
                                                                 ChannelMode channelMode = ChannelMode::sumChannels()) const = 0;
    // A [toLength] float window: the samples from startAt, zero-padded; nothing (with an error log) for a
    // start outside the samples or a length below 1. saveSegment has no effect.
    virtual std::shared_ptr<platform::ml::MLMultiArray> padOrTrimAudio(const std::vector<float>& fromArray, std::int64_t startAt,
                                                                       std::int64_t toLength, bool saveSegment = false) const = 0;

    virtual std::vector<float> audioSamples() const = 0;
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t value) = 0;
    // No device: the system's default input.
    virtual void startRecordingLive(std::optional<std::uint32_t> inputDeviceID = std::nullopt,
                                    AudioBufferCallback callback = nullptr) = 0;
    virtual std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<std::uint32_t> inputDeviceID = std::nullopt) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID = std::nullopt,
                                     AudioBufferCallback callback = nullptr) = 0;
    virtual std::shared_ptr<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, std::int64_t startAt,
                                                                std::int64_t toLength) = 0;

    // Provided to every processor: AudioProcessor's path loader run on a task of its own, waited for.
    PCMBufferPtr loadAudioAsync(const std::string& fromPath) const;
    // The samples' raw bytes as a 32-bit-per-pixel image (8-bit components, premultiplied alpha first,
    // little-endian pixels, RGB); nothing when the size is not a usable whole size or the samples are short.
    std::optional<platform::graphics::PixelBuffer> createWaveformImage(const std::vector<float>& fromAudio, ImageSize withSize) const;
};

// The system's audio processor: file loading and resampling to 16 kHz mono, energy and voice figures, and
// microphone capture through the sound server. Capture state is guarded by a lock; the tap runs on the
// engine's thread and calls the buffer callback there.
class AudioProcessor : public AudioProcessing {
public:
    AudioProcessor();
    // Stops recording first.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // ---- Capture state
    virtual std::shared_ptr<platform::audio::AudioEngine> audioEngine() const;
    virtual void setAudioEngine(std::shared_ptr<platform::audio::AudioEngine> engine);
    std::vector<float> audioSamples() const override;
    virtual void setAudioSamples(std::vector<float> samples);
    virtual std::vector<AudioEnergy> audioEnergy() const;
    virtual void setAudioEnergy(std::vector<AudioEnergy> energy);
    std::int64_t relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(std::int64_t value) override;
    // The rel value of every energy entry, oldest first.
    std::vector<float> relativeEnergy() const override;
    virtual AudioBufferCallback audioBufferCallback() const;
    virtual void setAudioBufferCallback(AudioBufferCallback callback);
    // Frames asked of each tap buffer (1,600 at first).
    virtual std::int64_t minBufferLength() const;
    virtual void setMinBufferLength(std::int64_t frames);
    virtual bool isInputSuppressed() const;
    // While on, captured samples are recorded as zeros.
    virtual void setInputSuppressed(bool suppressed);

    // ---- Devices and the engine
    // The capture sources (never monitors of outputs); empty, with an error log, when the server cannot say.
    static std::vector<AudioDevice> getAudioDevices();
    // Directs the engine to the device; the outcome is logged and capture goes on either way.
    static void assignAudioInput(platform::audio::AudioEngine& inputNode, std::uint32_t inputDeviceID);
    void setupAudioSessionForDevice() {}
    // A started engine with the converting tap installed. Throws WhisperError (audioProcessingFailed) when
    // no format or converter can be made, the engine's own error when it does not start.
    std::shared_ptr<platform::audio::AudioEngine> setupEngine(std::optional<std::uint32_t> inputDeviceID);

    void startRecordingLive(std::optional<std::uint32_t> inputDeviceID = std::nullopt, AudioBufferCallback callback = nullptr) override;
    std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<std::uint32_t> inputDeviceID = std::nullopt) override;
    void pauseRecording() override;
    void stopRecording() override;
    void resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID = std::nullopt, AudioBufferCallback callback = nullptr) override;

    // Records one converted buffer: samples, energy entry, callback.
    void processBuffer(const std::vector<float>& buffer);
    // Drops all but the newest `keepingLast` samples; the energy history stays. A negative count throws
    // WhisperError (audioProcessingFailed).
    void purgeAudioSamples(std::int64_t keepingLast) override;
    void suppressInputIfNeeded(std::vector<float>& buffer) const;
    std::shared_ptr<AudioProcessorOutputType> padOrTrim(const std::vector<float>& fromArray, std::int64_t startAt,
                                                        std::int64_t toLength) override;

    // ---- Loading (the type's loaders, also reached through the interface)
    PCMBufferPtr loadAudioFromPath(const std::string& fromPath, ChannelMode channelMode = ChannelMode::sumChannels(),
                                   std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                   std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const override;
    std::vector<Outcome<std::vector<float>>> loadAudioAt(const std::vector<std::string>& at,
                                                         ChannelMode channelMode = ChannelMode::sumChannels()) const override;
    std::shared_ptr<platform::ml::MLMultiArray> padOrTrimAudio(const std::vector<float>& fromArray, std::int64_t startAt,
                                                               std::int64_t toLength, bool saveSegment = false) const override;

    // The time range [startTime, endTime) of an open file (to its end without an end time) as 16 kHz mono:
    // read directly when the file already is that, else folded to one channel and resampled in pieces of
    // at most maxReadFrameSize frames through one streaming resampler. Moves the file's read position.
    // Throws WhisperError (loadAudioFailed) for a read or conversion failure, a start after the end, or a
    // range of more than 2^32 - 1 frames.
    static PCMBufferPtr loadAudioFromFile(platform::audio::AudioFile& file, ChannelMode channelMode = ChannelMode::sumChannels(),
                                          std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt,
                                          std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // A whole file (or a time range of it) as 16 kHz mono samples, read in 600-second windows that one
    // streaming resampler joins. Empty when the start is not before the end.
    static std::vector<float> loadAudioAsFloatArray(const std::string& fromPath, ChannelMode channelMode = ChannelMode::sumChannels(),
                                                    std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt);
    // frameCount frames from the file's read position (to its end when absent), folded and resampled to the
    // rate and channel count; nothing, with an error log, when that fails.
    static PCMBufferPtr resampleAudioFromFile(platform::audio::AudioFile& file, double toSampleRate, std::uint32_t channelCount,
                                              ChannelMode channelMode, std::optional<std::int64_t> frameCount,
                                              std::uint32_t maxReadFrameSize);
    // A whole buffer resampled as one stream (its tail included); nothing, with an error log, on failure.
    static PCMBufferPtr resampleAudioFromBuffer(const platform::audio::PCMBuffer& buffer, double toSampleRate, std::uint32_t channelCount);
    // One buffer through a converter that continues its stream (the converter keeps its history for the
    // next buffer). Throws WhisperError (audioProcessingFailed) when the converter fails.
    static PCMBufferPtr resampleBuffer(const platform::audio::PCMBuffer& buffer, platform::audio::AudioConverter& with);
    // One channel as the mode says; a one-channel buffer comes back as the same buffer; nothing, with an
    // error log, for a buffer without float data.
    static PCMBufferPtr convertToMono(const PCMBufferPtr& buffer, const ChannelMode& mode);
    // The first channel's frames, copied chunk by chunk; each chunk of the buffer is zeroed once copied.
    static std::vector<float> convertBufferToArray(platform::audio::PCMBuffer& buffer, std::size_t chunkSize);

    // ---- Figures
    static EnergyFigures calculateEnergy(std::span<const float> audio);
    static float calculateAverageEnergy(std::span<const float> audio);
    // (level - reference) / (0 - reference) in dB, clamped to [0, 1]; NaN gives 0; the reference is -60 dB
    // without a reference energy.
    static float calculateRelativeEnergy(std::span<const float> audio, std::optional<float> relativeTo);
    // Per chunk: root mean square strictly above the threshold. A negative count or a chunk starting past
    // the samples throws WhisperError (audioProcessingFailed).
    static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> audio, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                                            float energyThreshold);
    // Relative energies, one per 0.1 s: any of the last `nextBufferInSeconds` (the newest ten left out when
    // more than twenty are looked at) strictly above the threshold.
    static bool isVoiceDetected(const std::vector<float>& in, float nextBufferInSeconds, float silenceThreshold);
    // Microphone access: always granted on this platform.
    static bool requestRecordPermission();
    // The voiced stretches of the default energy detector (16 kHz, 1,600-sample frames, threshold 0.02).
    static std::vector<SampleRange> calculateNonSilentChunks(std::span<const float> in);

    // ---- Incremental loading
    // Streams a file as pause-cut chunks of at most maxChunkLength samples, read in pieces of
    // chunkDurationSeconds, with at most maxBufferedChunks handed out and not completed. Throws WhisperError
    // (loadAudioFailed) at once for a duration that is not positive and finite, fewer than one slot, a
    // missing file, or a maxChunkLength below the chunker's 16000-sample padding; a file that cannot be
    // read ends the stream with the error.
    static IncrementalFileChunkStream loadFileIncrementally(const std::string& fromPath, ChannelMode channelMode,
                                                            double chunkDurationSeconds, std::int64_t maxBufferedChunks,
                                                            std::int64_t maxChunkLength,
                                                            std::shared_ptr<const VoiceActivityDetector> vad);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace dozoduz

template <>
struct std::hash<dozoduz::AudioDevice> {
    std::size_t operator()(const dozoduz::AudioDevice& device) const noexcept;
};
