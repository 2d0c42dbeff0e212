#pragma once

#include "support/PulseAudioServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Tests against a private sound server, one per suite: a 48 kHz mono sine source "sine" (the default), a
// 44.1 kHz stereo float pipe source "pipe" that the test feeds, and an output "speakers" whose monitor must
// never count as an input. Skipped when the server cannot be started.
class SoundServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Makes this source the server's default, as plugging in a headset does; the sine is the default again
    // once the test ends.
    bool makeDefaultSource(const std::string& source);

    // Writes interleaved stereo float frames into the pipe source without ever blocking (they must fit the
    // pipe's buffer).
    static void feedPipe(const std::vector<float>& samples);

    // Polls until the condition holds; the bound only keeps a broken run from hanging.
    static bool eventually(const std::function<bool()>& condition);

    static std::unique_ptr<testsupport::PulseAudioServer> server_;
    static std::string whyNot_;
    static std::filesystem::path pipe_;

private:
    bool defaultMoved_ = false;
};
