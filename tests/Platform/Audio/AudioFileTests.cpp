/*
 * Checks seeking and reading in AudioFile on a WAV written to a temporary folder: 200 interleaved
 * samples at 8 kHz stereo make 100 frames, with sample i holding i / 1000. For frame f the left
 * value is 2f / 1000 and the right value is (2f + 1) / 1000.
 */
#include "Platform/Audio/AudioFile.hpp"

#include "support/AudioFixtures.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace platform::audio;

namespace {

TEST(AudioFile, SeeksToAFrameAndRefusesFramesOutsideTheFile) {
    testsupport::TemporaryFolder folder;
    std::vector<float> ramp(2 * 100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 1000.0f;
    AudioFile file(audiofixtures::writeWav(folder / "ramp.wav", ramp, 8000, 2));
    ASSERT_EQ(file.length(), 100);

    file.setFramePosition(60);
    EXPECT_EQ(file.framePosition(), 60);
    auto buffer = PCMBuffer::make(file.processingFormat(), 10);
    file.read(*buffer, 10);
    EXPECT_EQ(file.framePosition(), 70);
    // Frame 60 left is sample 120, giving 0.120; frame 69 right is sample 139, giving 0.139.
    EXPECT_FLOAT_EQ(buffer->floatChannel(0)[0], 0.120f);  // frame 60, left
    EXPECT_FLOAT_EQ(buffer->floatChannel(1)[9], 0.139f);  // frame 69, right

    // Position 100, the frame count, is accepted; 101 and −1 throw, and the reused buffer reports
    // 0 frames after reading at the end.
    file.setFramePosition(100);  // the end: the next read gives nothing
    file.read(*buffer, 10);
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_THROW(file.setFramePosition(101), AudioFileError);
    EXPECT_THROW(file.setFramePosition(-1), AudioFileError);
    file.setFramePosition(0);
    file.read(*buffer, 1);
    EXPECT_FLOAT_EQ(buffer->floatChannel(0)[0], 0.0f);
}

}  // namespace
