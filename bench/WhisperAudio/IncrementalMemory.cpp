// Streams an audio file through the incremental loader with a consumer that keeps every chunk until the next
// one has arrived, and prints the growth of the process's peak resident memory beside the loader's bound:
// the handed-out chunks (slots x longest chunk) and one piece of 16 kHz samples.
#include "Dozoduz/Core/Audio/AudioProcessor.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

namespace {

// VmHWM of /proc/self/status, in bytes.
long long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kilobytes = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <audio file> [slots] [piece seconds] [longest chunk]\n", argv[0]);
        return 2;
    }
    const std::int64_t slots = argc > 2 ? std::stoll(argv[2]) : 2;
    const double pieceSeconds = argc > 3 ? std::stod(argv[3]) : 120.0;
    const std::int64_t longest = argc > 4 ? std::stoll(argv[4]) : 480000;
    try {
        const long long before = peakResidentBytes();
        auto stream = dozoduz::AudioProcessor::loadFileIncrementally(argv[1], dozoduz::ChannelMode::sumChannels(), pieceSeconds, slots,
                                                                     longest, std::make_shared<dozoduz::EnergyVAD>());
        std::optional<dozoduz::IncrementalFileChunk> held;
        std::size_t chunks = 0;
        std::int64_t samples = 0;
        while (auto chunk = stream.next()) {
            ++chunks;
            samples += static_cast<std::int64_t>(chunk->audioChunk.audioSamples.size());
            if (held) held->completionSignal();
            held = std::move(chunk);
        }
        if (held) held->completionSignal();
        const double mebibyte = 1024.0 * 1024.0;
        const double growth = double(peakResidentBytes() - before) / mebibyte;
        const double bound = double(slots * longest + static_cast<std::int64_t>(pieceSeconds * 16000)) * 4 / mebibyte;
        std::printf("chunks %zu, audio %.1f s, peak resident growth %.1f MiB, bound %.1f MiB (slots x longest chunk + one piece)\n",
                    chunks, double(samples) / 16000, growth, bound);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
