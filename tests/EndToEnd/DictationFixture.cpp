/*
 * Sets up what every dictation test stands on: one temporary folder and one PulseAudio server per
 * suite, a QApplication, main queue and log observer per test, and helpers that launch the
 * application and feed it speech. SetUpTestSuite must run before anything calls fifo() or
 * runtime(), since both read folder_. launch() keeps the recorder it hands to the application, and
 * speak() watches that recorder's level to know when the recording has been taken in. TearDown
 * drops the recorder and the main queue before the QApplication.
 */
#include "DictationFixture.hpp"

#include "Quendel/App/QtDesktopShell.hpp"

#include "Platform/Desktop/QtMainQueue.hpp"
#include "Platform/Log/Log.hpp"

#include <QCoreApplication>
#include <QMainWindow>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <numbers>

namespace quendel::endtoend {

namespace {

constexpr double rate = 16000;

// After the speech and a pause, the recording ends in a quiet 6 kHz tone: no band of the model listens there,
// so it says nothing, but the recorder's level of a chunk made of it alone is one no chunk of the speech can
// have. Once the recorder shows that level, everything before it has been recorded.
constexpr double markerFrequency = 6000;
constexpr float markerAmplitude = 0.01f;

std::vector<float> marker(double seconds) {
    // The length is truncated to whole samples: 0.5 s gives 8000 samples.
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Each sample moves the phase by 2π·6000/16000 = 0.75π.
        const double phase = 2 * std::numbers::pi * markerFrequency * double(i) / rate;
        samples[i] = markerAmplitude * static_cast<float>(std::sin(phase));
    }
    return samples;
}

// The marker is cut to exactly one tap buffer and measured with the recorder's own loudness, so
// speak() compares like with like.
float markerLevel() { return Recorder::loudness(marker(double(Recorder::tapBufferSize) / rate)); }

std::vector<float> recording() {
    std::vector<float> samples = testing::TinyGigaAM::greeting();
    // 0.6 s of silence, 9600 zero samples, between the greeting and the marker.
    samples.resize(samples.size() + static_cast<std::size_t>(0.6 * rate), 0.0f);
    const auto end = marker(0.5);
    samples.insert(samples.end(), end.begin(), end.end());
    return samples;
}

// The microphone's side of the sound server: a FIFO that a pipe source reads 16 kHz mono float samples from.
class Microphone {
public:
    // A write-only open with O_NONBLOCK fails at once when nothing has the FIFO open for reading,
    // so isOpen() is false instead of blocking when the sound server is not reading.
    explicit Microphone(const std::filesystem::path& fifo)
        : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Microphone() {
        if (fd_ >= 0) ::close(fd_);
    }
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    // Writes every sample as fast as the sound server takes them; false when it stops taking them.
    bool play(const std::vector<float>& samples) {
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(float);
        // One deadline covers the whole recording, however many short writes it takes.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (left > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const ssize_t written = ::write(fd_, bytes, left);
            if (written > 0) {
                bytes += written;
                left -= static_cast<std::size_t>(written);
                continue;
            }
            // EAGAIN means the pipe is full and EINTR a signal; both wait up to 20 ms for room.
            // Any other error ends the playing with false.
            if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, 20);
        }
        return true;
    }

    // The sound server has read everything written so far.
    bool drained() const {
        int queued = 0;
        // FIONREAD gives the bytes still unread in the pipe; zero says only that the server has
        // read them, not that the recorder has them.
        return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0;
    }

private:
    int fd_;
};

}  // namespace

::testing::AssertionResult eventually(const std::function<bool()>& condition, const std::string& what,
                                      std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The condition is checked before the deadline, so one that already holds succeeds even with
    // no time left.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "no " << what << " within " << within.count() << " s";
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return ::testing::AssertionSuccess();
}

void pumpFor(std::chrono::milliseconds span) {
    // A zero or negative span returns at once, as when speaking already took longer than
    // heldAtLeast.
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

Settings userSettings(HotkeyMode mode) {
    Settings settings;
    settings.modelID = "gigaAM";
    settings.microphoneUID = "voice";
    settings.onboardingDone = true;
    settings.captureScreenshots = false;
    settings.interfaceLanguage = "en";
    settings.hotkeyMode = mode;
    // A term of the user's own: with it, the model's "мир" arrives as "world" in `said`.
    settings.terms.entries = {TermEntry{"мир", "world"}};
    return settings;
}

std::unique_ptr<testsupport::TemporaryFolder> DictationFixture::folder_;
std::unique_ptr<testsupport::PulseAudioServer> DictationFixture::sound_;
std::string DictationFixture::whyNot_;

void DictationFixture::SetUpTestSuite() {
    folder_ = std::make_unique<testsupport::TemporaryFolder>();
    // Made owner-only, as the XDG base directory rules ask of a runtime folder.
    std::filesystem::create_directory(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    // On failure sound_ stays null and whyNot_ holds the reason, which SetUp reports as a skip for
    // every test.
    sound_ = testsupport::PulseAudioServer::start(
        {"module-pipe-source source_name=voice file=" + fifo().string() +
         " format=float32le rate=16000 channels=1 source_properties=device.description=Voice"},
        whyNot_);
}

void DictationFixture::TearDownTestSuite() {
    // The server goes first: its FIFO and runtime folder live in folder_.
    sound_.reset();
    folder_.reset();
}

void DictationFixture::SetUp() {
    if (!sound_) GTEST_SKIP() << whyNot_;
    // QApplication keeps references to argc and argv for its life, so they are static and outlive
    // each application.
    static int argc = 1;
    static char name[] = "EndToEndTests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    platform::MainQueue::setShared(std::make_shared<platform::QtMainQueue>());
    // The observer may be called from other threads than the test's, hence the lock here and in
    // logged().
    logObserver_ = platform::Logger::addObserver([this](const platform::LogRecord& record) {
        const std::lock_guard lock(logMutex_);
        log_ += record.category + ": " + record.message + "\n";
    });
}

void DictationFixture::TearDown() {
    // Stays -1 when SetUp skipped before adding the observer.
    if (logObserver_ >= 0) platform::Logger::removeObserver(logObserver_);
    // The test's hold on the recorder goes before the application.
    recorder.reset();
    // The application goes before the display it is connected to.
    platform::MainQueue::setShared(nullptr);
    application_.reset();
}

std::string DictationFixture::logged() const {
    const std::lock_guard lock(logMutex_);
    return log_;
}

::testing::AssertionResult DictationFixture::speak() const {
    Microphone microphone(fifo());
    if (!microphone.isOpen()) return ::testing::AssertionFailure() << "the microphone's pipe is not open";
    if (!microphone.play(recording())) return ::testing::AssertionFailure() << "the sound server stopped reading";
    const float end = markerLevel();
    // Both at once: the pipe is empty, and the recorder's latest level is within 0.005 of a chunk
    // of marker alone.
    return eventually([&] { return microphone.drained() && std::fabs(recorder->level() - end) < 0.005f; },
                      "recording of the whole speech");
}

std::unique_ptr<QuendelApp> DictationFixture::launch(const Settings& settings,
                                                    const std::function<void(AppModel&)>& watch) {
    auto shell = std::make_shared<QtDesktopShell>();
    AppModel::Collaborators parts = AppDelegate::systemCollaborators(shell);
    parts.settingsFile = home / "settings.json";
    parts.historyFolder = home.path();
    settings.save(parts.settingsFile);
    // Kept so speak() can read the level of the very recorder the application uses.
    recorder = parts.recorder;
    auto app = std::make_unique<QuendelApp>(std::move(parts), shell);
    // Subscribed before launch() so the watcher sees the first phases too.
    watch(*app->delegate().model());
    app->launch();
    app->window()->close();
    return app;
}

std::unique_ptr<QuendelApp> DictationFixture::launchInHoldMode(std::vector<Kind>& phases) {
    return launch(userSettings(HotkeyMode::hold), [&](AppModel& model) {
        model.phase().subscribe([&](const AppModel::Phase& phase) {
            // Only changes of kind are noted: listening, listening, transcribing is kept as
            // listening, transcribing; a kind met again later is noted again.
            if (phases.empty() || phases.back() != phase.kind) phases.push_back(phase.kind);
        });
    });
}

}  // namespace quendel::endtoend
