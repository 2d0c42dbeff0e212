/*
 * Loads the scripted conversation used by the speech tests. The audio comes from a small RIFF
 * chunk walker that turns the 16-bit mono mix into floats. conversation() builds the whole fixture
 * once per process from the folder that generatedData fills, reading the WAV and reference.json;
 * that JSON file is also the marker that the folder is complete.
 */
#include "support/ConversationFixture.hpp"

#include "support/GeneratedData.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#ifndef QUENDEL_CONVERSATION_SCRIPT
#error "QUENDEL_CONVERSATION_SCRIPT must name make_conversation.py"
#endif

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// p[3] is cast to 32 bits before its shift, so setting bit 31 never happens in signed int
// arithmetic; the other bytes fit below it.
std::uint32_t little32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t little16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::vector<float> readWave16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A RIFF file needs at least the 12-byte header ("RIFF", size, "WAVE") before its first chunk.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error("Not a WAV file: " + path.string());
    }
    std::size_t at = 12;
    // Each chunk is an 8-byte header (four-byte id, little-endian size) followed by its body; the
    // walk stops once no full header is left.
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = little32(bytes.data() + at + 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            // Offsets within the chunk: format tag at 8, channel count at 10, bits per sample at
            // 22. Each must read 1, 1 and 16.
            if (little16(bytes.data() + at + 8) != 1 || little16(bytes.data() + at + 10) != 1 ||
                little16(bytes.data() + at + 22) != 16) {
                throw std::runtime_error("Not 16-bit PCM mono: " + path.string());
            }
        }
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // A truncated file yields only the samples present, and an odd trailing byte is
            // dropped: size 1001 with 900 bytes left gives 450 samples.
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<float> samples(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Reinterpreting as signed scales 0x8000 to -1.0 and 0x7FFF to 32767/32768, just
                // under 1.
                samples[i] = static_cast<float>(static_cast<std::int16_t>(little16(bytes.data() + at + 8 + 2 * i))) / 32768.0f;
            }
            return samples;
        }
        // Chunk bodies of odd size are followed by one pad byte, so the next header starts at an
        // even offset.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("No data chunk in " + path.string());
}

const Conversation& conversation() {
    static std::once_flag once;
    static Conversation fixture;
    // If parsing throws, std::call_once leaves the flag unset and the next call tries again.
    // Building into `made` and moving it in at the end means `fixture` never holds a half-read
    // result.
    std::call_once(once, [] {
        const fs::path folder = generatedData(QUENDEL_CONVERSATION_SCRIPT, "conversation", "reference.json");
        Conversation made;
        made.folder = folder;
        made.samples = readWave16(folder / "conversation.wav");
        std::ifstream in(folder / "reference.json");
        const auto json = nlohmann::json::parse(in);
        made.duration = json.at("duration").get<double>();
        for (const auto& segment : json.at("segments")) {
            made.reference.push_back({segment.at("speaker").get<std::string>(), segment.at("start").get<double>(),
                                      segment.at("end").get<double>()});
        }
        // nlohmann::json keeps object keys sorted, so the bands come out in speaker-name order.
        for (const auto& [speaker, band] : json.at("bands").items()) {
            made.bands.push_back({speaker, {band.at(0).get<double>(), band.at(1).get<double>()}});
        }
        fixture = std::move(made);
    });
    return fixture;
}

}  // namespace testsupport
