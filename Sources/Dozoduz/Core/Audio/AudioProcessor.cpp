// The audio processor's live capture: devices, the engine with its converting tap, and the sample buffer
// with its energy history.

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"

#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/System/CheckedArithmetic.hpp"
#include "Platform/System/HashCombine.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace dozoduz {

using platform::audio::AudioEngine;

namespace {

constexpr std::size_t referenceEntries = 20;  // the energy reference looks back this far, whatever the window

}  // namespace

// Everything the tap touches lives here, so the tap can hold it weakly and outlive nothing.
struct AudioProcessor::State {
    // The mutex guards every field here except isInputSuppressed, which is atomic so the tap can
    // read it without the lock.
    mutable std::mutex mutex;
    // Set whenever startRecordingLive or resumeRecordingLive installs an engine. Resume compares
    // against it to decide whether to rebuild the engine, and stopRecording leaves it as it is.
    std::optional<std::uint32_t> lastInputDevice;
    std::shared_ptr<AudioEngine> audioEngine;
    std::vector<float> audioSamples;
    std::vector<AudioEnergy> audioEnergy;
    // In this file it only sets how often process logs; the energy reference uses referenceEntries
    // instead.
    std::int64_t relativeEnergyWindow = 20;
    AudioBufferCallback audioBufferCallback;
    // Frames asked of each tap buffer; setupEngine throws when this is negative or does not fit a
    // uint32.
    std::int64_t minBufferLength = 1600;
    std::atomic<bool> isInputSuppressed{false};

    // Appends the samples and one energy entry under the lock, then calls the callback and logs
    // after unlocking. A callback that calls this processor's accessors therefore does not block
    // on the non-recursive mutex.
    void process(const std::vector<float>& buffer) {
        AudioEnergy entry;
        AudioBufferCallback callback;
        std::size_t total = 0;
        std::optional<std::int64_t> progressEvery;
        {
            std::lock_guard lock(mutex);
            audioSamples.insert(audioSamples.end(), buffer.begin(), buffer.end());
            // With no earlier entries the reference stays infinite and is still passed as a
            // present value, so the -60 dB default of calculateRelativeEnergy is not used here.
            float reference = std::numeric_limits<float>::infinity();
            // Example: with 25 entries the scan covers entries 5 to 24; with 8 entries it covers
            // all of them.
            const std::size_t from = audioEnergy.size() > referenceEntries ? audioEnergy.size() - referenceEntries : 0;
            for (std::size_t i = from; i < audioEnergy.size(); ++i) reference = std::min(reference, audioEnergy[i].avg);
            // The reference is taken before this buffer's entry is pushed, so a buffer is never
            // measured against itself.
            const EnergyFigures figures = AudioProcessor::calculateEnergy(buffer);
            entry = AudioEnergy{AudioProcessor::calculateRelativeEnergy(buffer, reference), figures.avg, figures.max, figures.min};
            audioEnergy.push_back(entry);
            // Copied under the lock so that a concurrent setAudioBufferCallback cannot swap it
            // while it runs.
            callback = audioBufferCallback;
            total = audioSamples.size();
            // Empty on overflow, which turns the log off. Example: 1600 × 20 = 32000, so it logs
            // only when the running total lands exactly on a multiple of 32000; a total that steps
            // over one is not logged.
            progressEvery = platform::multiplyExactly<std::int64_t>(minBufferLength, relativeEnergyWindow);
        }
        if (callback) callback(buffer);
        // The positive check also keeps a zero or negative product out of the modulo.
        if (progressEvery && *progressEvery > 0 && total % static_cast<std::uint64_t>(*progressEvery) == 0) {
            Logging::debug(platform::format("Current audio size: %@ samples, most recent buffer: %@ samples, most recent energy: "
                                            "(rel: %@, avg: %@, max: %@, min: %@)",
                                            total, buffer.size(), entry.rel, entry.avg, entry.max, entry.min));
        }
    }

    // Tap first, so that nothing the engine still holds reaches the samples; then the engine stops.
    static void release(const std::shared_ptr<AudioEngine>& engine) {
        // Nothing to release when no engine was installed.
        if (!engine) return;
        engine->removeTap();
        engine->stop();
    }

    // The engine is taken out under the lock and released outside it, since process, running on
    // the tap's thread, takes the same lock.
    void stopRecording() {
        std::shared_ptr<AudioEngine> engine;
        {
            std::lock_guard lock(mutex);
            engine = std::move(audioEngine);
            audioEngine.reset();
        }
        release(engine);
    }
};

// The state is shared so taps and stream handlers can hold it weakly; once the processor is gone
// their weak locks fail and they do nothing.
AudioProcessor::AudioProcessor() : state_(std::make_shared<State>()) {}

AudioProcessor::~AudioProcessor() { state_->stopRecording(); }

std::shared_ptr<AudioEngine> AudioProcessor::audioEngine() const {
    std::lock_guard lock(state_->mutex);
    return state_->audioEngine;
}

// Only replaces the pointer; the engine it replaces is neither stopped nor has its tap removed.
void AudioProcessor::setAudioEngine(std::shared_ptr<AudioEngine> engine) {
    std::lock_guard lock(state_->mutex);
    state_->audioEngine = std::move(engine);
}

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(state_->mutex);
    return state_->audioSamples;
}

void AudioProcessor::setAudioSamples(std::vector<float> samples) {
    std::lock_guard lock(state_->mutex);
    state_->audioSamples = std::move(samples);
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(state_->mutex);
    return state_->audioEnergy;
}

void AudioProcessor::setAudioEnergy(std::vector<AudioEnergy> energy) {
    std::lock_guard lock(state_->mutex);
    state_->audioEnergy = std::move(energy);
}

std::int64_t AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard lock(state_->mutex);
    return state_->relativeEnergyWindow;
}

void AudioProcessor::setRelativeEnergyWindow(std::int64_t value) {
    std::lock_guard lock(state_->mutex);
    state_->relativeEnergyWindow = value;
}

// Built under the lock so the copy matches one moment of the history.
std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(state_->mutex);
    std::vector<float> relative;
    relative.reserve(state_->audioEnergy.size());
    for (const AudioEnergy& entry : state_->audioEnergy) relative.push_back(entry.rel);
    return relative;
}

AudioBufferCallback AudioProcessor::audioBufferCallback() const {
    std::lock_guard lock(state_->mutex);
    return state_->audioBufferCallback;
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->audioBufferCallback = std::move(callback);
}

std::int64_t AudioProcessor::minBufferLength() const {
    std::lock_guard lock(state_->mutex);
    return state_->minBufferLength;
}

void AudioProcessor::setMinBufferLength(std::int64_t frames) {
    std::lock_guard lock(state_->mutex);
    state_->minBufferLength = frames;
}

// Atomic and lock-free, so both this and the tap read it without the mutex.
bool AudioProcessor::isInputSuppressed() const { return state_->isInputSuppressed.load(); }

void AudioProcessor::setInputSuppressed(bool suppressed) { state_->isInputSuppressed.store(suppressed); }

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
    std::vector<AudioDevice> devices;
    for (const auto& device : platform::audio::inputDevices()) devices.push_back(AudioDevice{device.id, device.name});
    return devices;
}

// A status of 0 means success; any other status is only logged, and the engine keeps its current
// input.
void AudioProcessor::assignAudioInput(AudioEngine& inputNode, std::uint32_t inputDeviceID) {
    const int status = inputNode.setInputDevice(inputDeviceID);
    if (status != 0) {
        Logging::error("Error setting Audio Unit property: " + std::to_string(status));
    } else {
        Logging::info("Successfully set input device.");
    }
}

// Reads minBufferLength through its locking accessor, so it must not be called while the state's
// mutex is held.
std::shared_ptr<AudioEngine> AudioProcessor::setupEngine(std::optional<std::uint32_t> inputDeviceID) {
    const std::int64_t frames = minBufferLength();
    // Range-checked here because the value is cast to uint32 when the tap is installed.
    if (frames < 0 || frames > std::numeric_limits<std::uint32_t>::max())
        throw WhisperError::audioProcessingFailed("The tap buffer length " + std::to_string(frames) + " is not a frame count");
    auto engine = std::make_shared<AudioEngine>();
    // Without a device the engine keeps its default input.
    if (inputDeviceID) assignAudioInput(*engine, *inputDeviceID);
    const platform::audio::AudioFormat hardware = engine->inputFormat();
    // The tap's buffers use the hardware's rate and channel count as float32 samples.
    const platform::audio::PCMFormat nodeFormat{platform::audio::CommonFormat::pcmFormatFloat32, hardware.sampleRate,
                                                hardware.channelCount, true};
    if (!nodeFormat.isValid()) throw WhisperError::audioProcessingFailed("Failed to create node format");
    const platform::audio::AudioFormat desired{16000, 1};
    // A single converter is captured by the tap and reused for every buffer, so it carries its
    // history from one buffer to the next.
    std::shared_ptr<platform::audio::AudioConverter> converter = platform::audio::AudioConverter::make(hardware, desired);
    if (!converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");

    std::weak_ptr<State> weakState = state_;
    engine->installTap(static_cast<std::uint32_t>(frames), [weakState, converter, nodeFormat](const platform::audio::AudioBuffer& captured) {
        // Buffers arriving after the processor is destroyed are dropped here.
        const auto state = weakState.lock();
        if (!state) return;
        auto buffer = platform::audio::PCMBuffer::make(nodeFormat, captured.frameCount());
        if (!buffer) return;
        // Copies frameCount × channelCount floats. Example: 1600 stereo frames are 3200 floats.
        std::copy(captured.samples.begin(), captured.samples.begin() + std::ptrdiff_t(captured.frameCount()) * nodeFormat.channelCount,
                  buffer->floatStorage().begin());
        buffer->setFrameLength(captured.frameCount());
        // At 16 kHz nothing is resampled, and convertBufferToArray takes only the first channel.
        if (nodeFormat.sampleRate != 16000) {
            try {
                buffer = AudioProcessor::resampleBuffer(*buffer, *converter);
            } catch (const WhisperError& error) {
                Logging::error("Failed to resample buffer: " + error.message());
                return;
            }
        }
        std::vector<float> samples = AudioProcessor::convertBufferToArray(*buffer, 1024);
        // The resampler holds back its first few samples: a buffer can convert to nothing, which has no energy.
        if (samples.empty()) return;
        // Zeroed before process, so the energy entries of suppressed buffers describe silence too.
        if (state->isInputSuppressed.load()) std::fill(samples.begin(), samples.end(), 0.0f);
        state->process(samples);
    });
    // Started only after the tap is installed, so no captured buffer goes unprocessed.
    engine->start();
    return engine;
}

void AudioProcessor::startRecordingLive(std::optional<std::uint32_t> inputDeviceID, AudioBufferCallback callback) {
    AudioBufferCallback previousCallback;
    {
        std::lock_guard lock(state_->mutex);
        // The history is cleared before setup; if setup throws it stays cleared and only the
        // callback is restored.
        state_->audioSamples.clear();
        state_->audioEnergy.clear();
        // In place before the engine starts, so that its first buffers reach the callback too.
        previousCallback = std::exchange(state_->audioBufferCallback, std::move(callback));
    }
    std::shared_ptr<AudioEngine> engine;
    try {
        engine = setupEngine(inputDeviceID);
    } catch (...) {
        std::lock_guard lock(state_->mutex);
        state_->audioBufferCallback = std::move(previousCallback);
        throw;
    }
    std::shared_ptr<AudioEngine> previous;
    {
        std::lock_guard lock(state_->mutex);
        // The new engine is installed before the old one is released, and release runs outside the
        // lock.
        previous = std::exchange(state_->audioEngine, engine);
        state_->lastInputDevice = inputDeviceID;
    }
    State::release(previous);
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioProcessor::startStreamingRecordingLive(
    std::optional<std::uint32_t> inputDeviceID) {
    auto [stream, continuation] = AudioSampleStream::makeStream();
    std::weak_ptr<State> weakState = state_;
    // Holds the state weakly so the continuation does not keep the processor alive. On termination
    // it clears the callback, so nothing more is yielded, and then stops recording.
    continuation.setOnTermination([weakState](platform::StreamTermination) {
        if (const auto state = weakState.lock()) {
            {
                std::lock_guard lock(state->mutex);
                state->audioBufferCallback = nullptr;
            }
            state->stopRecording();
        }
    });
    try {
        // Each processed buffer is yielded to the stream from the tap's thread.
        startRecordingLive(inputDeviceID, [continuation](const std::vector<float>& samples) { continuation.yield(samples); });
    } catch (...) {
        // A setup failure ends the stream with that exception instead of throwing, so the caller
        // still gets the pair.
        continuation.finish(std::current_exception());
    }
    return {std::move(stream), continuation};
}

// Stops the engine but keeps it and its tap installed, so resuming with the same device restarts
// it.
void AudioProcessor::pauseRecording() {
    if (const auto engine = audioEngine()) engine->stop();
}

void AudioProcessor::resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID, AudioBufferCallback callback) {
    std::optional<std::uint32_t> lastDevice;
    std::shared_ptr<AudioEngine> current;
    {
        std::lock_guard lock(state_->mutex);
        lastDevice = state_->lastInputDevice;
        current = state_->audioEngine;
    }
    // Two absent devices compare equal, so resuming on the default input reuses the engine. If
    // stopRecording has cleared the engine, nothing is started.
    if (inputDeviceID == lastDevice) {
        if (current) current->start();
    } else {
        // Unlike startRecordingLive, switching devices keeps the samples and energy history
        // gathered so far.
        auto engine = setupEngine(inputDeviceID);
        std::shared_ptr<AudioEngine> previous;
        {
            std::lock_guard lock(state_->mutex);
            previous = std::exchange(state_->audioEngine, engine);
            state_->lastInputDevice = inputDeviceID;
        }
        State::release(previous);
    }
    // A null callback keeps the current one. The new engine is already running, so its first
    // buffers may reach the old callback.
    if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::stopRecording() { state_->stopRecording(); }

void AudioProcessor::processBuffer(const std::vector<float>& buffer) { state_->process(buffer); }

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast) {
    if (keepingLast < 0) throw WhisperError::audioProcessingFailed("Cannot keep a negative number of samples");
    std::lock_guard lock(state_->mutex);
    auto& samples = state_->audioSamples;
    // Example: with 10 samples, keeping 4 erases the first 6. Keeping 10 or more changes nothing,
    // and keeping 0 empties the buffer.
    if (static_cast<std::uint64_t>(keepingLast) < samples.size())
        samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keepingLast));
}

// Applies the same zeroing the tap applies to captured samples.
void AudioProcessor::suppressInputIfNeeded(std::vector<float>& buffer) const {
    if (isInputSuppressed()) std::fill(buffer.begin(), buffer.end(), 0.0f);
}

}  // namespace dozoduz

std::size_t std::hash<dozoduz::AudioDevice>::operator()(const dozoduz::AudioDevice& device) const noexcept {
    // Hashes both fields that the defaulted == compares, so equal devices hash alike.
    return platform::hashCombined(std::hash<std::uint32_t>{}(device.id), std::hash<std::string>{}(device.name));
}
