/*
 * Runs one private sound server per suite. SetUpTestSuite starts it with sine and speakers
 * modules, then adds the pipe source. SetUp skips each test with the reason in whyNot_ when the
 * server is missing, and TearDown restores the sine as default when a test moved it.
 */
#include "support/SoundServerTest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

std::unique_ptr<testsupport::PulseAudioServer> SoundServerTest::server_;
std::string SoundServerTest::whyNot_;
std::filesystem::path SoundServerTest::pipe_;

void SoundServerTest::SetUpTestSuite() {
    server_ = testsupport::PulseAudioServer::start(
        {"module-sine-source rate=48000 frequency=440 source_name=sine source_properties=device.description=Sine",
         "module-null-sink sink_name=speakers sink_properties=device.description=Speakers"},
        whyNot_);
    if (!server_) return;
    pipe_ = server_->folder() / "pipe";
    // Both pactl calls must succeed; the default is set explicitly to sine so every test starts
    // from the same default.
    const bool ready = server_->pactl({"load-module", "module-pipe-source", "source_name=pipe", "file=" + pipe_.string(),
                                       "format=float32le", "rate=44100", "channels=2",
                                       "source_properties=device.description=Pipe"}) &&
                       server_->pactl({"set-default-source", "sine"});
    if (!ready) {
        // Dropping the server makes every test in the suite skip with this reason.
        server_.reset();
        whyNot_ = "the sound server refused the test's modules";
    }
}

void SoundServerTest::TearDownTestSuite() { server_.reset(); }

void SoundServerTest::SetUp() {
    if (!server_) GTEST_SKIP() << whyNot_;
}

void SoundServerTest::TearDown() {
    if (defaultMoved_ && server_) {
        EXPECT_TRUE(server_->pactl({"set-default-source", "sine"}));
    }
}

bool SoundServerTest::makeDefaultSource(const std::string& source) {
    // Set before the call, so even a failed switch gets the default restored in TearDown.
    defaultMoved_ = true;
    return server_->pactl({"set-default-source", source}).has_value();
}

void SoundServerTest::feedPipe(const std::vector<float>& samples) {
    // O_NONBLOCK makes open fail (caught by the assertion) instead of blocking when the server has
    // no reader on the FIFO, and keeps the write from waiting.
    const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto bytes = samples.size() * sizeof(float);
    // The write is expected to be taken whole, so the data is kept under 60000 bytes.
    ASSERT_LT(bytes, 60000u);
    EXPECT_EQ(::write(fd, samples.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(fd);
}

bool SoundServerTest::eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
