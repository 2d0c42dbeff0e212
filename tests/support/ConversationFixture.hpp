#pragma once

// The scripted three-speaker conversation shared by the diarization and voice-activity tests: about a minute of
// three espeak-ng voices, each band-limited to a band of its own, with pauses between turns and one overlap,
// mixed at 16 kHz. It is made once per build folder by conversation/make_conversation.py (espeak-ng, sox, NumPy,
// SciPy), together with reference values that SciPy and NumPy compute for the assignment and error-rate tests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ConversationSegment {
    std::string speaker;  // "A", "B" or "C"
    double start = 0;     // seconds
    double end = 0;
};

struct Conversation {
    std::filesystem::path folder;           // every file the script wrote
    std::vector<float> samples;             // the mix, 16 kHz mono
    double duration = 0;                    // seconds
    std::vector<ConversationSegment> reference;  // each isolated track's speech, by start time
    // Each speaker's band in Hz, by speaker name in order A, B, C.
    std::vector<std::pair<std::string, std::pair<double, double>>> bands;
};

// Generated on first use into the build folder (concurrent test processes race safely); throws
// std::runtime_error when the script fails.
const Conversation& conversation();

// A 16-bit PCM mono WAV file as floats in [-1, 1].
std::vector<float> readWave16(const std::filesystem::path& path);

}  // namespace testsupport
