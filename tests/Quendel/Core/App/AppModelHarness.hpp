/*
 * Supplies fakes for the collaborators the application model takes, and AppModelHarness, which
 * wires them into an AppModel. Each fake records the calls it gets in public fields and answers
 * with values a test sets there. The harness makes its pumped main queue the shared one, and that
 * queue runs on a fake clock, so jobs the model posts run only when a test pumps or advances the
 * clock. The fakes that hold a mutex take it in every overridden method, and tests take the same
 * lock to read them from other threads. A test fills `settings` or `storedDocument`, then calls
 * start, which writes the settings file, builds the model and subscribes to it.
 */
#pragma once

// Fakes of the application model's collaborators and a harness that runs the model on a pumped main queue
// and a fake clock, with its documents in a temporary folder.

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/Core/Hotkeys/DesktopShortcut.hpp"
#include "Quendel/Core/Polishing/Polisher.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainQueue.hpp"
#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include "support/TemporaryFolder.hpp"

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quendel::testing {

// Returns 33 bytes: the PNG signature and an IHDR length and type, then width and height as four
// big-endian bytes each, then nine fixed bytes. No image data follows.
inline std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        // Most significant byte first: 40 gives 0, 0, 0, 40, and 300 gives 0, 0, 1, 44.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

// Writes a 40 by 30 header to `path`, replacing any file there. It returns the path so the call
// can sit inside an expression.
inline std::filesystem::path writePng(const std::filesystem::path& path) {
    const auto bytes = pngHeader(40, 30);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Called from the main thread and from worker threads: everything under one lock.
class FakeRecorder : public AudioRecorder {
public:
    // Throws before noting the device when `startError` is set, so a failed start leaves
    // `startedWith` unchanged.
    void start(const std::optional<std::string>& deviceUID) override {
        std::lock_guard lock(mutex);
        if (startError) throw QuendelError::audio(*startError);
        startedWith.push_back(deviceUID);
    }
    // Counts the stop before checking `stopError`, so a stop that throws is still counted. On
    // success it returns a copy of `samples`.
    std::vector<float> stop() override {
        std::lock_guard lock(mutex);
        ++stops;
        if (stopError) throw QuendelError::audio(*stopError);
        return samples;
    }
    float level() const override {
        std::lock_guard lock(mutex);
        return currentLevel;
    }
    bool isInterrupted() const override {
        std::lock_guard lock(mutex);
        return interrupted;
    }

    // Mutable so that the const readers `level` and `isInterrupted` can lock it.
    mutable std::mutex mutex;
    std::optional<std::string> startError;
    std::optional<std::string> stopError;  // the recording was cut off
    bool interrupted = false;
    // The device argument of each successful start, in call order.
    std::vector<std::optional<std::string>> startedWith;
    std::vector<float> samples{0.5f, -0.25f};
    float currentLevel = 0.5f;
    int stops = 0;
};

class FakeInputs : public AudioInputs {
public:
    AudioDevices::Permission permission() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    // Each request is counted and moves `current` to granted or denied according to `answer`, so a
    // later permission() reads the outcome.
    bool requestPermission() override {
        std::lock_guard lock(mutex);
        ++requests;
        current = answer ? AudioDevices::Permission::granted : AudioDevices::Permission::denied;
        return answer;
    }
    std::vector<AudioDevices::Input> inputs() const override {
        std::lock_guard lock(mutex);
        return devices;
    }
    // Linear search that returns the first input with that uid, or nullopt.
    std::optional<AudioDevices::Input> device(const std::string& uid) const override {
        std::lock_guard lock(mutex);
        for (const auto& input : devices) {
            if (input.uid == uid) return input;
        }
        return std::nullopt;
    }
    std::optional<AudioDevices::Input> systemDefault() const override {
        std::lock_guard lock(mutex);
        return defaultInput;
    }
    // Called off the main thread.
    AudioDevices::InputCheck check(const std::optional<std::string>& uid) override {
        std::lock_guard lock(mutex);
        // Every check is noted, also one without a uid, and all of them get the same
        // `checkAnswer`.
        checkedInputs.push_back(uid);
        return checkAnswer;
    }
    // Keeps only the latest callback, while `watches` counts how often one was set. A test copies
    // `tellChange` under the lock and calls it from a thread of its own.
    void watch(std::function<void()> changed) override {
        std::lock_guard lock(mutex);
        tellChange = std::move(changed);
        ++watches;
    }

    mutable std::mutex mutex;
    AudioDevices::Permission current = AudioDevices::Permission::granted;
    bool answer = true;
    int requests = 0;
    std::vector<AudioDevices::Input> devices;
    std::optional<AudioDevices::Input> defaultInput;
    AudioDevices::InputCheck checkAnswer = AudioDevices::InputCheck::ready;
    std::vector<std::optional<std::string>> checkedInputs;
    std::function<void()> tellChange;  // the latest watch's
    int watches = 0;
};

class FakeSession : public MarkCapture {
public:
    void begin(const Options& options) override {
        std::lock_guard lock(mutex);
        begun.push_back(options);
    }
    // Returns `marksAtEnd`, which is set apart from the marks captured into `current`.
    std::vector<ContextMark> end() override {
        std::lock_guard lock(mutex);
        ++ends;
        return marksAtEnd;
    }
    // Walks `current` from the newest mark back and erases the first one that has a screenshot
    // file. `std::next(mark).base()` turns the reverse iterator into the forward iterator of that
    // same element. Returns nullopt when no mark has a screenshot.
    std::optional<std::filesystem::path> deleteLatestScreenshot() override {
        std::lock_guard lock(mutex);
        for (auto mark = current.rbegin(); mark != current.rend(); ++mark) {
            if (const auto* file = mark->screenshotFile()) {
                const auto deleted = *file;
                current.erase(std::next(mark).base());
                return deleted;
            }
        }
        return std::nullopt;
    }
    std::vector<ContextMark> marks() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    void setOnNewMark(MarkHandler handler) override {
        std::lock_guard lock(mutex);
        onNewMark = std::move(handler);
    }
    // As the watcher would: keeps the mark and reports it from its own thread.
    void capture(const ContextMark& mark) {
        // The handler is copied under the lock and called after it is released, so a handler that
        // calls back into this fake does not deadlock.
        MarkHandler handler;
        {
            std::lock_guard lock(mutex);
            current.push_back(mark);
            handler = onNewMark;
        }
        // Runs the handler on a task thread and waits for it, so the handler sees a thread other
        // than the test's and has finished when capture returns.
        platform::Task::run([handler, mark](std::stop_token) { handler(mark); }).wait();
    }

    mutable std::mutex mutex;
    std::vector<Options> begun;
    std::vector<ContextMark> marksAtEnd;
    std::vector<ContextMark> current;
    MarkHandler onNewMark;
    int ends = 0;
};

// Five models with engines of their own; their names are "Model " + id.
class FakeCatalogue : public ModelCatalogue {
public:
    // The last number is the minimum chip generation. Only `ane` raises it, to 2.
    FakeCatalogue() {
        add("v3", SpeechEngine::tdt(speechsdk::AsrModelVersion::v3), {"ru", "en", "de"}, 0);
        add("gigaAM", SpeechEngine::gigaAM(GigaAMVariant::v3EndToEndCTC), {"ru"}, 0);
        add("ane", SpeechEngine::whisper(WhisperVariant::largeV3TurboANE), {"ru", "en", "ja"}, 2);
        add("english", SpeechEngine::unified(), {"en"}, 0);
        add("japanese", SpeechEngine::tdt(speechsdk::AsrModelVersion::tdtJa), {"ja"}, 0);
    }
    const std::vector<ModelOption>& all() const override { return entries; }
    // Falls back to the first entry, `v3`, for an unknown id; `entry` below throws instead.
    const ModelOption& option(std::string_view id) const override {
        for (const auto& entry : entries) {
            if (entry.id == id) return entry;
        }
        return entries.front();
    }
    // `installed` starts empty, so no model counts as installed until a test adds its id.
    bool isInstalled(const ModelOption& entry) const override { return installed.count(entry.id) != 0; }
    // Throws before noting, so a failed removal leaves `removed` unchanged. The method is const,
    // which is why `removed` is mutable.
    void removeFromDisk(const ModelOption& entry) const override {
        if (removeError) throw std::runtime_error(*removeError);
        removed.push_back(entry.id);
    }
    const ModelOption& entry(const std::string& id) const {
        for (const auto& candidate : entries) {
            if (candidate.id == id) return candidate;
        }
        throw std::out_of_range(id);
    }
    // The entries as first made, for fakes that need to know them.
    static const FakeCatalogue& standard() {
        // Built once on first use and never changed, so engine-to-id lookups ignore any edits a
        // test makes to the harness's own catalogue.
        static const FakeCatalogue catalogue;
        return catalogue;
    }
    static SpeechEngine engineOf(const std::string& id) { return standard().entry(id).engine; }

    std::vector<ModelOption> entries;
    std::set<std::string> installed;
    std::optional<std::string> removeError;
    mutable std::vector<std::string> removed;

private:
    void add(std::string id, SpeechEngine engine, std::set<std::string> languages, std::int64_t minimumChip) {
        // Copies the first option of the real catalogue, so any field not set here keeps that
        // option's value. The name key is cleared, leaving `catalogueName` as the entry's only
        // name.
        ModelOption option = ModelOption::all().front();
        option.id = id;
        option.engine = engine;
        option.catalogueName = "Model " + id;
        option.nameKey.reset();
        option.supportedLanguages = std::move(languages);
        option.minimumChip = minimumChip;
        entries.push_back(std::move(option));
    }
};

// Its work runs on the model's worker threads. A prefetch blocks until the test ends it (or it is stopped);
// meanwhile the test can report progress through it, also after it ended.
class FakeTranscriber : public SpeechTranscriber {
public:
    // True only when the last prepare succeeded, nothing unloaded or re-prepared since, and that
    // model's engine equals the one asked about.
    bool isLoaded(const SpeechEngine& engine) override {
        std::lock_guard lock(mutex);
        return loaded && FakeCatalogue::engineOf(*loaded) == engine;
    }
    // Clears `loaded` first, so a failing prepare leaves nothing loaded. The fractions are
    // reported outside the lock so the callback can take other locks, and then `prepareError` is
    // thrown or the engine is marked loaded.
    void prepare(const SpeechEngine& engine, Progress progress) override {
        std::vector<double> reports;
        {
            std::lock_guard lock(mutex);
            prepared.push_back(idOf(engine));
            loaded.reset();
            reports = prepareProgress;
        }
        for (double fraction : reports) progress(fraction);
        std::lock_guard lock(mutex);
        if (prepareError) throw QuendelError::model(*prepareError);
        loaded = idOf(engine);
    }
    // Throws out_of_range for an engine that none of the five standard entries has.
    void prefetch(const SpeechEngine& engine, Progress progress, std::stop_token stop) override {
        const ModelOption& entry = FakeCatalogue::standard().entry(idOf(engine));
        // Notifies under the mutex so the wake-up cannot slip between the predicate check and the
        // wait. A stop would otherwise leave the wait blocked.
        std::stop_callback wake(stop, [this] {
            std::lock_guard guard(mutex);
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        // The callback stays stored after the prefetch ends, so `report` can still call it. The
        // late-progress tests depend on this.
        prefetchProgress[entry.id] = progress;
        prefetching.insert(entry.id);
        ++prefetchCalls;
        changed.notify_all();
        // Wakes for a stop of this download or for an end that the test posted for this model id.
        changed.wait(lock, [&] { return stop.stop_requested() || prefetchEnds.count(entry.id) != 0; });
        prefetching.erase(entry.id);
        changed.notify_all();
        // A stop wins over a pending end. That end then stays in `prefetchEnds` and is met by the
        // next prefetch of the id.
        if (stop.stop_requested()) throw std::runtime_error("cancelled");
        // The end is consumed, so the next prefetch of the same model blocks again. A nullopt
        // error means success.
        const auto error = prefetchEnds[entry.id];
        prefetchEnds.erase(entry.id);
        if (error) throw QuendelError::model(*error);
    }
    void unload() override {
        std::lock_guard lock(mutex);
        // Notifies so that tests waiting on `unloads` through waitFor wake up.
        ++unloads;
        loaded.reset();
        changed.notify_all();
    }
    RecognizedText transcribe(const std::vector<float>& samples, const std::optional<std::string>& language) override {
        std::lock_guard lock(mutex);
        transcribed.push_back(samples);
        languages.push_back(language);
        if (transcribeError) throw QuendelError::model(*transcribeError);
        return transcript;
    }

    // The fake catalogue's model with this engine.
    static std::string idOf(const SpeechEngine& engine) {
        // Searches the standard catalogue, so an engine that none of the five entries has throws.
        for (const auto& entry : FakeCatalogue::standard().all()) {
            if (entry.engine == engine) return entry.id;
        }
        throw std::out_of_range(description(engine));
    }

    // Test side.
    void endPrefetch(const std::string& id, std::optional<std::string> error = std::nullopt) {
        std::lock_guard lock(mutex);
        // Setting the end before any prefetch of that id is allowed; the next prefetch then
        // returns at once.
        prefetchEnds[id] = std::move(error);
        changed.notify_all();
    }
    // Waits up to ten seconds. `condition` runs with the mutex held, so it may read the fake's
    // fields directly, but it must not lock the mutex again. Returns false on timeout.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
    // Copies the stored callback under the lock and calls it outside the lock, so the model's
    // handler can post freely. It throws out_of_range if that model was never prefetched.
    void report(const std::string& id, double fraction) {
        Progress progress;
        {
            std::lock_guard lock(mutex);
            progress = prefetchProgress.at(id);
        }
        progress(fraction);
    }
    int unloadCount() {
        std::lock_guard lock(mutex);
        return unloads;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> loaded;
    std::vector<double> prepareProgress;
    std::optional<std::string> prepareError;
    std::optional<std::string> transcribeError;
    // The default result: two words, each with a start and an end time.
    RecognizedText transcript{"hello world", {{"hello", 0.0, 0.4}, {"world", 0.5, 0.9}}};
    std::vector<std::string> prepared;
    std::vector<std::vector<float>> transcribed;
    std::vector<std::optional<std::string>> languages;
    std::map<std::string, Progress> prefetchProgress;
    std::map<std::string, std::optional<std::string>> prefetchEnds;
    std::set<std::string> prefetching;
    int prefetchCalls = 0;
    int unloads = 0;
};

class FakePolisher : public TextPolisher {
public:
    // Notes every tool it is asked for. While `installed` is true it answers a path under
    // /usr/local/bin for any name.
    std::optional<std::filesystem::path> locate(std::string_view tool) override {
        std::lock_guard lock(mutex);
        located.emplace_back(tool);
        if (!installed) return std::nullopt;
        return std::filesystem::path("/usr/local/bin") / std::string(tool);
    }
    void prepare(const WarmAgent::Key& key) override {
        std::lock_guard lock(mutex);
        warmed.push_back(key);
        changed.notify_all();
    }
    // Notes the masked text before failing, so a test sees what reached a polish that throws
    // `failure`.
    std::string polished(std::string_view masked, const std::vector<ContextMark>&, const PolishSettings&) override {
        std::lock_guard lock(mutex);
        inputs.emplace_back(masked);
        if (failure) throw *failure;
        return answer;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }
    // Waits up to ten seconds for the first prepare.
    bool waitForWarmUp() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !warmed.empty(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool installed = true;
    std::vector<std::string> located;
    std::vector<WarmAgent::Key> warmed;
    std::vector<std::string> inputs;
    std::optional<Polisher::Failure> failure;
    std::string answer;
    int stops = 0;
};

// Main thread only. Every paste notes how many dictations the history file held at that moment.
class FakePaste : public PasteService {
public:
    bool isTrusted() const override { return trusted; }
    platform::desktop::PostingReadiness postingReadiness() const override { return readiness; }
    void requestAccessibility() override { ++accessibilityRequests; }
    // Always succeeds and appends, so `clipboard.back()` is the latest item written.
    bool write(const PasteboardItem& item) override {
        clipboard.push_back(item);
        return true;
    }
    // Ctrl+V: what the clipboard holds counts as pasted. While the desktop's dialog is open the delivery itself
    // says why nothing went out (`failure`).
    void sendPaste() {
        // An untrusted paste still goes ahead while readiness is awaitingConsent, and then only
        // `failure` can stop it.
        if (!trusted && readiness != platform::desktop::PostingReadiness::awaitingConsent)
            throw QuendelError::input(L(Phrase::errorNeedsAccessibility));
        if (failure) throw QuendelError::input(*failure);
        // The last item written counts as pasted; callers write before they send.
        pasted.push_back(clipboard.back());
        // 0 when no history reader is set. The harness sets one that counts the entries in the
        // history file.
        historyAtPaste.push_back(historyOnDisk ? historyOnDisk() : 0);
    }
    // In order and at once (the pauses between pastes are the paster's own business).
    void pasteInOrder(std::vector<RichTranscript::Step> steps, std::function<void(std::exception_ptr)> completion,
                      FocusHolder) override {
        sequences.push_back(steps);
        try {
            for (const auto& step : steps) {
                if (step.kind == RichTranscript::Step::Kind::text) {
                    PasteboardItem item;
                    item.plainText = step.text;
                    write(item);
                } else if (const auto item = RichTranscript::pasteboardItem(step.file)) {
                    write(*item);
                } else {
                    continue;
                }
                sendPaste();
            }
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        completion(nullptr);
    }

    bool trusted = true;
    platform::desktop::PostingReadiness readiness = platform::desktop::PostingReadiness::ready;
    std::optional<std::string> failure;  // a paste that fails although input may be posted
    int accessibilityRequests = 0;
    std::vector<PasteboardItem> clipboard;
    std::vector<PasteboardItem> pasted;
    std::vector<std::size_t> historyAtPaste;
    std::vector<std::vector<RichTranscript::Step>> sequences;
    std::function<std::size_t()> historyOnDisk;
};

class FakeHotkeys : public HotkeyRegistry {
public:
    struct Registered {
        std::string text;
        Action onFire;
        Action onRelease;
    };
    class FakeBinding : public Binding {
    public:
        FakeBinding(FakeHotkeys& owner, bool bound) : owner_(owner), bound_(bound) {}
        // Each binding that is destroyed bumps `released`, so tests can count dropped bindings. It
        // holds a reference to the registry, which must outlive it.
        ~FakeBinding() override { ++owner_.released; }
        bool isBound() const override { return bound_; }

    private:
        FakeHotkeys& owner_;
        bool bound_;
    };

    // Every bind is kept, even a repeated one for the same text. The binding reports itself
    // unbound when the test listed the text in `taken`.
    std::unique_ptr<Binding> bind(const std::string& text, Action onFire, Action onRelease) override {
        registered.push_back({text, std::move(onFire), std::move(onRelease)});
        return std::make_unique<FakeBinding>(*this, taken.count(text) == 0);
    }
    // The newest binding of a hotkey text, as the desktop would call it (from its own thread).
    void press(const std::string& text) { fire(text, true); }
    void release(const std::string& text) { fire(text, false); }

    std::vector<Registered> registered;
    std::set<std::string> taken;
    int released = 0;

private:
    // Searches from the newest registration, so a re-bound text fires its latest actions. An empty
    // action does nothing, and an unknown text throws out_of_range. The action runs on a task
    // thread and is waited for, so its effects are in place when press or release returns.
    void fire(const std::string& text, bool press) {
        for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
            if (it->text != text) continue;
            Action action = press ? it->onFire : it->onRelease;
            if (action) platform::Task::run([action](std::stop_token) { action(); }).wait();
            return;
        }
        throw std::out_of_range(text);
    }
};

// The desktop session's roads as a test sets them.
class FakeRoads : public DesktopRoads {
public:
    platform::desktop::SessionKind kind() override { return sessionKind; }
    std::vector<platform::desktop::RoadChoice> choices() override { return roads; }
    std::optional<platform::desktop::PortalHotkeys::Binding> desktopBinding() override {
        // With `gnomeShortcuts` the binding comes from DesktopShortcut, otherwise from the test's
        // `binding`.
        if (gnomeShortcuts) return DesktopShortcut::binding();
        return binding;
    }
    void watch(std::function<void()> changed) override { watchers.push_back(std::move(changed)); }
    std::optional<std::string> installDesktopShortcut(const std::string& hotkeyText) override {
        if (gnomeShortcuts) return DesktopShortcut::install(hotkeyText);
        // Without `gnomeShortcuts` the base class's own behaviour applies.
        return DesktopRoads::installDesktopShortcut(hotkeyText);
    }
    // Each call hands out the next number, starting at 1.
    std::uint64_t keyboardMark() override { return ++marks; }
    // Notes the question and answers `pressSeen`, whatever mark and modifiers are asked about.
    std::optional<bool> pressSeenSince(std::uint64_t mark, std::uint32_t modifiers) override {
        pressQuestions.emplace_back(mark, modifiers);
        return pressSeen;
    }
    // The session tells its watchers that something changed, as it does from the desktop's answer.
    void changed() {
        // Calls the watchers synchronously on the caller's thread, in the order they were added.
        for (const auto& watcher : watchers) watcher();
    }

    platform::desktop::SessionKind sessionKind = platform::desktop::SessionKind::x11;
    std::vector<std::function<void()>> watchers;
    std::vector<platform::desktop::RoadChoice> roads;
    std::optional<platform::desktop::PortalHotkeys::Binding> binding;
    // The desktop's custom shortcuts are GNOME's own, through its settings tool (on the store the test chose).
    bool gnomeShortcuts = false;
    // What a focused window of ours saw of the hotkey's modifiers, as the test sets it; the marks taken and the
    // questions asked.
    std::optional<bool> pressSeen;
    std::uint64_t marks = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pressQuestions;
};

class FakePanel : public FloatingPanel {
public:
    // Each method notes only its own name, so tests compare the call order as a list of strings.
    void show() override { calls.push_back("show"); }
    void layout() override { calls.push_back("layout"); }
    void orderOut() override { calls.push_back("orderOut"); }
    void showBackdrop() override { calls.push_back("showBackdrop"); }
    void hideBackdrop() override { calls.push_back("hideBackdrop"); }

    std::vector<std::string> calls;
};

class FakeUpdater : public UpdateService {
public:
    // Notes the call before checking `checkError`, so a failed check still counts.
    std::optional<Release> check(const std::string& currentVersion, bool force) override {
        std::lock_guard lock(mutex);
        checks.emplace_back(currentVersion, force);
        if (checkError) throw std::runtime_error(*checkError);
        return offered;
    }
    std::size_t checkCount() {
        std::lock_guard lock(mutex);
        return checks.size();
    }
    // Reports the fractions outside the lock, then throws `installError` if one is set.
    void install(const Release&, std::function<void(double)> progress) override {
        std::vector<double> reports;
        {
            std::lock_guard lock(mutex);
            ++installs;
            reports = installProgress;
        }
        for (double fraction : reports) progress(fraction);
        std::lock_guard lock(mutex);
        if (installError) throw std::runtime_error(*installError);
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> checks;
    std::optional<std::string> checkError;
    std::optional<Release> offered;
    std::vector<double> installProgress;
    std::optional<std::string> installError;
    int installs = 0;
};

class FakeShell : public DesktopShell {
public:
    void setAppIcon(AppIconVariant variant) override { icons.push_back(variant); }
    void openURL(const std::string& url) override { opened.push_back(url); }
    void activate() override { ++activations; }
    void notify(const std::string& text) override { notified.push_back(text); }
    std::optional<std::string> bundleVersion() const override { return version; }
    // Keeps the completion without calling it; a test calls it with the launch's outcome.
    void startNewInstance(std::function<void(bool)> completion) override { launches.push_back(std::move(completion)); }
    void terminate() override { ++terminations; }

    std::vector<AppIconVariant> icons;
    std::vector<std::string> opened;
    int activations = 0;
    std::vector<std::string> notified;
    std::optional<std::string> version = "1.4.2";
    std::vector<std::function<void(bool)>> launches;
    int terminations = 0;
};

// The model on a pumped main queue over a fake clock, with English texts and its documents in a temporary
// folder. Phases and toasts are recorded as they are published.
class AppModelHarness {
public:
    // Saves the interface language to restore later. It makes `queue` the shared main queue, so
    // jobs the model posts land where the tests pump.
    AppModelHarness() : previousLanguage_(Localization::shared().language()) {
        platform::MainQueue::setShared(queue);
        // Reads the history file at each paste. It captures `this`, so the harness must outlive
        // every paste.
        paste->historyOnDisk = [this] { return HistoryStore(folder.path()).all().size(); };
        settings.interfaceLanguage = "en";
    }
    ~AppModelHarness() {
        // Dropped first, so the model's shutdown happens while the fakes and this queue are still
        // in place.
        model.reset();
        // A relaunch completion holds the shell that keeps it: let go of both.
        shell->launches.clear();
        // Runs what the shutdown posted while this queue is still the shared one.
        queue->pump();
        // A fresh queue without this harness's fake clock takes its place for any code that runs
        // later.
        platform::MainQueue::setShared(std::make_shared<platform::PumpedMainQueue>());
        Localization::shared().setLanguage(previousLanguage_);
    }
    // Copying is deleted because lambdas stored in the fakes and the model capture `this`.
    AppModelHarness(const AppModelHarness&) = delete;
    AppModelHarness& operator=(const AppModelHarness&) = delete;

    std::filesystem::path settingsFile() const { return folder / "settings.json"; }

    // Writes `settings` (or the raw `storedDocument`) as the stored document and starts the model on it.
    void start() {
        // collaborators() writes the settings file before the model is made, so the model reads it
        // at start.
        model = AppModel::make(collaborators());
        observe(model);
    }

    // Writes the stored document and gives the fakes, for a model made elsewhere.
    AppModel::Collaborators collaborators() {
        if (storedDocument) {
            // Written verbatim in binary mode, so a test can store any document text. Otherwise
            // `settings` is saved in its own format.
            std::ofstream(settingsFile(), std::ios::binary) << *storedDocument;
        } else {
            settings.save(settingsFile());
        }
        AppModel::Collaborators parts;
        parts.recorder = recorder;
        parts.audioInputs = inputs;
        parts.session = session;
        parts.catalogue = catalogue;
        parts.transcriber = transcriber;
        parts.polisher = polisher;
        parts.paste = paste;
        parts.hotkeys = hotkeys;
        parts.roads = roads;
        parts.updater = updater;
        parts.shell = shell;
        parts.clock = clock;
        parts.settingsFile = settingsFile();
        parts.historyFolder = folder.path();
        // Read at each call, so a test may change `chipGeneration` after start. Generation 2 gives
        // the name "M2".
        parts.chipGeneration = [this] { return chipGeneration; };
        parts.chipName = [this] { return "M" + std::to_string(chipGeneration); };
        // Every word counts as a real one: only exact term matches rewrite, whatever dictionaries are installed.
        parts.wordTest = [] { return [](const std::string&) { return true; }; };
        return parts;
    }

    // Records the phases and toasts the model publishes and hands it the fake panel.
    void observe(const std::shared_ptr<AppModel>& observed) {
        // Taking the model here lets a test observe a model that it built itself from
        // collaborators().
        model = observed;
        model->phase().subscribe([this](const AppModel::Phase& phase) { phases.push_back(phase); });
        model->toast().subscribe([this](const std::optional<std::string>& toast) {
            // A cleared toast, published as nullopt, is not recorded.
            if (toast) toasts.push_back(*toast);
        });
        model->setPill(panel);
    }

    // Delegates to the queue, which runs due jobs until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition) { return queue->pumpUntil(condition); }
    // Waits for the next job another thread posts, then runs everything due.
    bool pumpNextPost() {
        // Spins with yields rather than pumps, so no job runs before a post from another thread is
        // pending. Gives up after ten seconds of real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queue->pendingCount() == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
        }
        // Runs everything due at the fake clock's time, not only the job that ended the wait.
        queue->pump();
        return true;
    }
    bool idle() const { return model->phase().get().is(AppModel::Phase::Kind::idle); }

    // Runs a dictation from the start to its end, letting the fake clock move on (toasts, pauses between
    // pastes) while the model waits on it, also for a real transcriber working on its own thread. The bound
    // only keeps a broken run from hanging.
    bool dictate() {
        // The pump between start and finish lets the jobs posted by start run first.
        model->startDictation();
        queue->pump();
        model->finishDictation();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round pumps up to 5 ms of real time for idle, then moves the fake clock on by
            // 50 ms so timed jobs fall due. The loop is bounded by 60 seconds of real time.
            if (queue->pumpUntil([this] { return idle(); }, std::chrono::milliseconds(5))) return true;
            clock->advance(platform::Clock::Seconds(0.05));
        }
        return false;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    // Built on `clock`, so delayed jobs fall due only as the test advances that clock.
    std::shared_ptr<platform::PumpedMainQueue> queue = std::make_shared<platform::PumpedMainQueue>(clock);
    Settings settings;
    // When set, it is written in place of `settings`.
    std::optional<std::string> storedDocument;
    // Starts at 0, below the 2 that `ane` needs.
    int chipGeneration = 0;

    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeInputs> inputs = std::make_shared<FakeInputs>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<FakeCatalogue> catalogue = std::make_shared<FakeCatalogue>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    std::shared_ptr<FakePolisher> polisher = std::make_shared<FakePolisher>();
    std::shared_ptr<FakePaste> paste = std::make_shared<FakePaste>();
    std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
    std::shared_ptr<FakeRoads> roads = std::make_shared<FakeRoads>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    // Handed to the model in observe().
    std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();

    std::shared_ptr<AppModel> model;
    std::vector<AppModel::Phase> phases;
    std::vector<std::string> toasts;

private:
    AppLanguage previousLanguage_;
};

}  // namespace quendel::testing
