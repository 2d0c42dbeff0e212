/*
 * Reads kernel input events from the device nodes of a folder on one background thread and turns
 * them into hotkey changes and monitor events whose handlers run on the main queue. State splits
 * into a part guarded by its mutex (decoder, registrations, availability, pending streams), shared
 * with the public methods, and a part the reading thread owns once start() launches it (devices,
 * inotify, failures). The thread polls a wake pipe, an inotify watch on the folder and every open
 * device. Each registration carries a shared alive flag, cleared on removal, which each queued job
 * checks before calling its handler.
 */
#include "Platform/Desktop/InputDevices/InputDeviceMonitor.hpp"

#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Desktop/InputDevices/EvdevKeyMap.hpp"
#include "Platform/Desktop/InputDevices/InputEventDecoder.hpp"
#include "Platform/Desktop/InputDevices/InputEventReader.hpp"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::desktop {

namespace {

using Alive = std::shared_ptr<std::atomic<bool>>;

// rfind at position 0 compares only the prefix, so "event3" matches and "mouse0" does not.
bool isEventNodeName(const std::string& name) { return name.rfind("event", 0) == 0; }

// Drops a handler; one already posted to the main queue no longer runs.
template <typename Registrations>
void forgetRegistration(Registrations& registrations, std::uint64_t token) {
    const auto found = registrations.find(token);
    // An unknown or already removed token does nothing.
    if (found == registrations.end()) return;
    found->second.alive->store(false);
    registrations.erase(found);
}

// What a device offers that the hotkeys can use.
struct DeviceKind {
    bool keyboard = false;
    bool pointer = false;
};

// Classifies by a sample of codes: any of ten letter keys makes a keyboard, any middle, side or
// extra button a pointer, so a mouse with only two buttons is neither. The fd stays open; only the
// libevdev wrapper is freed.
std::optional<DeviceKind> probeDevice(int fd) {
    libevdev* device = nullptr;
    if (libevdev_new_from_fd(fd, &device) < 0) return std::nullopt;  // not an input device
    DeviceKind kind;
    if (libevdev_has_event_type(device, EV_KEY)) {
        for (unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_A, KEY_S, KEY_D, KEY_Z, KEY_X, KEY_C, KEY_V})
            if (libevdev_has_event_code(device, EV_KEY, code)) kind.keyboard = true;
        for (unsigned code : {BTN_MIDDLE, BTN_SIDE, BTN_EXTRA, BTN_FORWARD, BTN_BACK, BTN_TASK})
            if (libevdev_has_event_code(device, EV_KEY, code)) kind.pointer = true;
    }
    libevdev_free(device);
    return kind;
}

// The keys and buttons a device holds now, or nothing when the descriptor is no device (a pipe).
std::optional<std::set<std::uint16_t>> heldKeysOfDevice(int fd) {
    // One bit per key code rounded up to whole bytes: with KEY_MAX 767, 767 / 8 + 1 = 96 bytes.
    std::array<unsigned char, KEY_MAX / CHAR_BIT + 1> bits{};
    // EVIOCGKEY fails on a descriptor that is not an evdev node, which is how a pipe is told
    // apart.
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits.data()) < 0) return std::nullopt;
    std::set<std::uint16_t> held;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (bits[code / CHAR_BIT] & (1u << (code % CHAR_BIT))) held.insert(static_cast<std::uint16_t>(code));
    return held;
}

}  // namespace

struct InputDeviceMonitor::State {
    struct Device {
        int fd = -1;
        std::string name;  // the node's name in the folder; empty for a stream handed over
        bool keyboard = false;
        InputEventReader reader;
    };
    struct HotKey {
        HotKeyHandler handler;
        Alive alive;
    };
    struct Monitor {
        std::uint64_t mask = 0;
        EventHandler handler;
        Alive alive;
    };

    std::filesystem::path folder;

    // Guards everything down to the thread's own part.
    mutable std::mutex mutex;
    InputEventDecoder decoder{EvdevKeyMap::shared()};
    std::map<std::uint64_t, HotKey> hotKeys;
    std::map<std::uint64_t, Monitor> monitors;
    // Shared by hot keys and monitors, so a token names at most one registration across both maps.
    std::uint64_t nextToken = 1;
    // Stays noKeyboard until scan() first computes it.
    Availability availability = Availability::noKeyboard;
    // Descriptors from addEventStream, waiting for the reading thread to take them over after a
    // wake.
    std::vector<int> pendingStreams;

    // The reading thread's own.
    std::thread thread;
    std::atomic<bool> running{false};
    // A byte written to wake[1] ends the reading thread's poll; wake[0] is polled first.
    int wake[2] = {-1, -1};
    int inotifyFd = -1;
    // Numbers come from nextDevice, which only grows, so a replugged node gets a new number in the
    // decoder.
    std::map<int, Device> devices;  // by decoder device number
    int nextDevice = 1;
    // Kept for nodes that would not open, so availability can report missing permission while no
    // keyboard is open.
    std::map<std::string, int> failures;  // node name to the errno of its last open

    explicit State(std::filesystem::path deviceFolder) : folder(std::move(deviceFolder)) {}

    // The thread is stopped first: running cleared, then a byte on the wake pipe ends its poll;
    // only after the join are devices and pipes closed.
    ~State() {
        if (thread.joinable()) {
            running = false;
            [[maybe_unused]] auto written = ::write(wake[1], "x", 1);
            thread.join();
        }
        for (auto& [number, device] : devices) ::close(device.fd);
        for (int fd : pendingStreams) ::close(fd);
        for (int fd : {wake[0], wake[1], inotifyFd})
            if (fd >= 0) ::close(fd);
    }

    void start() {
        // Without the wake pipe nothing starts: running stays false, so addEventStream closes
        // whatever it is given.
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // If the watch cannot be set, devices found by the first scan are still read but new nodes
        // go unnoticed.
        if (inotifyFd >= 0 &&
            ::inotify_add_watch(inotifyFd, folder.c_str(),
                                IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
            ::close(inotifyFd);
            inotifyFd = -1;
        }
        // The first scan runs on the constructing thread before the reading thread exists.
        scan();
        running = true;
        thread = std::thread([this] { run(); });
    }

    void scan() {
        std::error_code error;
        // A missing or unreadable folder only sets error and yields no entries; availability then
        // reports the folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (isEventNodeName(name)) openNode(name);
        }
        updateAvailability();
    }

    void openNode(const std::string& name) {
        // A node already open under this name is left alone, so an IN_ATTRIB after its open does
        // not open it twice.
        for (const auto& [number, device] : devices)
            if (device.name == name) return;
        const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            // Remembered so availability can tell missing permission from no keyboard.
            failures[name] = errno;
            return;
        }
        failures.erase(name);
        const std::optional<DeviceKind> kind = probeDevice(fd);
        // Devices offering neither, such as a power button, are closed again.
        if (!kind || (!kind->keyboard && !kind->pointer)) {
            ::close(fd);
            return;
        }
        addDevice(fd, name, kind->keyboard);
    }

    void addDevice(int fd, std::string name, bool keyboard) {
        const int number = nextDevice++;
        // Inserted before the resync so the device exists for later reads; the lock is taken only
        // around the decoder.
        devices.emplace(number, Device{fd, std::move(name), keyboard, {}});
        // Keys already down when watching starts count from the start, without an event of their own.
        if (const auto held = heldKeysOfDevice(fd)) {
            std::vector<DecodedInput> ignored;
            std::lock_guard lock(mutex);
            // The resync output is dropped: keys held at start produce no hotkey or monitor
            // events.
            decoder.resync(number, *held, ignored);
        }
    }

    void closeDevice(int number) {
        const auto found = devices.find(number);
        if (found == devices.end()) return;
        ::close(found->second.fd);
        devices.erase(found);
        std::vector<DecodedInput> decoded;
        std::unique_lock lock(mutex);
        // Whatever the decoder reports for the vanished device is delivered like other input.
        decoder.removeDevice(number, decoded);
        deliver(decoded, lock);
    }

    void closeNode(const std::string& name) {
        // A node that never opened only loses its failure record.
        failures.erase(name);
        for (const auto& [number, device] : devices) {
            if (device.name == name) {
                closeDevice(number);
                return;
            }
        }
    }

    void updateAvailability() {
        // Precedence: any open keyboard, then a missing folder, then any permission failure, else
        // noKeyboard; a stream from addEventStream counts as a keyboard.
        Availability found = Availability::noKeyboard;
        bool keyboard = false;
        for (const auto& [number, device] : devices) keyboard = keyboard || device.keyboard;
        std::error_code error;
        if (keyboard) {
            found = Availability::available;
        } else if (!std::filesystem::is_directory(folder, error)) {
            found = Availability::noDeviceFolder;
        } else {
            for (const auto& [name, failure] : failures)
                if (availabilityForOpenError(failure) == Availability::noPermission) found = Availability::noPermission;
        }
        // Computed without the lock, published under it for availability() on other threads.
        std::lock_guard lock(mutex);
        availability = found;
    }

    // Hands what the decoder gave to the handlers, on the main queue; called with the lock held, which it
    // lets go before posting.
    void deliver(const std::vector<DecodedInput>& decoded, std::unique_lock<std::mutex>& lock) {
        std::vector<std::function<void()>> jobs;
        for (const DecodedInput& input : decoded) {
            if (const auto* change = std::get_if<HotKeyChange>(&input)) {
                const auto found = hotKeys.find(change->token);
                // A change for a token no longer registered is dropped.
                if (found == hotKeys.end()) continue;
                const State::HotKey& hotKey = found->second;
                // Each job copies the handler and the alive flag, so a registration removed later
                // leaves the job nothing but a skipped call.
                jobs.push_back([alive = hotKey.alive, handler = hotKey.handler, released = change->released] {
                    if (*alive) handler(released);
                });
                continue;
            }
            const Event& event = std::get<Event>(input);
            // Each event type is one mask bit: an event of type 3 reaches monitors whose mask has
            // bit 3, value 8.
            const std::uint64_t bit = 1ull << static_cast<unsigned>(event.type);
            for (const auto& [token, monitor] : monitors) {
                if (!(monitor.mask & bit)) continue;
                jobs.push_back([alive = monitor.alive, handler = monitor.handler, event] {
                    if (*alive) handler(event);
                });
            }
        }
        // Posting happens outside the lock, so the main queue is never entered with the mutex
        // held.
        lock.unlock();
        for (auto& job : jobs) MainQueue::shared().post(std::move(job));
    }

    void readDevice(int number) {
        Device& device = devices.at(number);
        std::vector<input_event> events;
        // Anything but waiting closes the device below, after the events already read are
        // delivered.
        const InputEventReader::Status status = device.reader.read(device.fd, events);
        std::vector<DecodedInput> decoded;
        {
            std::unique_lock lock(mutex);
            for (const input_event& event : events) {
                if (!decoder.decode(number, event, decoded)) continue;
                // The kernel dropped events: what is held now is read from the device itself.
                if (const auto held = heldKeysOfDevice(device.fd)) decoder.resync(number, *held, decoded);
            }
            deliver(decoded, lock);
        }
        // The device is closed outside the lock, since closeDevice takes it itself.
        if (status != InputEventReader::Status::waiting) {
            closeDevice(number);
            updateAvailability();
        }
    }

    void readFolderChanges() {
        // Room for many records at once; each is a header and a name of at most NAME_MAX + 1 bytes.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool changed = false;
        while (true) {
            // The descriptor is non-blocking, so reading drains until read returns 0 or fails.
            const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
            if (got <= 0) break;
            // Walks records packed back to back, each a header plus len bytes of NUL-padded name.
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                inotify_event record;
                // Copied out of the byte buffer into a properly typed record.
                std::memcpy(&record, buffer + offset, sizeof record);
                const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + record.len);
                // A record cut off at the buffer's end ends this pass over the buffer.
                if (size > got - offset) break;
                const char* text = buffer + offset + sizeof(inotify_event);
                // strnlen stops at the padding NULs; a record with len 0 gives an empty name.
                const std::string name(text, ::strnlen(text, record.len));
                offset += size;
                changed = true;
                if (record.mask & IN_Q_OVERFLOW) {
                    // Records were lost: the rescan opens any event node not already open.
                    scan();
                } else if (record.mask & IN_IGNORED) {
                    // The folder itself went away.
                    ::close(inotifyFd);
                    inotifyFd = -1;
                    updateAvailability();
                    return;
                } else if (!isEventNodeName(name)) {
                    continue;
                } else if (record.mask & (IN_DELETE | IN_MOVED_FROM)) {
                    closeNode(name);
                } else {
                    // New, or its permissions changed (udev sets them just after creating the node).
                    openNode(name);
                }
            }
        }
        // One availability update for all records read in this call.
        if (changed) updateAvailability();
    }

    void takePendingStreams() {
        std::vector<int> streams;
        {
            std::lock_guard lock(mutex);
            streams.swap(pendingStreams);
        }
        for (int fd : streams) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            addDevice(fd, {}, true);
        }
        if (!streams.empty()) updateAvailability();
    }

    void run() {
        while (running) {
            // Rebuilt every turn, as devices come and go between polls: wake[0] is index 0,
            // inotify follows when present, then devices in map order.
            std::vector<pollfd> fds = {{wake[0], POLLIN, 0}};
            if (inotifyFd >= 0) fds.push_back({inotifyFd, POLLIN, 0});
            std::vector<int> numbers;
            for (const auto& [number, device] : devices) {
                fds.push_back({device.fd, POLLIN, 0});
                numbers.push_back(number);
            }
            // EINTR just polls again; any other poll failure ends the thread.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents) {
                char drained[64];
                while (::read(wake[0], drained, sizeof drained) > 0) {
                }
                // The destructor's wake: leave before touching anything else.
                if (!running) break;
                takePendingStreams();
            }
            std::size_t next = 1;
            if (inotifyFd >= 0) {
                if (fds[next].revents) readFolderChanges();
                ++next;
            }
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                // A device closed earlier in this turn is skipped by number, since its slot in fds
                // is stale.
                if (fds[next + i].revents == 0 || devices.count(numbers[i]) == 0) continue;
                // A hang-up still lets what was written before it be read; the read then ends the device.
                readDevice(numbers[i]);
            }
        }
    }
};

// The thread starts here, so hotkeys and monitors can be registered at once.
InputDeviceMonitor::InputDeviceMonitor(std::filesystem::path folder)
    : state_(std::make_unique<State>(std::move(folder))) {
    state_->start();
}

InputDeviceMonitor::~InputDeviceMonitor() = default;

bool InputDeviceMonitor::isAvailable() const { return availability() == Availability::available; }

InputDeviceMonitor::Availability InputDeviceMonitor::availability() const {
    std::lock_guard lock(state_->mutex);
    return state_->availability;
}

// The folder is fixed at construction, so it is read without the lock.
std::string InputDeviceMonitor::unavailableReason() const { return reasonText(availability(), state_->folder); }

InputDeviceMonitor::Registration InputDeviceMonitor::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                                    HotKeyHandler handler) {
    std::lock_guard lock(state_->mutex);
    // The token is consumed only when the decoder accepts the combination; a refused one returns
    // token 0.
    const std::uint64_t token = state_->nextToken;
    // Accepted even with no keyboard open; devices added later decode against it.
    const HotKeyStatus status = state_->decoder.addHotKey(token, keyCode, modifiers);
    if (status != HotKeyStatus::registered) return {status, 0};
    ++state_->nextToken;
    state_->hotKeys.emplace(token, State::HotKey{std::move(handler), std::make_shared<std::atomic<bool>>(true)});
    return {status, token};
}

void InputDeviceMonitor::unregisterHotKey(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    forgetRegistration(state_->hotKeys, token);
    // Once erased, deliver finds no entry for the token, and jobs already queued see the cleared
    // flag.
    state_->decoder.removeHotKey(token);
}

std::uint64_t InputDeviceMonitor::addMonitor(std::uint64_t mask, EventHandler handler) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t token = state_->nextToken++;
    auto alive = std::make_shared<std::atomic<bool>>(true);
    state_->monitors.emplace(token, State::Monitor{mask, std::move(handler), std::move(alive)});
    return token;
}

void InputDeviceMonitor::removeMonitor(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    forgetRegistration(state_->monitors, token);
}

void InputDeviceMonitor::addEventStream(int fd) {
    if (fd < 0) return;
    {
        std::lock_guard lock(state_->mutex);
        // If the thread never started, no one would read the descriptor, so it is closed.
        if (!state_->running) {
            ::close(fd);
            return;
        }
        state_->pendingStreams.push_back(fd);
    }
    // Written after the lock is let go; the reading thread takes the stream on its next turn.
    [[maybe_unused]] auto written = ::write(state_->wake[1], "x", 1);
}

InputDeviceMonitor::Availability InputDeviceMonitor::availabilityForOpenError(int error) {
    switch (error) {
        // 0 means the open succeeded.
        case 0: return Availability::available;
        case EACCES:
        case EPERM: return Availability::noPermission;
        case ENOENT:
        case ENOTDIR: return Availability::noDeviceFolder;
        // Any other error, such as ENODEV, gives no reason beyond finding no keyboard.
        default: return Availability::noKeyboard;
    }
}

std::string InputDeviceMonitor::reasonText(Availability availability, const std::filesystem::path& folder) {
    switch (availability) {
        case Availability::available: return {};
        case Availability::noDeviceFolder:
            return "No input devices are visible here: " + folder.string() + " does not exist.";
        case Availability::noPermission:
            return "The keyboard may not be read: join the `input` group (sudo usermod -aG input $USER) and log in "
                   "again.";
        case Availability::noKeyboard: return "No keyboard was found in " + folder.string() + ".";
    }
    // Reached only for a value outside the enum's named cases.
    return {};
}

}  // namespace platform::desktop
