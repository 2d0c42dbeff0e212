/*
 * Builds tiny ONNX graphs whose outputs follow simple closed-form arithmetic, writes them as
 * compiled bundles into a folder laid out like the model repository, and supplies the expected
 * values the tests compare against. textEncoder, fmDecoder and vocoder each return an OnnxBuilder.
 * writeRepository turns them into one bundle per variant, plus the two shared vocoders, the token
 * table and a config file, and skips any path listed in RepositoryOptions::omit. embedding
 * recomputes the text encoder's formula in float, so a test can check a row without running the
 * graph, and tone produces a prompt signal of known loudness.
 */
#include "LuxTtsFixtures.hpp"

#include "Dorive/Shared/ModelNames.hpp"

#include <cmath>
#include <numbers>

namespace luxttstest {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

OnnxBuilder textEncoder(EncoderOutput layout) {
    // Column d carries d * 0.001, so column 99 adds 0.099.
    std::vector<double> columns(100);
    for (int d = 0; d < 100; ++d) columns[static_cast<std::size_t>(d)] = d * 0.001;
    OnnxBuilder model;
    // Tokens are cast to float (ONNX element type 1), unsqueezed on axis 2 to [1, 256, 1] and
    // scaled. They are then broadcast against the [1, 1, 100] columns to give [1, 256, 100], so
    // token 3 with its mask at 1 gives 0.03 + 0.5 + d * 0.001 in column d.
    model.input("tokens", OnnxType::Int32, {1, 256})
        .input("padding_mask", OnnxType::Float32, {1, 256})
        .constant("axis2", OnnxType::Int64, {1}, {2})
        .constant("idScale", OnnxType::Float32, {1}, {0.01})
        .constant("maskScale", OnnxType::Float32, {1}, {0.5})
        .constant("columns", OnnxType::Float32, {1, 1, 100}, columns)
        .node("Cast", {"tokens"}, {"ids"}, {OnnxAttribute("to", 1)})
        .node("Unsqueeze", {"ids", "axis2"}, {"idColumn"})
        .node("Unsqueeze", {"padding_mask", "axis2"}, {"maskColumn"})
        .node("Mul", {"idColumn", "idScale"}, {"idPart"})
        .node("Mul", {"maskColumn", "maskScale"}, {"maskPart"})
        .node("Add", {"idPart", "maskPart"}, {"slot"})
        .node("Add", {"slot", "columns"}, {"rows"});
    switch (layout) {
        case EncoderOutput::exact:
            model.node("Identity", {"rows"}, {"token_embeds"}).output("token_embeds", OnnxType::Float32, {1, 256, 100});
            break;
        case EncoderOutput::flat:
            // Reshape to {1, -1} keeps the same 25600 values but as a single row, a shape the
            // engine's [1, 256, 100] contract does not match.
            model.constant("flat", OnnxType::Int64, {2}, {1, -1})
                .node("Reshape", {"rows", "flat"}, {"token_embeds"})
                .output("token_embeds", OnnxType::Float32, {1, 25600});
            break;
        case EncoderOutput::missing:
            // Same values under the name embeds, so a lookup of token_embeds finds no output.
            model.node("Identity", {"rows"}, {"embeds"}).output("embeds", OnnxType::Float32, {1, 256, 100});
            break;
    }
    return model;
}

OnnxBuilder fmDecoder() {
    OnnxBuilder model;
    // ReduceMean over axes 1 and 2 keeps both as size one, giving a [1, 1, 1] mean that broadcasts
    // over text_condition. t, x and padding_mask are declared inputs that feed no node.
    model.input("t", OnnxType::Float32, {1})
        .input("x", OnnxType::Float32, {1, 1024, 100})
        .input("text_condition", OnnxType::Float32, {1, 1024, 100})
        .input("speech_condition", OnnxType::Float32, {1, 1024, 100})
        .input("guidance_scale", OnnxType::Float32, {1})
        .input("padding_mask", OnnxType::Float32, {1, 1024})
        .constant("third", OnnxType::Float32, {1}, {1.0 / 3.0})
        .node("ReduceMean", {"speech_condition"}, {"voice"}, {OnnxAttribute::ints("axes", {1, 2})})
        .node("Add", {"text_condition", "voice"}, {"target"})
        .node("Mul", {"guidance_scale", "third"}, {"weight"})
        .node("Mul", {"target", "weight"}, {"v"})
        .output("v", OnnxType::Float32, {1, 1024, 100});
    return model;
}

OnnxBuilder vocoder(int length, bool shortOutput) {
    // For length 282 the full vocoder emits 512 * 282 = 144384 samples and the short one 100 * 282
    // = 28200.
    const double samples = shortOutput ? 100.0 * length : 512.0 * length;
    OnnxBuilder model;
    // The mel is flattened band by band to 100 L values and tiled six times to 600 L, enough for
    // the 512 L slice; the short output slices only the first 100 L, which is the scaled mel once.
    model.input("mel", OnnxType::Float32, {1, 100, length})
        .constant("flat", OnnxType::Int64, {2}, {1, -1})
        .constant("scale", OnnxType::Float32, {1}, {vocoderScale})
        .constant("repeats", OnnxType::Int64, {2}, {1, 6})
        .constant("starts", OnnxType::Int64, {1}, {0})
        .constant("ends", OnnxType::Int64, {1}, {samples})
        .constant("axes", OnnxType::Int64, {1}, {1})
        .node("Reshape", {"mel", "flat"}, {"row"})
        .node("Mul", {"row", "scale"}, {"scaled"})
        .node("Tile", {"scaled", "repeats"}, {"long"})
        .node("Slice", {"long", "starts", "ends", "axes"}, {"audio"})
        .output("audio", OnnxType::Float32, {1, static_cast<std::int64_t>(samples)});
    return model;
}

std::string tokensText() {
    // Each line holds a symbol, a tab and its id, so c maps to 'c' - 'a' + 1 = 3; the pad line
    // comes first and the space line last.
    std::string text = "_\t0\n";
    for (char letter = 'a'; letter <= 'z'; ++letter) text += std::string(1, letter) + "\t" + std::to_string(letter - 'a' + 1) + "\n";
    return text + " \t27\n";
}

RepositoryOptions withVariants(std::set<std::string> variants) {
    RepositoryOptions options;
    options.variants = std::move(variants);
    return options;
}

RepositoryOptions without(std::set<std::string> paths) {
    RepositoryOptions options;
    options.omit = std::move(paths);
    return options;
}

void writeRepository(const fs::path& folder, const RepositoryOptions& options) {
    namespace names = dorive::ModelNames::LuxTts;
    // Writes one compiled bundle unless its repository-relative path is omitted; a path such as
    // gpu/TextEncoder.mlmodelc goes into folder/gpu under the stem TextEncoder.
    const auto bundle = [&](const std::string& path, const OnnxBuilder& model) {
        if (options.omit.contains(path)) return;
        const fs::path relative(path);
        testsupport::writeCompiledBundle(folder / relative.parent_path(), relative.stem().string(), model);
    };
    for (const auto& variant : options.variants) {
        bundle(names::textEncoderFile(variant), textEncoder(options.encoderOutput));
        // Overwrites model.onnx after the bundle was written, so the folder exists but the model
        // does not load; an omitted encoder stays absent rather than becoming a broken file.
        if (options.corruptTextEncoder && !options.omit.contains(names::textEncoderFile(variant))) {
            hubtest::writeFile(folder / names::textEncoderFile(variant) / "model.onnx", "not a model");
        }
        bundle(names::fmDecoderFile(variant), fmDecoder());
    }
    // The vocoders sit outside the variant folders and are written once, whatever the variants.
    bundle(names::vocoder282File, vocoder(282, options.shortVocoders));
    bundle(names::vocoder555File, vocoder(555, options.shortVocoders));
    if (!options.omit.contains(names::tokensFile)) hubtest::writeFile(folder / names::tokensFile, options.tokens);
    // Written with fixed content regardless of the other options, unless omitted.
    if (!options.omit.contains(names::configFile)) hubtest::writeFile(folder / names::configFile, "{\"feat_dim\": 100}");
}

float embedding(std::int64_t id, bool masked, int column) {
    // Mirrors the text encoder graph in float: id 3, masked, column 2 gives 0.03 + 0.5 + 0.002 =
    // 0.532.
    return static_cast<float>(id) * 0.01F + (masked ? 0.5F : 0.0F) + static_cast<float>(column) * 0.001F;
}

std::vector<float> tone(std::size_t count, float rms, float hertz) {
    std::vector<float> samples(count);
    // A sine's RMS is its amplitude divided by the square root of two, so rms 0.3 needs an
    // amplitude of about 0.424; the phase step assumes 24000 samples per second.
    const double amplitude = rms * std::numbers::sqrt2;
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / 24000.0));
    }
    return samples;
}

}  // namespace luxttstest
