/*
 * Builds small ONNX models with hand-traceable arithmetic, voice-style JSON and the on-disk
 * repository the Supertonic3 engine loads, plus a local hub test around them. writeRepository
 * drives it: it asks each model builder for a graph, lets RepositoryOptions swap or omit entries
 * by relative name, and writeRepoBundle compiles each graph into its directory under its stem.
 * style() and voiceJson() give voice data whose style_dp slots line up with the duration
 * predictor's two Gather indices. The hub fixture publishes the same repository and reads back,
 * from the server's request log, which paths were fetched.
 */
#include "Supertonic3Fixtures.hpp"

#include "../../OnnxTestTypes.hpp"
#include "support/OnnxTypeCodes.hpp"

#include <nlohmann/json.hpp>

#include <numeric>

namespace supertonic3test {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {


// The full relative name is the key for omit and replacements, and it is split into directory and
// stem, so "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc" compiles into
// folder/VectorEstimatorVariants as "VectorEstimator_int8".
void writeRepoBundle(const fs::path& folder, const std::string& relative, const OnnxBuilder& model,
                     const RepositoryOptions& options) {
    // Omission beats a replacement of the same name, since it returns before the lookup.
    if (options.omit.contains(relative)) return;
    const fs::path path(relative);
    const auto replaced = options.replacements.find(relative);
    testsupport::writeCompiledBundle(folder / path.parent_path(), path.stem().string(),
                                     replaced != options.replacements.end() ? replaced->second : model);
}

// Fills a product-of-dims count with seed + (i mod 7) / 8, so seed 1 gives 1, 1.125, ..., 1.75 and
// starts over; empty dims still yield one value because count starts at 1.
nlohmann::json nested(const std::vector<std::int64_t>& dims, float seed) {
    std::int64_t count = 1;
    for (auto d : dims) count *= d;
    std::vector<float> flat(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = seed + static_cast<float>(i % 7) / 8.0f;
    // Dims of any rank but three are not followed: all values go into one innermost row wrapped
    // twice, so {2, 64} gives [[[128 values]]].
    if (dims.size() != 3) return nlohmann::json::array({nlohmann::json::array({flat})});
    nlohmann::json outer = nlohmann::json::array();
    std::size_t at = 0;
    for (std::int64_t a = 0; a < dims[0]; ++a) {
        nlohmann::json middle = nlohmann::json::array();
        for (std::int64_t b = 0; b < dims[1]; ++b) {
            // Each innermost row takes the next dims[2] values, so the values land in row-major
            // order.
            middle.push_back(std::vector<float>(flat.begin() + static_cast<std::ptrdiff_t>(at),
                                                flat.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(dims[2]))));
            at += static_cast<std::size_t>(dims[2]);
        }
        outer.push_back(middle);
    }
    return outer;
}

}  // namespace

// style_dp is flattened to 128 values; index 0 is a base and index 1 a per-scalar rate. ReduceSum
// with no axes and keepdims 0 sums the whole mask to a scalar, the count of unmasked positions.
// Base 0.1, rate 0.05 and 12 ones give 0.1 + 0.6 = 0.7.
OnnxBuilder durationPredictor(const std::string& output) {
    OnnxBuilder model;
    model.input("text_ids", OnnxType::Int32, {1, "n"})
        .input("text_mask", OnnxType::Float32, {1, 1, "n"})
        .input("style_dp", OnnxType::Float32, {1, 8, 16})
        .constant("flat", OnnxType::Int64, {1}, {128})
        .constant("first", OnnxType::Int64, {1}, {0})
        .constant("second", OnnxType::Int64, {1}, {1})
        .node("Reshape", {"style_dp", "flat"}, {"dp"})
        .node("Gather", {"dp", "first"}, {"base"}, {OnnxAttribute("axis", 0)})
        .node("Gather", {"dp", "second"}, {"per"}, {OnnxAttribute("axis", 0)})
        .node("ReduceSum", {"text_mask"}, {"scalars"}, {OnnxAttribute("keepdims", 0)})
        .node("Mul", {"per", "scalars"}, {"spoken"})
        .node("Add", {"base", "spoken"}, {output})
        .output(output, OnnxType::Float32, {1});
    return model;
}

// The ids become floats and gain axis 1, giving [1, 1, n] to multiply element-wise with the mask.
// Masked positions give 0, others their indexer id.
OnnxBuilder textEncoder(const std::string& output) {
    OnnxBuilder model;
    model.input("text_ids", OnnxType::Int32, {1, "n"})
        .input("text_mask", OnnxType::Float32, {1, 1, "n"})
        .input("style_ttl", OnnxType::Float32, {1, 50, 256})
        .constant("axis1", OnnxType::Int64, {1}, {1})
        .node("Cast", {"text_ids"}, {"ids"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Unsqueeze", {"ids", "axis1"}, {"ids3"})
        .node("Mul", {"ids3", "text_mask"}, {output})
        .output(output, OnnxType::Float32, {1, 1, "n"});
    return model;
}

// At step 0, Min(0, 1) zeroes the noise and adds 1 / total; later steps keep the latent and add
// (step + 1) / total. With total 3 the valid frames hold 1/3, then 1/3 + 2/3 = 1, then 1 + 1 = 2,
// which is (3 + 1) / 2.
OnnxBuilder vectorEstimator(std::optional<int> fixedLength, OnnxType outputType, bool flatOutput, const std::string& output) {
    // A fixed length makes the model accept only that latent length, which is how bucket variants
    // refuse wrong padding; the symbolic "P" accepts any length.
    const testsupport::OnnxDim p = fixedLength ? testsupport::OnnxDim(std::int64_t{*fixedLength}) : testsupport::OnnxDim("P");
    OnnxBuilder model;
    model.input("noisy_latent", OnnxType::Float32, {1, 144, p})
        .input("text_emb", OnnxType::Float32, {1, 1, "n"})
        .input("style_ttl", OnnxType::Float32, {1, 50, 256})
        .input("latent_mask", OnnxType::Float32, {1, 1, p})
        .input("text_mask", OnnxType::Float32, {1, 1, "n"})
        .input("current_step", OnnxType::Float32, {1})
        .input("total_step", OnnxType::Float32, {1})
        .constant("one", OnnxType::Float32, {1}, {1})
        .constant("flat", OnnxType::Int64, {2}, {1, -1})
        .node("Min", {"current_step", "one"}, {"gate"})
        .node("Mul", {"noisy_latent", "gate"}, {"kept"})
        .node("Add", {"current_step", "one"}, {"next"})
        .node("Div", {"next", "total_step"}, {"increment"})
        .node("Mul", {"latent_mask", "increment"}, {"added"})
        .node("Add", {"kept", "added"}, {"latent"});
    std::string last = "latent";
    if (flatOutput) {
        model.node("Reshape", {last, "flat"}, {"flattened"});
        last = "flattened";
    }
    if (outputType == OnnxType::Float16) {
        model.node("Cast", {last}, {output}, {OnnxAttribute("to", testsupport::onnxFloat16)});
    } else {
        model.node("Identity", {last}, {output});
    }
    if (flatOutput) {
        model.output(output, outputType, {1, "CP"});
    } else {
        model.output(output, outputType, {1, 144, p});
    }
    return model;
}

// The Tile repeats the whole flattened row end to end, not each sample. With repeats 24 and L 11
// the wav holds 38016 samples, and its first 1584 are the latent itself.
OnnxBuilder vocoder(int repeats, const std::string& output) {
    OnnxBuilder model;
    model.input("latent", OnnxType::Float32, {1, 144, "L"})
        .constant("flat", OnnxType::Int64, {2}, {1, -1})
        .constant("repeats", OnnxType::Int64, {2}, {1, static_cast<double>(repeats)})
        .node("Reshape", {"latent", "flat"}, {"row"})
        .node("Tile", {"row", "repeats"}, {output})
        .output(output, OnnxType::Float32, {1, "S"});
    return model;
}

// Slicing axis 1 from 0 to 0 keeps the batch axis but no samples, giving a [1, 0] waveform.
OnnxBuilder silentVocoder() {
    OnnxBuilder model;
    model.input("latent", OnnxType::Float32, {1, 144, "L"})
        .constant("flat", OnnxType::Int64, {2}, {1, -1})
        .constant("start", OnnxType::Int64, {1}, {0})
        .constant("end", OnnxType::Int64, {1}, {0})
        .constant("axis", OnnxType::Int64, {1}, {1})
        .node("Reshape", {"latent", "flat"}, {"row"})
        .node("Slice", {"row", "start", "end", "axis"}, {"wav"})
        .output("wav", OnnxType::Float32, {1, "S"});
    return model;
}

// The synthesis tests build the same iota-from-1000 table in memory for their processor.
std::string indexerJson() {
    std::vector<std::int64_t> table(indexerSize);
    std::iota(table.begin(), table.end(), 1000);
    return nlohmann::json(table).dump();
}

// Writes four base bundles, then for each of int8, int6 and int4 a free-length estimator and
// bucket estimators fixed at 128, 256 and 512 frames: twelve variant bundles in all, each passing
// through writeRepoBundle.
void writeRepository(const fs::path& folder, const RepositoryOptions& options) {
    writeRepoBundle(folder, "TextEncoder.mlmodelc", textEncoder(), options);
    writeRepoBundle(folder, "DurationPredictor.mlmodelc", durationPredictor(), options);
    writeRepoBundle(folder, "Vocoder.mlmodelc", vocoder(), options);
    writeRepoBundle(folder, "VectorEstimator.mlmodelc", vectorEstimator(), options);
    for (const std::string q : {"int8", "int6", "int4"}) {
        writeRepoBundle(folder, "VectorEstimatorVariants/VectorEstimator_" + q + ".mlmodelc", vectorEstimator(), options);
        for (int bucket : {128, 256, 512}) {
            writeRepoBundle(folder, "VectorEstimatorVariants/VectorEstimator_L" + std::to_string(bucket) + "_" + q + ".mlmodelc",
                            vectorEstimator(bucket), options);
        }
    }
    const auto write = [&](const std::string& name, const std::string& content) {
        if (!options.omit.contains(name)) hubtest::writeFile(folder / name, content);
    };
    // The default config gives 512 × 6 = 3072 samples per latent frame at 44100 Hz and 24 × 6 =
    // 144 channels, the figures the synthesis tests compute with.
    write("tts.json", options.ttsJson.value_or(
                          R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})"));
    write("unicode_indexer.json", indexerJson());
    if (!options.voices) return;
    // seed += 1 runs before each call, so the ten voices get seeds 1 through 10.
    float seed = 0;
    for (const std::string voice : {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}) {
        write("voice_styles/" + voice + ".json", voiceJson({1, 50, 256}, {1, 8, 16}, seed += 1));
    }
}

RepositoryOptions replacing(const std::string& bundle, const OnnxBuilder& model) {
    RepositoryOptions options;
    options.replacements.emplace(bundle, model);
    return options;
}

RepositoryOptions omitting(const std::string& name) {
    RepositoryOptions options;
    options.omit.insert(name);
    return options;
}

// Only dp[0] and dp[1] are non-zero, the two slots durationPredictor gathers. The ttl values are
// 12800 entries of 0.25, matching dims 1 × 50 × 256.
dorive::Supertonic3VoiceStyle style(float base, float perScalar) {
    std::vector<float> dp(128, 0.0f);
    dp[0] = base;
    dp[1] = perScalar;
    return {"test", std::vector<float>(50 * 256, 0.25f), {1, 50, 256}, dp, {1, 8, 16}};
}

std::string voiceJson(const std::vector<std::int64_t>& ttlDims, const std::vector<std::int64_t>& dpDims, float seed) {
    return nlohmann::json{{"style_ttl", {{"data", nested(ttlDims, seed)}, {"dims", ttlDims}, {"type", "float32"}}},
                          {"style_dp", {{"data", nested(dpDims, -seed)}, {"dims", dpDims}, {"type", "float32"}}}}
        .dump();
}

Supertonic3HubTest::Supertonic3HubTest() : home_("HOME", (folder / "home").string()) {
    fs::create_directories(folder / "home");
}

// Works on a copy with voices forced on, so the served repository always holds the ten voice
// files.
void Supertonic3HubTest::publish(const RepositoryOptions& options) {
    auto withVoices = options;
    withVoices.voices = true;
    writeRepository(hub.path(), withVoices);
    server.serveHubRepository(hubRepository, hub.path());
}

// Only GET requests under "/<repository>/resolve/main/" count, and the prefix is stripped, so a
// tts.json request yields "tts.json".
std::vector<std::string> Supertonic3HubTest::fetchedFiles() const {
    const std::string prefix = "/" + hubRepository + "/resolve/main/";
    std::vector<std::string> files;
    for (const auto& request : server.requests()) {
        if (request.method == "GET" && request.path.starts_with(prefix)) files.push_back(request.path.substr(prefix.size()));
    }
    return files;
}

// Each file inside a bundle collapses to the bundle path by cutting just after ".mlmodelc", which
// is 9 characters. The set removes duplicates and sorts; files outside bundles stay whole.
std::vector<std::string> Supertonic3HubTest::fetchedEntries() const {
    std::set<std::string> entries;
    for (const auto& file : fetchedFiles()) {
        const auto bundle = file.find(".mlmodelc");
        entries.insert(bundle == std::string::npos ? file : file.substr(0, bundle + 9));
    }
    return {entries.begin(), entries.end()};
}

}  // namespace supertonic3test
