#include "Quendel/Core/Capture/Recorder.hpp"

#include "Platform/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioDevices.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Quendel/Core/Capture/AudioDevices.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quendel {

using platform::audio::AudioBuffer;
using platform::audio::AudioConverter;
using platform::audio::AudioFormat;

struct Recorder::Shared {
    std::mutex lock;  // guards samples and level
    std::vector<float> samples;
    float level = 0;
    // Replaced by start() before the tap goes in and flushed by stop() after the engine stopped, so the audio
    // thread and the main thread never use it at the same time.
    std::unique_ptr<AudioConverter> converter;

    void store(std::vector<float> chunk, bool updateLevel) {
        const float chunkLevel = updateLevel ? loudness(chunk) : 0;
        std::lock_guard guard(lock);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
        if (updateLevel) level = chunkLevel;
    }

    // On the audio thread, for every tapped buffer.
    void append(const AudioBuffer& buffer) {
        if (!converter) return;
        std::vector<float> converted;
        try {
            converted = converter->convert(buffer.samples);
        } catch (const std::exception& error) {
            Log::logger().error(std::string("Пересчёт частоты не удался: ") + error.what());
            return;
        }
        if (converted.empty()) return;
        store(std::move(converted), true);
    }
};

Recorder::Recorder(std::shared_ptr<platform::audio::AudioEngine> engine)
    : engine_(engine ? std::move(engine) : std::make_shared<platform::audio::AudioEngine>()),
      shared_(std::make_shared<Shared>()) {}

Recorder::~Recorder() {
    if (isRecording_) stop();
}

void Recorder::selectInput(const std::string& uid) {
    const int status = engine_->setInputDevice(uid);
    if (status != 0) throw QuendelError::audio(L(Phrase::errorPickMicrophone, static_cast<std::int32_t>(status)));
}

void Recorder::start(const std::optional<std::string>& deviceUID) {
    if (isRecording_) return;
    if (platform::audio::capturePermission() != platform::audio::CapturePermission::granted)
        throw QuendelError::audio(L(Phrase::errorNoMicrophoneAccess));
    if (!deviceUID) {
        // The system's default input is whichever the sound server names now, not the one an earlier
        // dictation chose.
        engine_->useDefaultInput();
    } else if (AudioDevices::device(*deviceUID)) {
        selectInput(*deviceUID);
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->samples.clear();
        shared_->level = 0;
    }
    const AudioFormat input = engine_->inputFormat();
    shared_->converter = AudioConverter::make(input, AudioFormat{sampleRate, 1});
    engine_->installTap(tapBufferSize, [weak = std::weak_ptr<Shared>(shared_)](const AudioBuffer& buffer) {
        if (auto shared = weak.lock()) shared->append(buffer);
    });
    try {
        engine_->start();
    } catch (...) {
        // A failed start leaves nothing installed, so the next start finds the engine as it was.
        engine_->removeTap();
        shared_->converter.reset();
        throw;
    }
    isRecording_ = true;
}

std::vector<float> Recorder::stop() {
    if (!isRecording_) return {};
    // The engine hands its last partial buffer to the tap while stopping; the resampler then gives up the
    // samples it still holds, so the end of the recording is not lost.
    const auto interruption = engine_->stop();
    engine_->removeTap();
    if (shared_->converter) {
        try {
            shared_->store(shared_->converter->flush(), false);
        } catch (const std::exception& error) {
            Log::logger().error(std::string("Пересчёт частоты не удался: ") + error.what());
        }
        shared_->converter.reset();
    }
    isRecording_ = false;
    std::vector<float> taken;
    {
        std::lock_guard guard(shared_->lock);
        taken.swap(shared_->samples);
        shared_->level = 0;
    }
    if (interruption == platform::audio::AudioEngine::Interruption::serverGone) {
        Log::logger().error("Звуковой сервер пропал во время записи");
        throw QuendelError::audio(L(Phrase::errorSoundServerLost));
    }
    return taken;
}

bool Recorder::isInterrupted() const { return isRecording_ && engine_->isInterrupted(); }

float Recorder::level() const {
    if (isInterrupted()) return 0;
    std::lock_guard guard(shared_->lock);
    return shared_->level;
}

float Recorder::loudness(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float sample : samples) sum += sample * sample;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    const float level = std::pow(rms * 8.0f, 0.6f);
    if (!(level > 0)) return 0;
    return std::min(level, 1.0f);
}

}  // namespace quendel
