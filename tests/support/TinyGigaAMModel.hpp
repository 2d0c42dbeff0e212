#pragma once

// A tiny GigaAM repository with the real model's contract: features [1, 64, 2499] Float32 and a valid length
// [1] Int32 in, logits [1, 625, 257] and an encoded length [1] out, with a filterbank, a window and a
// 256-line vocabulary in the repository's formats. The model maps each mel band to one class, so a pure tone
// on a band's spectrum bin "speaks" that class's piece and silence is blank: tests compose recordings from
// tones and know exactly what must come out.

#include "support/OnnxBuilder.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace testsupport {

// Variants of the tiny model's form.
struct TinyGigaAMShape {
    bool halfLogits = false;       // logits as Float16
    bool rankTwoFeatures = false;  // no rank-3 input: the contract check must refuse the model
};

struct TinyGigaAM {
    static constexpr std::size_t bands = 64;
    static constexpr std::size_t bins = 161;
    static constexpr std::size_t melFrames = 2499;
    static constexpr std::size_t outputFrames = 625;  // every fourth mel frame: 40 ms
    static constexpr std::size_t classes = 257;
    static constexpr int blank = 256;
    static constexpr std::size_t firstBin = 10;  // band m listens to spectrum bin firstBin + m (50 Hz apart)

    // Band -> class, and class -> piece (the vocabulary's other lines are "p<n>", line 0 "<unk>").
    static const std::map<std::size_t, int>& bandClasses() {
        static const std::map<std::size_t, int> map{{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 0}, {6, 20}};
        return map;
    }
    static const std::map<int, std::string>& pieces() {
        static const std::map<int, std::string> map{
            {10, "\xE2\x96\x81При"}, {11, "вет"}, {12, ","}, {13, "\xE2\x96\x81мир"}, {14, "!"}, {20, "\xE2\x96\x81да"}};
        return map;
    }

    static std::vector<std::string> vocabularyLines() {
        std::vector<std::string> lines(256);
        lines[0] = "<unk>";
        // Appended, not added: g++ 12 gives a false -Wrestrict warning for "p" + std::string at -O3.
        for (std::size_t n = 1; n < lines.size(); ++n) lines[n] = std::string("p").append(std::to_string(n));
        for (const auto& [index, piece] : pieces()) lines[static_cast<std::size_t>(index)] = piece;
        return lines;
    }

    using Shape = TinyGigaAMShape;

    static OnnxBuilder model(const Shape& shape = {}) {
        std::vector<double> weights(bands * classes, 0.0);
        std::vector<double> bias(classes, -1.0e4);
        for (const auto& [band, index] : bandClasses()) {
            weights[band * classes + static_cast<std::size_t>(index)] = 1.0;
            bias[static_cast<std::size_t>(index)] = 0.0;
        }
        bias[blank] = -5.0;

        OnnxBuilder builder;
        builder.externalWeights(0);
        if (shape.rankTwoFeatures) {
            builder.input("features", OnnxType::Float32, {64, 2499});
            builder.node("Unsqueeze", {"features", "zeroAxis"}, {"features3"});
            builder.constant("zeroAxis", OnnxType::Int64, {1}, {0});
        } else {
            builder.input("features", OnnxType::Float32, {1, 64, 2499});
            builder.node("Identity", {"features"}, {"features3"});
        }
        builder.input("length", OnnxType::Int32, {1})
            .constant("weights", OnnxType::Float32, {static_cast<std::int64_t>(bands), static_cast<std::int64_t>(classes)},
                      weights)
            .constant("bias", OnnxType::Float32, {static_cast<std::int64_t>(classes)}, bias)
            .constant("starts", OnnxType::Int64, {1}, {0})
            .constant("ends", OnnxType::Int64, {1}, {static_cast<double>(melFrames)})
            .constant("axes", OnnxType::Int64, {1}, {1})
            .constant("steps", OnnxType::Int64, {1}, {4})
            .constant("three", OnnxType::Int32, {1}, {3})
            .constant("four", OnnxType::Int32, {1}, {4})
            .node("Transpose", {"features3"}, {"frames"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
            .node("MatMul", {"frames", "weights"}, {"scores"})
            .node("Add", {"scores", "bias"}, {"biased"})
            .node("Slice", {"biased", "starts", "ends", "axes", "steps"}, {shape.halfLogits ? "logits32" : "logits"})
            .node("Add", {"length", "three"}, {"rounded"})
            .node("Div", {"rounded", "four"}, {"encoded_length"})
            .output("logits", shape.halfLogits ? OnnxType::Float16 : OnnxType::Float32,
                    {1, static_cast<std::int64_t>(outputFrames), static_cast<std::int64_t>(classes)})
            .output("encoded_length", OnnxType::Int32, {1});
        if (shape.halfLogits) builder.node("Cast", {"logits32"}, {"logits"}, {OnnxAttribute("to", 10)});
        return builder;
    }

    static void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    }

    // The repository's files, as the hub would serve them.
    static void writeRepository(const std::filesystem::path& folder, const Shape& shape = {}) {
        std::filesystem::create_directories(folder);
        writePackage(folder, "gigaam_v3_e2e", model(shape));
        std::vector<float> filterbank(bins * bands, 0.0f);  // row = bin, column = band
        for (std::size_t band = 0; band < bands; ++band) filterbank[(firstBin + band) * bands + band] = 1.0f;
        writeFloats(folder / "gigaam-melfb.f32", filterbank);
        writeFloats(folder / "gigaam-window.f32", std::vector<float>(320, 1.0f));
        std::ofstream vocabulary(folder / "gigaam-vocab.txt", std::ios::binary);
        for (const auto& line : vocabularyLines()) vocabulary << line << '\n';
        std::ofstream(folder / "README.md") << "GigaAM v3, converted\n";
    }

    // A recording made of tones (a band's bin frequency) and silences (band -1), each `seconds` long.
    struct Segment {
        int band;
        double seconds;
    };
    static std::vector<float> speak(const std::vector<Segment>& segments, std::size_t totalSamples = 0) {
        std::vector<float> samples;
        for (const auto& segment : segments) {
            const auto count = static_cast<std::size_t>(std::llround(segment.seconds * 16000.0));
            const double frequency = static_cast<double>(firstBin + static_cast<std::size_t>(std::max(segment.band, 0))) * 50.0;
            for (std::size_t i = 0; i < count; ++i) {
                const double t = static_cast<double>(samples.size()) / 16000.0;
                samples.push_back(segment.band < 0 ? 0.0f
                                                   : static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * t)));
            }
        }
        if (samples.size() < totalSamples) samples.resize(totalSamples, 0.0f);
        return samples;
    }

    // A recording that says "Привет, мир!": tones for ▁При, вет and the comma, a pause, then ▁мир and "!".
    // The words span 0.2-0.4 s and 0.92 s.
    static std::vector<float> greeting() {
        return speak({{-1, 0.2}, {0, 0.2}, {1, 0.2}, {2, 0.12}, {-1, 0.2}, {3, 0.2}, {4, 0.08}, {-1, 0.4}});
    }
};

}  // namespace testsupport
