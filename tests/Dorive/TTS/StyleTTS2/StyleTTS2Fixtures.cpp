/*
 * Builds small ONNX graphs with simple, exactly predictable arithmetic for each StyleTTS2 stage
 * and writes them as compiled bundles into a hub folder, adding bert and sampler buckets for T=64,
 * 128 and 256. publish serves that folder, plus a kokoro folder holding echo G2P models and a
 * lexicon, through the fixture's HTTP server. expectedAudio recomputes by hand what the chained
 * graphs produce for given tokens, mel, blend weights and seed, so pipeline tests can compare
 * exact samples. fetchedFiles and fetchedBundles read back the server's request log for the
 * downloader tests.
 */
#include "StyleTTS2Fixtures.hpp"

#include "../../OnnxTestTypes.hpp"
#include "support/OnnxTypeCodes.hpp"
#include "Dorive/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>

namespace styletts2test {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {


// Returns 0, step, 2*step and so on. With 256 and 0.001 it gives 0 to 0.255, the i/1000 offset
// that expectedAudio adds to the reference style.
std::vector<double> rampValues(int count, double step) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(i * step);
    return values;
}

// features[c][j] = token_j * scale_c with scales 1, 2 and 3; token 5 gives 5, 10 and 15.
// input_lengths and text_mask are declared but not used by the graph. decoderPre later sums these
// channels, which is where the 6 * token in expectedAudio comes from.
OnnxBuilder textEncoder() {
    OnnxBuilder model;
    model.input("tokens", OnnxType::Int32, {1, "n"})
        .input("input_lengths", OnnxType::Int32, {1})
        .input("text_mask", OnnxType::Float32, {1, "n"})
        .constant("axis1", OnnxType::Int64, {1}, {1})
        .constant("scale", OnnxType::Float32, {1, 3, 1}, {1, 2, 3})
        .node("Cast", {"tokens"}, {"tf"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Unsqueeze", {"tf", "axis1"}, {"tf3"})
        .node("Mul", {"tf3", "scale"}, {"features"})
        .output("features", OnnxType::Float32, {1, 3, "n"});
    return model;
}

// d_en channel c holds token + 100*c, so channel 1 carries token + 100, which durationPredictor
// subtracts back. bert_dur pairs each position's token with its mask value in a [1, T, 2] tensor.
OnnxBuilder bert(int paddedT) {
    OnnxBuilder model;
    model.input("tokens", OnnxType::Int32, {1, paddedT})
        .input("attention_mask", OnnxType::Int32, {1, paddedT})
        .constant("axis1", OnnxType::Int64, {1}, {1})
        .constant("axis2", OnnxType::Int64, {1}, {2})
        .constant("offsets", OnnxType::Float32, {1, 4, 1}, {0, 100, 200, 300})
        .node("Cast", {"tokens"}, {"tf"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Cast", {"attention_mask"}, {"mf"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Unsqueeze", {"tf", "axis1"}, {"row"})
        .node("Add", {"row", "offsets"}, {"d_en"})
        .node("Unsqueeze", {"tf", "axis2"}, {"tcol"})
        .node("Unsqueeze", {"mf", "axis2"}, {"mcol"})
        .node("Concat", {"tcol", "mcol"}, {"bert_dur"}, {OnnxAttribute("axis", 2)})
        .output("d_en", OnnxType::Float32, {1, 4, paddedT})
        .output("bert_dur", OnnxType::Float32, {1, paddedT, 2});
    return model;
}

// ReduceMean with no axes and keepdims 0 collapses the whole mel to one scalar. ref_s[i] is
// therefore that mean plus i*0.001, matching the reference term in expectedAudio.
OnnxBuilder refEncoder() {
    OnnxBuilder model;
    model.input("mel", OnnxType::Float32, {1, 1, 80, "M"})
        .constant("ramp", OnnxType::Float32, {1, 256}, rampValues(256, 0.001))
        .node("ReduceMean", {"mel"}, {"mean"}, {OnnxAttribute("keepdims", 0)})
        .node("Add", {"ramp", "mean"}, {"ref_s"})
        .output("ref_s", OnnxType::Float32, {1, 256});
    return model;
}

// s_pred = noise_init + the fourth aux row (Slice 3:4 on axis 0) + the mean of the embedding. For
// bert_dur that mean is the sum of (token + mask) over 2*T values, which is the embeddingMean term
// in expectedAudio.
OnnxBuilder sampler(int paddedT) {
    OnnxBuilder model;
    model.input("noise_init", OnnxType::Float32, {1, 1, 256})
        .input("noises_aux", OnnxType::Float32, {4, 1, 1, 256})
        .input("embedding", OnnxType::Float32, {1, paddedT, 2})
        .input("features", OnnxType::Float32, {1, 256})
        .constant("shape", OnnxType::Int64, {2}, {1, 256})
        .constant("three", OnnxType::Int64, {1}, {3})
        .constant("four", OnnxType::Int64, {1}, {4})
        .constant("axis0", OnnxType::Int64, {1}, {0})
        .node("Reshape", {"noise_init", "shape"}, {"init"})
        .node("Slice", {"noises_aux", "three", "four", "axis0"}, {"last"})
        .node("Reshape", {"last", "shape"}, {"aux"})
        .node("ReduceMean", {"embedding"}, {"mean"}, {OnnxAttribute("keepdims", 0)})
        .node("Add", {"init", "aux"}, {"sum"})
        .node("Add", {"sum", "mean"}, {"s_pred"})
        .output("s_pred", OnnxType::Float32, {1, 256});
    return model;
}

// Channel 1 of d_en minus 100 recovers the token t, and D = t * (1, 2). The duration is fmod(t, 3)
// + 1, and logits are 40 for classes below the duration and -40 otherwise. For example, token 5
// gives duration 3 and logits 40, 40, 40, -40.
OnnxBuilder durationPredictor() {
    OnnxBuilder model;
    model.input("d_en", OnnxType::Float32, {1, 4, "n"})
        .input("s", OnnxType::Float32, {1, 128})
        .input("text_mask", OnnxType::Float32, {1, "n"})
        .constant("one", OnnxType::Int64, {1}, {1})
        .constant("two", OnnxType::Int64, {1}, {2})
        .constant("hundred", OnnxType::Float32, {1}, {100})
        .constant("three", OnnxType::Float32, {1}, {3})
        .constant("onef", OnnxType::Float32, {1}, {1})
        .constant("double", OnnxType::Float32, {1, 1, 2}, {1, 2})
        .constant("classes", OnnxType::Float32, {1, 1, 4}, {0, 1, 2, 3})
        .constant("eighty", OnnxType::Float32, {1}, {80})
        .constant("forty", OnnxType::Float32, {1}, {40})
        .node("Slice", {"d_en", "one", "two", "one"}, {"channel"})
        .node("Sub", {"channel", "hundred"}, {"t_row"})
        .node("Transpose", {"t_row"}, {"t"}, {OnnxAttribute::ints("perm", {0, 2, 1})})
        .node("Mul", {"t", "double"}, {"D"})
        .node("Mod", {"t", "three"}, {"rest"}, {OnnxAttribute("fmod", 1)})
        .node("Add", {"rest", "onef"}, {"duration"})
        .node("Less", {"classes", "duration"}, {"within"})
        .node("Cast", {"within"}, {"within_f"}, {OnnxAttribute("to", testsupport::onnxFloat)})
        .node("Mul", {"within_f", "eighty"}, {"scaled"})
        .node("Sub", {"scaled", "forty"}, {"logits"})
        .output("logits", OnnxType::Float32, {1, "n", 4})
        .output("D", OnnxType::Float32, {1, "n", 2});
    return model;
}

// F0 is row 0 of en plus the mean of s, and N is row 1 of en. har is the first four values of s
// reshaped to [1, 1, 4], the s128[0..3] that expectedAudio places before ref.
OnnxBuilder f0nHarSource() {
    OnnxBuilder model;
    model.input("en", OnnxType::Float32, {1, 2, "F"})
        .input("s", OnnxType::Float32, {1, 128})
        .constant("zero", OnnxType::Int64, {1}, {0})
        .constant("one", OnnxType::Int64, {1}, {1})
        .constant("two", OnnxType::Int64, {1}, {2})
        .constant("four", OnnxType::Int64, {1}, {4})
        .constant("row", OnnxType::Int64, {2}, {1, -1})
        .constant("har_shape", OnnxType::Int64, {3}, {1, 1, 4})
        .node("Slice", {"en", "zero", "one", "one"}, {"en0"})
        .node("Slice", {"en", "one", "two", "one"}, {"en1"})
        .node("ReduceMean", {"s"}, {"s_mean"}, {OnnxAttribute("keepdims", 0)})
        .node("Reshape", {"en0", "row"}, {"en0_row"})
        .node("Add", {"en0_row", "s_mean"}, {"F0"})
        .node("Reshape", {"en1", "row"}, {"N"})
        .node("Slice", {"s", "zero", "four", "one"}, {"s4"})
        .node("Reshape", {"s4", "har_shape"}, {"har"})
        .output("har", OnnxType::Float32, {1, 1, 4})
        .output("N", OnnxType::Float32, {1, "F"})
        .output("F0", OnnxType::Float32, {1, "F"});
    return model;
}

// The channel sum of asr plus F0 forms the first F columns, and N is concatenated after it along
// the frame axis, giving a row of 2F values. Expand then repeats that row across 512 channels.
OnnxBuilder decoderPre() {
    OnnxBuilder model;
    model.input("asr", OnnxType::Float32, {1, 3, "F"})
        .input("f0_pred", OnnxType::Float32, {1, "F"})
        .input("n_pred", OnnxType::Float32, {1, "F"})
        .input("ref", OnnxType::Float32, {1, 128})
        .constant("axis1", OnnxType::Int64, {1}, {1})
        .constant("rows", OnnxType::Int64, {3}, {1, 512, 1})
        .node("ReduceSum", {"asr", "axis1"}, {"colsum"}, {OnnxAttribute("keepdims", 1)})
        .node("Unsqueeze", {"f0_pred", "axis1"}, {"f0"})
        .node("Unsqueeze", {"n_pred", "axis1"}, {"n"})
        .node("Add", {"colsum", "f0"}, {"first"})
        .node("Concat", {"first", "n"}, {"row"}, {OnnxAttribute("axis", 2)})
        .node("Expand", {"row", "rows"}, {"x_pre"})
        .output("x_pre", OnnxType::Float32, {1, 512, "F2"});
    return model;
}

// Builds one row from channel 0 of x_pre (2F values), then har_source, then the 128 ref values.
// expectedAudio concatenates in the same order.
OnnxBuilder decoderUpsample() {
    OnnxBuilder model;
    model.input("x_pre", OnnxType::Float32, {1, 512, "F2"})
        .input("ref", OnnxType::Float32, {1, 128})
        .input("har_source", OnnxType::Float32, {1, 1, "h"})
        .constant("zero", OnnxType::Int64, {1}, {0})
        .constant("one", OnnxType::Int64, {1}, {1})
        .constant("row", OnnxType::Int64, {2}, {1, -1})
        .node("Slice", {"x_pre", "zero", "one", "one"}, {"first"})
        .node("Reshape", {"first", "row"}, {"first_row"})
        .node("Reshape", {"har_source", "row"}, {"har_row"})
        .node("Concat", {"first_row", "har_row", "ref"}, {"audio"}, {OnnxAttribute("axis", 1)})
        .output("audio", OnnxType::Float32, {1, "S"});
    return model;
}

// Maps each stage to its default bundle folder name. These are the same eight names the downloader
// test expects to be fetched.
const std::map<Stage, std::string>& defaultFiles() {
    static const std::map<Stage, std::string> files = {
        {Stage::textEncoder, "text_encoder_fp16.mlmodelc"},
        {Stage::bert, "bert_fp16.mlmodelc"},
        {Stage::refEncoder, "ref_encoder_fp16.mlmodelc"},
        {Stage::sampler, "fused_diffusion_sampler_fp16.mlmodelc"},
        {Stage::durationPredictor, "duration_predictor_fp16.mlmodelc"},
        {Stage::f0nHarSource, "fused_f0n_har_source.mlmodelc"},
        {Stage::decoderPre, "decoder_pre_fp16.mlmodelc"},
        {Stage::decoderUpsample, "decoder_upsample_fp16.mlmodelc"},
    };
    return files;
}

// Omitted names are skipped entirely. A replacement keyed by the full bundle name wins over the
// built graph, and the name is passed on without its ".mlmodelc" suffix.
void writeStageBundle(const fs::path& folder, const std::string& file, const OnnxBuilder& model,
                      const std::map<std::string, OnnxBuilder>& replacements, const std::set<std::string>& omit) {
    if (omit.contains(file)) return;
    const auto replaced = replacements.find(file);
    testsupport::writeCompiledBundle(folder, file.substr(0, file.size() - std::string(".mlmodelc").size()),
                                     replaced != replacements.end() ? replaced->second : model);
}

}  // namespace

// paddedT matters only for bert and sampler. The trailing return is reached only for a value
// outside the listed enumerators.
OnnxBuilder stageModel(Stage stage, int paddedT) {
    switch (stage) {
        case Stage::textEncoder: return textEncoder();
        case Stage::bert: return bert(paddedT);
        case Stage::refEncoder: return refEncoder();
        case Stage::sampler: return sampler(paddedT);
        case Stage::durationPredictor: return durationPredictor();
        case Stage::f0nHarSource: return f0nHarSource();
        case Stage::decoderPre: return decoderPre();
        case Stage::decoderUpsample: return decoderUpsample();
    }
    return OnnxBuilder();
}

// Writes the default bundles first. With withBuckets it then writes the bert and sampler pair for
// each of 64, 128 and 256, named like bert_fp16_t64.mlmodelc. replacements and omit apply to
// bucket bundles too.
void writeStages(const fs::path& folder, bool withBuckets, const std::map<std::string, OnnxBuilder>& replacements,
                 const std::set<std::string>& omit) {
    for (const auto& [stage, file] : defaultFiles()) writeStageBundle(folder, file, stageModel(stage), replacements, omit);
    if (!withBuckets) return;
    for (int bucket : {64, 128, 256}) {
        const std::string suffix = "_t" + std::to_string(bucket) + ".mlmodelc";
        writeStageBundle(folder, "bert_fp16" + suffix, bert(bucket), replacements, omit);
        writeStageBundle(folder, "fused_diffusion_sampler_fp16" + suffix, sampler(bucket), replacements, omit);
    }
}

// Builds a lower table and a caseSensitive table mapping words to phoneme lists. dump() gives a
// compact string with nlohmann's sorted object keys, and the downloader test compares the
// downloaded file to this exact text.
std::string lexiconJson() {
    return nlohmann::json{
        {"lower",
         {{"hello", {"h", "ə", "l", "O"}},
          {"world", {"w", "ɜ", "ɹ", "l", "d"}},
          {"polish", {"p", "ɑ", "l", "ɪ", "ʃ"}},
          {"don't", {"d", "O", "n", "t"}},
          {"wellknown", {"w", "ɛ", "l", "n", "O", "n"}},
          {"ai", {"a", "i"}},
          {"us", {"ʌ", "s"}},
          {"boy", {"b", "Y"}},
          {"out", {"W", "t"}},
          {"two", {"t", "u"}},
          {"digits", {"d", "ɪ", "ʤ", "ɪ", "t", "s", "7"}}}},
        {"caseSensitive",
         {{"Polish", {"p", "O", "l", "ɪ", "ʃ"}},
          {"A", {"A"}},
          {"B", {"b", "i"}},
          {"C", {"s", "i"}},
          {"D", {"d", "i"}},
          {"I", {"I"}},
          {"S", {"ɛ", "s"}},
          {"U", {"j", "u"}}}},
    }
        .dump();
}

// Recomputes the chained stage graphs in double precision. The padded length is 57 for up to 57
// tokens and otherwise the smallest of 64, 128 and 256 that fits; 60 tokens give 64.
Expected expectedAudio(const std::vector<std::int32_t>& tokens, const std::vector<float>& mel, float alpha, float beta,
                       std::uint64_t seed) {
    const int n = static_cast<int>(tokens.size());
    int padded = 57;
    if (n > 57) padded = n <= 64 ? 64 : (n <= 128 ? 128 : 256);
    Expected result;
    // Durations mirror durationPredictor's fmod(t, 3) + 1 for non-negative tokens. For tokens {4,
    // 5} the durations are 2 and 3, frames is 5, and owner is {0, 0, 1, 1, 1}.
    for (int token : tokens) result.durations.push_back(token % 3 + 1);
    result.frames = std::accumulate(result.durations.begin(), result.durations.end(), 0);
    std::vector<int> owner;  // the token of each frame
    for (int j = 0; j < n; ++j) owner.insert(owner.end(), static_cast<std::size_t>(result.durations[j]), j);

    double melMean = 0;
    for (float value : mel) melMean += value;
    melMean /= static_cast<double>(mel.size());
    // Mirrors the sampler's mean over bert_dur, counting each real token as token + 1 over
    // 2*padded values. Padded positions add nothing to the sum.
    double embeddingMean = 0;
    for (int token : tokens) embeddingMean += token + 1;
    embeddingMean /= 2.0 * padded;
    // Noise is drawn as 256 values and then 1024, lining up with noise_init and the four 256-wide
    // aux rows. Only aux[768..1023], the fourth row, reaches s_pred.
    dorive::StyleTTS2NoiseSource noise(seed);
    const auto init = noise.nextGaussianArray(256);
    const auto aux = noise.nextGaussianArray(1024);
    std::vector<double> ref128(128), s128(128);
    // predicted follows the sampler and reference follows refEncoder. The first 128 blended values
    // form ref128 with alpha, and the last 128 form s128 with beta.
    for (int i = 0; i < 256; ++i) {
        const double predicted = init[i] + aux[768 + i] + embeddingMean;
        const double reference = melMean + i / 1000.0;
        if (i < 128) {
            ref128[i] = alpha * predicted + (1 - alpha) * reference;
        } else {
            s128[i - 128] = beta * predicted + (1 - beta) * reference;
        }
    }
    // Matches the s mean that f0nHarSource adds to F0.
    const double sMean = std::accumulate(s128.begin(), s128.end(), 0.0) / 128.0;
    std::vector<double> first, second;
    // Each frame uses the token of the previous frame, and frame 0 reuses its own. first is
    // 6*token from decoderPre's channel sum, plus token and sMean from F0. second is 2*token,
    // which arrives as N.
    for (int f = 0; f < result.frames; ++f) {
        const double token = tokens[owner[f > 0 ? f - 1 : 0]];  // shifted by one frame
        first.push_back(token * (1 + 2 + 3) + token + sMean);
        second.push_back(2 * token);
    }
    // Lays out samples as decoderUpsample does: first and second as x_pre's row, then har
    // (s128[0..3]), then ref128. The expected output is 50 samples shorter than this concatenation
    // and is stored as float.
    std::vector<double> audio = first;
    audio.insert(audio.end(), second.begin(), second.end());
    audio.insert(audio.end(), s128.begin(), s128.begin() + 4);
    audio.insert(audio.end(), ref128.begin(), ref128.end());
    audio.resize(audio.size() - 50);
    result.audio.assign(audio.begin(), audio.end());
    return result;
}

// For each test, HOME points at folder/home and CI is cleared for the fixture's lifetime. Creating
// folder/home up front keeps the default root inside the test folder.
StyleTTS2HubTest::StyleTTS2HubTest() : home_("HOME", (folder / "home").string()), ci_("CI", std::nullopt) {
    fs::create_directories(folder / "home");
}

// Must run before any download call that should succeed. FailuresNameWhatFailed leaves it out so
// that every request fails.
void StyleTTS2HubTest::publish() {
    writeStages(hub / hubSubPath, true);
    ttsfixtures::writeG2PEchoModels(kokoroHub.path());
    ttsfixtures::writeFile(kokoroHub / "us_lexicon_cache.json", lexiconJson());
    server.serveHubRepository(hubRepository, hub.path());
    server.serveHubRepository(kokoroRepository, kokoroHub.path());
}

// Returns the paths after /<repository>/resolve/main/ for GET requests only, in request order with
// duplicates kept.
std::vector<std::string> StyleTTS2HubTest::fetchedFiles(const std::string& repository) const {
    const std::string prefix = "/" + repository + "/resolve/main/";
    std::vector<std::string> files;
    for (const auto& request : server.requests()) {
        if (request.method == "GET" && request.path.starts_with(prefix)) files.push_back(request.path.substr(prefix.size()));
    }
    return files;
}

// Keeps files under hubSubPath and reduces each to its first path part. For example,
// "<sub>/bert_fp16.mlmodelc/coremldata.bin" becomes "bert_fp16.mlmodelc". The set removes
// duplicates and sorts the names.
std::vector<std::string> StyleTTS2HubTest::fetchedBundles() const {
    std::set<std::string> bundles;
    for (const auto& file : fetchedFiles()) {
        if (!file.starts_with(hubSubPath + "/")) continue;
        const auto rest = file.substr(hubSubPath.size() + 1);
        bundles.insert(rest.substr(0, rest.find('/')));
    }
    return {bundles.begin(), bundles.end()};
}

}  // namespace styletts2test
