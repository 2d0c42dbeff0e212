/*
 * Wraps one PulseAudio context driven by a threaded mainloop. The constructor creates both, starts
 * the event thread, connects and waits until the context is ready or has failed, closing and
 * throwing PulseError otherwise. Each query takes the Lock, starts an operation whose callback
 * fills a struct on the caller's stack and calls signal(), and blocks in waitForOperation, which
 * rests on waitUntil and a timer that signals at the deadline. A wait wakes only when some
 * callback calls signal(); while it sleeps the loop's lock is released.
 */
#include "Platform/Audio/PulseConnection.hpp"

#include <pulse/rtclock.h>

#include <cstring>

namespace platform::audio::detail {

PulseError::PulseError(std::string what, int code)
    : LocalizedError(what + ": " + pa_strerror(code)), code_(code) {}

namespace {

void signalMainloop(pa_threaded_mainloop* mainloop) { pa_threaded_mainloop_signal(mainloop, 0); }

SourceInfo makeSourceInfo(const pa_source_info& info) {
    SourceInfo source;
    source.index = info.index;
    // A missing name becomes empty, and a missing description falls back to the name.
    source.name = info.name ? info.name : "";
    source.description = info.description ? info.description : source.name;
    source.format = AudioFormat{static_cast<double>(info.sample_spec.rate), info.sample_spec.channels};
    source.channelMap = info.channel_map;
    // A source that monitors a sink has that sink's index here; a capture source has
    // PA_INVALID_INDEX.
    source.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return source;
}

struct SourceQuery {
    PulseConnection* connection;
    std::vector<SourceInfo> found;
};

// The list callback runs once per source and then once with a nonzero eol, marking the end or a
// failure; only then is the waiter woken.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && info) query->found.push_back(makeSourceInfo(*info));
    if (eol != 0) query->connection->signal();
}

}  // namespace

std::optional<std::string> defaultSourceOf(const pa_server_info* info) {
    // An empty name is treated the same as no name.
    if (!info || !info->default_source_name || std::strlen(info->default_source_name) == 0) return std::nullopt;
    return std::string(info->default_source_name);
}

PulseConnection::PulseConnection() {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) throw PulseError("Could not create the sound server connection", PA_ERR_INTERNAL);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quendel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quendel.app");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Quendel", properties);
    pa_proplist_free(properties);
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw PulseError("Could not create the sound server connection", PA_ERR_INTERNAL);
    }
    // Wakes the wait below on each state change of the connection.
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);

    int failure = 0;
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        failure = PA_ERR_INTERNAL;
    } else {
        Lock lock(*this);
        // PA_CONTEXT_NOAUTOSPAWN keeps the connection from starting a server when none runs.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = pa_context_errno(context_);
        } else {
            // Waits for either outcome, up to the default timeout of five seconds.
            const bool settled = waitUntil([this] {
                const pa_context_state_t state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            });
            if (!settled) {
                failure = PA_ERR_TIMEOUT;
            } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
                failure = pa_context_errno(context_);
                // A failed context that reports no error number is still reported as a refused
                // connection.
                if (failure == 0) failure = PA_ERR_CONNECTIONREFUSED;
            }
        }
    }
    if (failure != 0) {
        close();
        throw PulseError("Could not connect to the sound server", failure);
    }
}

PulseConnection::~PulseConnection() { close(); }

void PulseConnection::close() {
    // Reached from the destructor and from a failing constructor; nulling both pointers at the end
    // makes a second call do nothing.
    if (!mainloop_) return;
    {
        Lock lock(*this);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    // Runs after the Lock's scope has ended, so the event thread is not left waiting for a lock
    // this thread holds while being stopped.
    pa_threaded_mainloop_stop(mainloop_);
    // Released only after the event thread has stopped, so no callback can run on a freed context.
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
    context_ = nullptr;
    mainloop_ = nullptr;
}

PulseConnection::Lock::Lock(PulseConnection& connection) : mainloop_(connection.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseConnection::isReady() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

int PulseConnection::errorCode() { return pa_context_errno(context_); }

void PulseConnection::signal() { signalMainloop(mainloop_); }

bool PulseConnection::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    if (ready()) return true;
    struct Deadline {
        PulseConnection* connection;
        bool passed = false;
    } deadline{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    // The timer is absolute: a limit of 5000 ms sets it to now plus 5,000,000 microseconds.
    const pa_usec_t when = pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
    pa_time_event* timer = pa_context_rttime_new(
        context_, when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
            auto* d = static_cast<Deadline*>(userdata);
            d->passed = true;
            d->connection->signal();
        },
        &deadline);
    while (!ready() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
    // The timer is freed before `deadline` goes out of scope, so its callback cannot touch the
    // freed stack frame.
    if (timer) api->time_free(timer);
    // Checked once more, so a condition that came true just as the deadline passed still counts as
    // success.
    return ready();
}

bool PulseConnection::waitForOperation(pa_operation* operation) {
    if (!operation) return false;
    const bool done = waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Cancelled at the timeout so its callback no longer runs with pointers into the caller's
    // stack.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

std::vector<SourceInfo> PulseConnection::sources() {
    Lock lock(*this);
    SourceQuery query{this, {}};
    // A failed query and a server without sources both give an empty list.
    if (!waitForOperation(pa_context_get_source_info_list(context_, collectSource, &query))) return {};
    return query.found;
}

std::optional<SourceInfo> PulseConnection::source(const std::string& name) {
    Lock lock(*this);
    SourceQuery query{this, {}};
    if (!waitForOperation(pa_context_get_source_info_by_name(context_, name.c_str(), collectSource, &query)))
        return std::nullopt;
    // An unknown name calls back only with the end marker, so nothing is collected.
    if (query.found.empty()) return std::nullopt;
    return query.found.front();
}

std::optional<std::optional<std::string>> PulseConnection::serverInfo() {
    Lock lock(*this);
    struct Query {
        PulseConnection* connection;
        std::optional<std::optional<std::string>> defaultSource;
    } query{this, std::nullopt};
    pa_operation* operation = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // A reply without info leaves defaultSource empty, which callers read as no answer.
            if (info) q->defaultSource = defaultSourceOf(info);
            q->connection->signal();
        },
        &query);
    // A context that fails meanwhile cancels the operation without calling back.
    if (!waitForOperation(operation)) return std::nullopt;
    return query.defaultSource;
}

// Collapses "no answer" and "no default source" into the same empty result.
std::optional<std::string> PulseConnection::defaultSourceName() { return serverInfo().value_or(std::nullopt); }

bool PulseConnection::answers() { return serverInfo().has_value(); }

}  // namespace platform::audio::detail
