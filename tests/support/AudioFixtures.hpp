#pragma once

// Small audio fixtures for the runtime tests: tones, WAV files written byte by byte, and the dominant
// frequency of a signal.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace audiofixtures {

// Interleaved frames: channel c holds a sine of frequencies[c] (0 Hz = silence) at the given amplitude.
inline std::vector<float> tone(double sampleRate, std::size_t frames, const std::vector<double>& frequencies,
                               float amplitude = 0.5f) {
    std::vector<float> out(frames * frequencies.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < frequencies.size(); ++c)
            out[i * frequencies.size() + c] =
                amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequencies[c] * static_cast<double>(i) / sampleRate));
    return out;
}

inline void put32(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}
inline void put16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// A WAV image of interleaved float samples: 32-bit IEEE float, or 16-bit PCM when pcm16 is set.
inline std::string wavBytes(const std::vector<float>& interleaved, std::uint32_t sampleRate, std::uint16_t channels,
                            bool pcm16 = false) {
    const std::uint16_t bytesPerSample = pcm16 ? 2 : 4;
    std::string data;
    for (float sample : interleaved) {
        if (pcm16) {
            const float clipped = std::max(-1.0f, std::min(1.0f, sample));
            put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767.0f))));
        } else {
            std::uint32_t bits;
            std::memcpy(&bits, &sample, 4);
            put32(data, bits);
        }
    }
    std::string bytes = "RIFF";
    put32(bytes, static_cast<std::uint32_t>(36 + data.size()));
    bytes += "WAVEfmt ";
    put32(bytes, 16);
    put16(bytes, pcm16 ? 1 : 3);
    put16(bytes, channels);
    put32(bytes, sampleRate);
    put32(bytes, sampleRate * channels * bytesPerSample);
    put16(bytes, static_cast<std::uint16_t>(channels * bytesPerSample));
    put16(bytes, static_cast<std::uint16_t>(8 * bytesPerSample));
    bytes += "data";
    put32(bytes, static_cast<std::uint32_t>(data.size()));
    return bytes + data;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                                      std::uint32_t sampleRate, std::uint16_t channels, bool pcm16 = false) {
    writeFile(path, wavBytes(interleaved, sampleRate, channels, pcm16));
    return path;
}

// The magnitude of one frequency in a mono signal (Goertzel), normalised so a full sine of amplitude a gives a.
inline double magnitudeAt(const std::vector<float>& samples, double sampleRate, double frequency) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        re += samples[i] * std::cos(phase);
        im -= samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

// The largest difference between a mono signal and a sine of the given frequency and amplitude, over a range.
inline double deviationFromSine(const std::vector<float>& samples, double sampleRate, double frequency,
                                double amplitude, std::size_t from, std::size_t to) {
    double worst = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) {
        const double expected = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate);
        worst = std::max(worst, std::fabs(samples[i] - expected));
    }
    return worst;
}

}  // namespace audiofixtures
