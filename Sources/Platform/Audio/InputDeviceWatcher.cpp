/*
 * Watches a PulseAudio server for input changes over a PulseConnection of its own. start builds
 * the watcher and subscribes, and any PulseError from connecting or subscribing becomes nullptr.
 * subscribe first records the current default source, then installs two callbacks: a state
 * callback that reports a server going away, and a subscription callback that reports sources
 * added or removed and, for server events, asks for the default source and reports only when it
 * differs from the recorded one. The destructor unhooks both callbacks under the lock before the
 * connection is torn down.
 */
#include "Platform/Audio/InputDeviceWatcher.hpp"

#include "Platform/Audio/PulseConnection.hpp"

namespace platform::audio {

using detail::PulseConnection;
using detail::PulseError;

// When subscribe throws, the unique_ptr already owns the watcher, so its destructor runs and
// unhooks whatever callbacks were installed before the nullptr is returned.
std::unique_ptr<InputDeviceWatcher> InputDeviceWatcher::start(Changed changed) {
    try {
        std::unique_ptr<InputDeviceWatcher> watcher(new InputDeviceWatcher(std::move(changed)));
        watcher->subscribe();
        return watcher;
    } catch (const PulseError&) {
        return nullptr;
    }
}

InputDeviceWatcher::InputDeviceWatcher(Changed changed)
    : changed_(std::move(changed)), connection_(std::make_unique<PulseConnection>()) {}

// The callbacks hold this watcher's address, so they are cleared under the lock, while the event
// thread cannot be inside one, before the connection and its thread are destroyed.
InputDeviceWatcher::~InputDeviceWatcher() {
    {
        PulseConnection::Lock lock(*connection_);
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    }
    connection_.reset();
}

void InputDeviceWatcher::subscribe() {
    PulseConnection& server = *connection_;
    // Known before any event can arrive, so that only a real change of the default is told.
    defaultSource_ = server.defaultSourceName();

    PulseConnection::Lock lock(server);
    pa_context* context = server.context();
    // This replaces the connection's own state callback, so it keeps calling signal() to wake any
    // waiter before it reports a failed or terminated context.
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* self) {
            auto* watcher = static_cast<InputDeviceWatcher*>(self);
            watcher->connection_->signal();
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) watcher->changed_();
        },
        this);
    pa_context_set_subscribe_callback(
        context,
        [](pa_context* c, pa_subscription_event_type_t event, std::uint32_t, void* self) {
            const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const unsigned kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // New and removed sources are reported; CHANGE events, such as a volume change or a
            // recording starting, are dropped.
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
                static_cast<InputDeviceWatcher*>(self)->changed_();
            } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
                // The event does not say what changed: the default source is asked for and compared.
                pa_operation* operation = pa_context_get_server_info(
                    c,
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                        if (!info) return;  // the question failed; a lost server is told by the state
                        auto* watcher = static_cast<InputDeviceWatcher*>(userdata);
                        std::optional<std::string> name = detail::defaultSourceOf(info);
                        // Equal optionals include both being empty, so a server that still names
                        // no default reports nothing.
                        if (name == watcher->defaultSource_) return;
                        watcher->defaultSource_ = std::move(name);
                        watcher->changed_();
                    },
                    self);
                // The reply is not waited for: this runs on the event thread, which must keep
                // running to deliver it.
                if (operation) pa_operation_unref(operation);
            }
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    // Lives on this stack frame; waitForOperation blocks until the operation ends or is cancelled,
    // so the callback never outlives it.
    struct Answer {
        PulseConnection* connection;
        bool accepted = false;
    } answer{&server};
    pa_operation* subscription = pa_context_subscribe(
        context, mask,
        [](pa_context*, int success, void* userdata) {
            auto* a = static_cast<Answer*>(userdata);
            a->accepted = success != 0;
            a->connection->signal();
        },
        &answer);
    // Fails on a missing operation, a timeout, or a server that answered but refused the
    // subscription.
    if (!server.waitForOperation(subscription) || !answer.accepted)
        throw PulseError("Could not watch the sound server's inputs", server.errorCode());
}

}  // namespace platform::audio
