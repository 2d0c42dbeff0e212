// Loads an audio file as 16 kHz mono 32-bit float samples and writes them raw to standard output: the same
// job as `sox in.wav -r 16000 -c 1 -t f32 -`, so the two can be timed as whole processes side by side.
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <audio file>\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<float> samples = dozoduz::AudioProcessor::loadAudioAsFloatArray(argv[1]);
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) != samples.size()) return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
