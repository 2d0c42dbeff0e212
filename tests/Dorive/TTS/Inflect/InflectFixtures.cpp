/*
 * Builds the tiny Inflect encoder and synthesizer graphs that the tests trace by hand, and writes
 * a variant's bundles into a folder. The encoder turns each token into a mean, a zero log scale
 * and a log duration. The synthesizer masks its latent input, flattens it and tiles it once or
 * twice. writeVariant writes the encoder and one synthesizer per frame bucket, skips any bundle
 * listed in omit, and can overwrite the encoder's model file with junk afterwards.
 */
#include "InflectFixtures.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/Inflect/InflectConstants.hpp"

#include <vector>

namespace inflecttest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

OnnxBuilder encoder(int channels, std::optional<double> fixedLogDuration) {
    const auto c = static_cast<std::size_t>(channels);
    OnnxBuilder model;
    // m_p is token * 0.01 in every channel, and logs_p multiplies by zero. logw is ln|token -
    // 0.5|, so token 3 gives ln 2.5. With fixedLogDuration set, the spoken value is multiplied by
    // zero and the constant added, so every log duration becomes that constant; Identity picks
    // which one is output. x_mask is declared but not used.
    model.input("tokens", OnnxType::Int32, {1, 512})
        .input("x_mask", OnnxType::Float32, {1, 1, 512})
        .constant("axis1", OnnxType::Int64, {1}, {1})
        .constant("scale", OnnxType::Float32, {1, channels, 1}, std::vector<double>(c, 0.01))
        .constant("zero", OnnxType::Float32, {1, channels, 1}, std::vector<double>(c, 0.0))
        .constant("half", OnnxType::Float32, {1}, {0.5})
        .constant("zero1", OnnxType::Float32, {1}, {0.0})
        .node("Cast", {"tokens"}, {"values"}, {OnnxAttribute("to", 1)})
        .node("Unsqueeze", {"values", "axis1"}, {"column"})
        .node("Mul", {"column", "scale"}, {"m_p"})
        .node("Mul", {"column", "zero"}, {"logs_p"})
        .node("Sub", {"column", "half"}, {"shifted"})
        .node("Abs", {"shifted"}, {"length"})
        .constant("silence", OnnxType::Float32, {1}, {fixedLogDuration.value_or(0.0)})
        .node("Log", {"length"}, {"spoken"})
        .node("Mul", {"spoken", "zero1"}, {"none"})
        .node("Add", {"none", "silence"}, {"quiet"})
        .node("Identity", {fixedLogDuration ? "quiet" : "spoken"}, {"logw"})
        .output("m_p", OnnxType::Float32, {1, channels, 512})
        .output("logs_p", OnnxType::Float32, {1, channels, 512})
        .output("logw", OnnxType::Float32, {1, 1, 512});
    return model;
}

OnnxBuilder synthesizer(int channels, int bucket, bool shortOutput) {
    // shortOutput gives one copy of the flattened latent instead of two.
    const int copies = shortOutput ? 1 : 2;
    OnnxBuilder model;
    // Masking zeroes the latent frames beyond y_mask, then Reshape to [1, -1] and Tile give audio
    // of length copies * C * B.
    model.input("z_p", OnnxType::Float32, {1, channels, bucket})
        .input("y_mask", OnnxType::Float32, {1, 1, bucket})
        .constant("flat", OnnxType::Int64, {2}, {1, -1})
        .constant("repeats", OnnxType::Int64, {2}, {1, static_cast<double>(copies)})
        .node("Mul", {"z_p", "y_mask"}, {"masked"})
        .node("Reshape", {"masked", "flat"}, {"row"})
        .node("Tile", {"row", "repeats"}, {"audio"})
        .output("audio", OnnxType::Float32, {1, copies * channels * bucket});
    return model;
}

void writeVariant(const fs::path& folder, dorive::InflectVariant variant, const VariantOptions& options) {
    // The channel count depends on the variant, so the graphs match the engine's tensor shapes.
    const int channels = dorive::InflectConstants::interChannels(variant);
    fs::create_directories(folder);
    // Bundles named in omit are skipped; the bundle is written under its file name's stem.
    const auto write = [&](const std::string& bundle, const OnnxBuilder& model) {
        if (options.omit.contains(bundle)) return;
        testsupport::writeCompiledBundle(folder, fs::path(bundle).stem().string(), model);
    };
    write(dorive::ModelNames::Inflect::encoderFile, encoder(channels, options.fixedLogDuration));
    if (options.corruptEncoder) {
        // Written after the encoder bundle, this replaces its model.onnx, so the bundle exists but
        // cannot load.
        hubtest::writeFile(folder / dorive::ModelNames::Inflect::encoderFile / "model.onnx", "not a model");
    }
    // One synthesizer per frame bucket, each sized for its bucket.
    for (const int bucket : dorive::ModelNames::Inflect::frameBuckets) {
        write(dorive::ModelNames::Inflect::synthesizerFile(bucket), synthesizer(channels, bucket, options.shortOutput));
    }
}

}  // namespace inflecttest
