/*
 * Records from one PulseAudio source and feeds a single tap through the shared State. mutex guards
 * the device choice, the connection, the resolved source and the stream; tapMutex guards the tap,
 * its buffer size, the stream format and the partial buffer. start resolves the source and opens a
 * float32 record stream whose callbacks run on the connection's thread; drain moves each readable
 * fragment into append, which hands whole bufferSize chunks to the tap. stop detaches the stream,
 * drains and flushes what is left, and reports whether the stream had already ended. Locks are
 * taken as mutex, then the server lock, then tapMutex.
 */
#include "Platform/Audio/AudioEngine.hpp"

#include "Platform/Audio/PulseConnection.hpp"

#include <atomic>
#include <vector>

namespace platform::audio {

using detail::PulseConnection;
using detail::PulseError;
using detail::SourceInfo;

struct AudioEngine::State {
    // Main-thread side: the choice of device, the connection and the running stream.
    mutable std::mutex mutex;
    std::optional<std::string> device;
    std::unique_ptr<PulseConnection> connection;
    std::optional<SourceInfo> resolved;  // the source of the next (or running) recording
    pa_stream* stream = nullptr;
    // Set on the server connection's thread when the running stream fails or ends without being asked to.
    std::atomic<bool> interrupted{false};

    // Audio-thread side: the tap and the frames that do not fill a whole buffer yet.
    mutable std::mutex tapMutex;
    TapBlock tap;
    std::uint32_t bufferSize = 0;
    AudioFormat streamFormat;
    std::vector<float> pending;

    // A ready connection is reused. Otherwise any stream and the resolved source belonged to the
    // dead server, so both are dropped before a new connection opens; callers catch the PulseError
    // this may throw.
    PulseConnection& connect() {
        if (connection && connection->isReady()) return *connection;
        if (stream) closeStream();
        connection.reset();
        resolved.reset();
        connection = std::make_unique<PulseConnection>();
        return *connection;
    }

    // The chosen device when the server has it, else the default source.
    std::optional<SourceInfo> resolveSource(PulseConnection& server) {
        if (device) {
            // A chosen device the server no longer has falls back to the default source without
            // changing the choice.
            if (auto chosen = server.source(*device)) return chosen;
        }
        return server.source("@DEFAULT_SOURCE@");
    }

    void deliver(const float* samples, std::size_t count) {
        if (!tap) return;
        tap(AudioBuffer{streamFormat, std::span<const float>(samples, count)});
    }

    // Called with tapMutex held.
    void append(const float* samples, std::size_t count) {
        // The chunk is counted in samples: 1024 frames of stereo give 2048.
        const std::size_t chunk = static_cast<std::size_t>(bufferSize) * streamFormat.channelCount;
        // Zero when no tap has set a buffer size or the format has no channels; the samples are
        // then dropped.
        if (chunk == 0) return;
        pending.insert(pending.end(), samples, samples + count);
        std::size_t offset = 0;
        // With 5000 samples pending and a chunk of 2048, two buffers go out and 904 samples stay
        // for the next call.
        while (pending.size() - offset >= chunk) {
            deliver(pending.data() + offset, chunk);
            offset += chunk;
        }
        // One erase after the loop instead of one per delivered chunk.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    void flushPending() {
        std::lock_guard lock(tapMutex);
        // Only whole frames go out: 905 stereo samples deliver 904. The max with 1 keeps a zero
        // channel count from dividing by zero.
        const std::size_t whole = pending.size() - pending.size() % std::max<std::uint32_t>(streamFormat.channelCount, 1);
        if (whole > 0) deliver(pending.data(), whole);
        pending.clear();
    }

    // Runs on the server connection's thread, with its lock held.
    static void drain(pa_stream* stream, State* state) {
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // A failed or empty peek has nothing to drop, so the loop ends without calling
            // pa_stream_drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            {
                std::lock_guard lock(state->tapMutex);
                // The stream was opened as float32, so the byte count divides into samples.
                const std::size_t count = bytes / sizeof(float);
                if (data) {
                    state->append(static_cast<const float*>(data), count);
                } else {
                    // A hole in the stream: keep the timeline by filling it with silence.
                    std::vector<float> silence(count, 0.0f);
                    state->append(silence.data(), count);
                }
            }
            pa_stream_drop(stream);
        }
    }

    // Why the running stream ended on its own. A server shutting down first removes its sources, which ends the
    // stream a moment before the connection goes: a server that no longer answers counts as gone.
    Interruption interruption() {
        if (!connection->isReady() || !connection->answers()) return Interruption::serverGone;
        return Interruption::streamEnded;
    }

    void closeStream() {
        if (!stream) return;
        {
            // The server lock keeps the callbacks from running while the stream is detached. What
            // the server has already delivered is drained first, and the callbacks are cleared
            // before the unref so none can reach State afterwards.
            PulseConnection::Lock lock(*connection);
            drain(stream, this);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        // The partial buffer is flushed after the server lock is released; flushPending takes
        // tapMutex itself.
        flushPending();
    }
};

AudioEngine::AudioEngine() : state_(std::make_unique<State>()) {}

AudioEngine::~AudioEngine() {
    // The stream must close while the connection it lives on still exists.
    stop();
    std::lock_guard lock(state_->mutex);
    state_->connection.reset();
}

std::optional<std::string> AudioEngine::inputDevice() const {
    std::lock_guard lock(state_->mutex);
    return state_->device;
}

int AudioEngine::setInputDevice(const std::string& uid) {
    std::lock_guard lock(state_->mutex);
    try {
        PulseConnection& server = state_->connect();
        // A name the server does not know leaves the choice unchanged.
        if (!server.source(uid)) return PA_ERR_NOENTITY;
    } catch (const PulseError& error) {
        return error.code();
    }
    state_->device = uid;
    // A running stream keeps its source; otherwise the next inputFormat or start resolves it
    // again.
    if (!state_->stream) state_->resolved.reset();
    return 0;
}

int AudioEngine::setInputDevice(std::uint32_t deviceID) {
    std::string uid;
    {
        std::lock_guard lock(state_->mutex);
        try {
            PulseConnection& server = state_->connect();
            for (const SourceInfo& source : server.sources()) {
                // Monitors never match, and the last source with this index wins.
                if (source.index == deviceID && !source.isMonitor) uid = source.name;
            }
        } catch (const PulseError& error) {
            return error.code();
        }
    }
    // mutex is released by now, since setInputDevice(uid) takes it again and a std::mutex cannot
    // be locked twice by the same thread.
    if (uid.empty()) return PA_ERR_NOENTITY;
    return setInputDevice(uid);
}

void AudioEngine::useDefaultInput() {
    std::lock_guard lock(state_->mutex);
    state_->device.reset();
    if (!state_->stream) state_->resolved.reset();
}

AudioFormat AudioEngine::inputFormat() {
    std::lock_guard lock(state_->mutex);
    // While recording, this is the format of the running stream.
    if (state_->stream && state_->resolved) return state_->resolved->format;
    try {
        PulseConnection& server = state_->connect();
        // Caching the result lets start record from the same source whose format was reported
        // here.
        state_->resolved = state_->resolveSource(server);
    } catch (const PulseError&) {
        state_->resolved.reset();
    }
    return state_->resolved ? state_->resolved->format : AudioFormat{};
}

void AudioEngine::installTap(std::uint32_t bufferSize, TapBlock block) {
    std::lock_guard lock(state_->tapMutex);
    if (state_->tap) throw AudioEngineError("The input already has a tap", 0);
    state_->tap = std::move(block);
    // A size of zero becomes 1, so append always has a chunk while a tap is installed.
    state_->bufferSize = bufferSize == 0 ? 1 : bufferSize;
    state_->pending.clear();
}

void AudioEngine::removeTap() {
    std::lock_guard lock(state_->tapMutex);
    state_->tap = nullptr;
    state_->pending.clear();
}

bool AudioEngine::hasTap() const {
    std::lock_guard lock(state_->tapMutex);
    return static_cast<bool>(state_->tap);
}

void AudioEngine::start() {
    std::lock_guard lock(state_->mutex);
    State& state = *state_;
    // Starting while already recording does nothing.
    if (state.stream) return;
    PulseConnection* server = nullptr;
    try {
        server = &state.connect();
        if (!state.resolved) state.resolved = state.resolveSource(*server);
    } catch (const PulseError& error) {
        throw AudioEngineError("Could not start recording: " + std::string(error.what()), error.code());
    }
    if (!state.resolved || !state.resolved->format.isValid())
        throw AudioEngineError("Could not start recording: there is no microphone", PA_ERR_NOENTITY);

    const SourceInfo source = *state.resolved;
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(source.format.sampleRate),
                        static_cast<std::uint8_t>(source.format.channelCount)};
    {
        // The format is set before the stream exists, so drain never sees a stale one.
        std::lock_guard tapLock(state.tapMutex);
        state.streamFormat = source.format;
        state.pending.clear();
    }

    PulseConnection::Lock serverLock(*server);
    // The source's channel map is used only when it is valid and has as many channels as the
    // stream; otherwise the server chooses one.
    const pa_channel_map* map = pa_channel_map_valid(&source.channelMap) &&
                                        source.channelMap.channels == sampleFormat.channels
                                    ? &source.channelMap
                                    : nullptr;
    pa_stream* stream = pa_stream_new(server->context(), "Dictation", &sampleFormat, map);
    if (!stream) {
        throw AudioEngineError("Could not start recording: " + std::string(pa_strerror(server->errorCode())),
                               server->errorCode());
    }
    // Cleared before the state callback is installed, so a flag left by an earlier stream cannot
    // count against this one.
    state.interrupted = false;
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* self) {
            auto* state = static_cast<State*>(self);
            // A failed or terminated stream marks the recording interrupted; signal wakes whoever
            // waits on the connection, such as waitUntil below.
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) state->interrupted = true;
            state->connection->signal();
        },
        &state);
    pa_stream_set_read_callback(
        stream, [](pa_stream* s, std::size_t, void* self) { State::drain(s, static_cast<State*>(self)); }, &state);

    const std::uint32_t frameBytes = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // Unset fields keep the server's defaults. fragsize asks for fragments of at least 256 frames:
    // 1024 stereo float frames give 8192 bytes.
    attributes.fragsize = std::max<std::uint32_t>(state.bufferSize, 256) * frameBytes;

    int failure = 0;
    if (pa_stream_connect_record(stream, source.name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        failure = server->errorCode();
    } else if (!server->waitUntil([stream] {
                   const pa_stream_state_t s = pa_stream_get_state(stream);
                   return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
               })) {
        failure = PA_ERR_TIMEOUT;
    } else if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        failure = server->errorCode();
    }
    if (failure != 0) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        // The state callback may have set the flag while the stream failed to connect.
        state.interrupted = false;
        throw AudioEngineError("Could not start recording: " + std::string(pa_strerror(failure)), failure);
    }
    // The stream is stored only once it is ready, so isRunning stays false through a failed start.
    state.stream = stream;
}

std::optional<AudioEngine::Interruption> AudioEngine::stop() {
    std::lock_guard lock(state_->mutex);
    State& state = *state_;
    std::optional<Interruption> interruption;
    // The cause is read before closeStream, while the connection can still be asked whether it
    // answers.
    if (state.stream && state.interrupted) interruption = state.interruption();
    state.closeStream();
    state.resolved.reset();
    state.interrupted = false;
    return interruption;
}

bool AudioEngine::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->stream != nullptr;
}

// No lock is taken: the flag is atomic, so any thread may read it.
bool AudioEngine::isInterrupted() const { return state_->interrupted; }

}  // namespace platform::audio
