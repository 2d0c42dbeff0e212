/*
 * Builds a miniature NeuTTS repository for tests: three small ONNX graphs, a byte-level BPE
 * tokenizer.json, and one reference sample per speaker. The prefill and decode graphs score only
 * the speech token one code after their last input, with wraparound. They score the stop token
 * higher once the position reaches stopFrom, so the top logit steps through successive codes and
 * then stops at a known length. The codec repeats each code hop times, so the audio shows which
 * codes arrived. ModelOptions and TokenizerOptions switch in the layouts the tests need.
 */
#include "NeuTtsFixtures.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsPrompt.hpp"

#include <fstream>

namespace neuttstest {

using dorive::NeuTtsConstants::layerCount;
using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

namespace {

// The byte-level character of a byte, written out here so the tests do not borrow the tokenizer's table.
std::string byteCharacter(unsigned byte) {
    // Bytes 33–126, 161–172 and 174–255 map to themselves. The other 68 bytes take code points
    // from 256 upward in byte order, counted by the loop. Byte 0 becomes 256 and the space byte 32
    // becomes 288, since the 32 bytes below it are all remapped.
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
    unsigned codePoint = byte;
    if (!printable) {
        unsigned shifted = 0;
        for (unsigned b = 0; b < byte; ++b) {
            if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174)) ++shifted;
        }
        codePoint = 256 + shifted;
    }
    std::string out;
    // The largest code point is 256 + 67 = 323, so one or two UTF-8 bytes always suffice.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// "scores" [V]: `weight` at the speech token one code after `token` (int32 [1]).
void nextSpeechScores(OnnxBuilder& model, const std::string& token, const std::string& out) {
    // The token is turned into its code, stepped by one modulo speechCodes and turned back, so the
    // last code wraps to speech0. The Equal against vocabulary needs vocabularyRange added
    // earlier. Names carry the out prefix so the helper can appear more than once in a graph, and
    // the score at the target is 5.
    model.constant(out + "_s0", OnnxType::Int32, {1}, {speech0})
        .constant(out + "_one", OnnxType::Int32, {1}, {1})
        .constant(out + "_codes", OnnxType::Int32, {1}, {speechCodes})
        .constant(out + "_five", OnnxType::Float32, {1}, {5})
        .node("Sub", {token, out + "_s0"}, {out + "_code"})
        .node("Add", {out + "_code", out + "_one"}, {out + "_next"})
        .node("Mod", {out + "_next", out + "_codes"}, {out + "_wrapped"})
        .node("Add", {out + "_wrapped", out + "_s0"}, {out + "_target"})
        .node("Equal", {"vocabulary", out + "_target"}, {out + "_hit"})
        .node("Cast", {out + "_hit"}, {out + "_hitf"}, {OnnxAttribute("to", 1)})
        .node("Mul", {out + "_hitf", out + "_five"}, {out});
}

// "stop_scores" [V]: 10 at the stop token when `position` (int32 [1]) >= stopFrom, else 0.
void stopScores(OnnxBuilder& model, const std::string& position, int stopFrom) {
    // late is 1 − (position < stopFrom), and the stop id scores 10 × late, which beats the speech
    // score of 5 from stopFrom on. These names are fixed, so the helper fits only once per graph.
    model.constant("stop_id", OnnxType::Int32, {1}, {stopId})
        .constant("stop_from", OnnxType::Int32, {1}, {static_cast<double>(stopFrom)})
        .constant("ten", OnnxType::Float32, {1}, {10})
        .node("Less", {position, "stop_from"}, {"too_early"})
        .node("Cast", {"too_early"}, {"early"}, {OnnxAttribute("to", 1)})
        .constant("onef", OnnxType::Float32, {1}, {1})
        .node("Sub", {"onef", "early"}, {"late"})
        .node("Equal", {"vocabulary", "stop_id"}, {"stop_hit"})
        .node("Cast", {"stop_hit"}, {"stop_hitf"}, {OnnxAttribute("to", 1)})
        .node("Mul", {"stop_hitf", "ten"}, {"stop_ten"})
        .node("Mul", {"stop_ten", "late"}, {"stop_scores"});
}

void vocabularyRange(OnnxBuilder& model) {
    // vocabulary holds 0 … vocabularySize − 1 as int32, one entry per logit, for the Equal
    // comparisons.
    model.constant("range_start", OnnxType::Int32, {}, {0})
        .constant("range_limit", OnnxType::Int32, {}, {vocabularySize})
        .constant("range_step", OnnxType::Int32, {}, {1})
        .node("Range", {"range_start", "range_limit", "range_step"}, {"vocabulary"});
}

OnnxBuilder prefill(const ModelOptions& options) {
    // A positive prefillLayerSize replaces layerSize for prefill only, so prefill's caches can
    // differ in size from the decode state schema.
    const std::int64_t layer = options.prefillLayerSize > 0 ? options.prefillLayerSize : options.layerSize;
    const double total = static_cast<double>(layer) * layerCount;
    OnnxBuilder model;
    // input_ids is a fixed 768-slot window, and input_len selects the last real token at index
    // input_len − 1.
    model.input("input_ids", OnnxType::Int32, {1, 768}).input("input_len", OnnxType::Int32, {1});
    vocabularyRange(model);
    model.constant("flat", OnnxType::Int64, {1}, {-1})
        .constant("one", OnnxType::Int32, {1}, {1})
        .node("Reshape", {"input_ids", "flat"}, {"ids"})
        .node("Sub", {"input_len", "one"}, {"last_index"})
        .node("Gather", {"ids", "last_index"}, {"last_token"}, {OnnxAttribute("axis", 0)});
    nextSpeechScores(model, "last_token", "speech_scores");
    stopScores(model, "input_len", options.stopFrom);
    model.constant("row", OnnxType::Int64, {2}, {1, vocabularySize})
        .node("Add", {"speech_scores", "stop_scores"}, {"scores"})
        .node("Reshape", {"scores", "row"}, {"logits_last"})
        .output("logits_last", OnnxType::Float32, {1, vocabularySize});
    // The key and value caches are flat ramps over layer × layerCount values, k = i × 0.125 and v
    // = −i × 0.125, so each value read back identifies its index.
    model.constant("kv_start", OnnxType::Float32, {}, {0})
        .constant("kv_limit", OnnxType::Float32, {}, {total})
        .constant("kv_step", OnnxType::Float32, {}, {1})
        .constant("eighth", OnnxType::Float32, {1}, {0.125})
        .constant("minus_eighth", OnnxType::Float32, {1}, {-0.125})
        .constant("kv_shape", OnnxType::Int64, {2}, {1, total})
        .node("Range", {"kv_start", "kv_limit", "kv_step"}, {"kv_index"})
        .node("Mul", {"kv_index", "eighth"}, {"kv_k_flat"})
        .node("Reshape", {"kv_k_flat", "kv_shape"}, {"kv_k"})
        .output("kv_k", OnnxType::Float32, {1, static_cast<std::int64_t>(total)});
    // withoutKvV leaves the value output out entirely.
    if (!options.withoutKvV) {
        model.node("Mul", {"kv_index", "minus_eighth"}, {"kv_v_flat"})
            .node("Reshape", {"kv_v_flat", "kv_shape"}, {"kv_v"})
            .output("kv_v", OnnxType::Float32, {1, static_cast<std::int64_t>(total)});
    }
    return model;
}

OnnxBuilder decode(const ModelOptions& options) {
    OnnxBuilder model;
    // Decode takes one token and the current length. The length, not the token, decides when stop
    // wins.
    model.input("input_ids", OnnxType::Int32, {1, 1}).input("cur_len", OnnxType::Int32, {1});
    vocabularyRange(model);
    model.constant("flat", OnnxType::Int64, {1}, {1}).node("Reshape", {"input_ids", "flat"}, {"token"});
    nextSpeechScores(model, "token", "speech_scores");
    stopScores(model, "cur_len", options.stopFrom);
    model.constant("row", OnnxType::Int64, {3}, {1, 1, vocabularySize})
        .node("Add", {"speech_scores", "stop_scores"}, {"scores"});
    // In ONNX, Cast to 10 is float16 and to 1 is float32. halfLogits makes the graph hand back
    // half-precision logits of the same [1, 1, V] shape.
    if (options.halfLogits) {
        model.node("Reshape", {"scores", "row"}, {"wide"})
            .node("Cast", {"wide"}, {"logits"}, {OnnxAttribute("to", 10)})
            .output("logits", OnnxType::Float16, {1, 1, vocabularySize});
    } else {
        model.node("Reshape", {"scores", "row"}, {"logits"}).output("logits", OnnxType::Float32, {1, 1, vocabularySize});
    }
    return model;
}

OnnxBuilder codec() {
    OnnxBuilder model;
    // Codes [1, n] are cast to float, made a column, broadcast hop times along a new axis and
    // flattened. Codes 1, 2, 3 therefore become hop copies of 1.0, then of 2.0, then of 3.0.
    model.input("codes", OnnxType::Int32, {1, "n"})
        .constant("column", OnnxType::Int64, {3}, {1, -1, 1})
        .constant("spread", OnnxType::Int64, {3}, {1, 1, hop})
        .constant("row", OnnxType::Int64, {2}, {1, -1})
        .node("Cast", {"codes"}, {"values"}, {OnnxAttribute("to", 1)})
        .node("Reshape", {"values", "column"}, {"columns"})
        .node("Expand", {"columns", "spread"}, {"spread_values"})
        .node("Reshape", {"spread_values", "row"}, {"audio"})
        .output("audio", OnnxType::Float32, {1, "samples"});
    return model;
}

}  // namespace

nlohmann::json tokenizerJson(const TokenizerOptions& options) {
    nlohmann::json vocab = nlohmann::json::object();
    // The 256 byte characters take ids 0–255, and each merge then adds its joined string from 256
    // on in list order. For example, he + ll becomes 258, and it exists only because he and ll
    // were added first.
    for (unsigned byte = 0; byte < 256; ++byte) vocab[byteCharacter(byte)] = byte;
    const std::vector<std::pair<std::string, std::string>> merges = {
        {"h", "e"}, {"l", "l"}, {"he", "ll"}, {space, "w"}, {"o", "r"}, {space + "w", "or"}, {"'", "s"}, {"'", "S"}};
    int merged = 256;
    nlohmann::json mergeList = nlohmann::json::array();
    for (const auto& [left, right] : merges) {
        vocab[left + right] = merged++;
        // mergesAsPairs writes merges as two-element arrays; otherwise they are space-joined
        // strings.
        if (options.mergesAsPairs) {
            mergeList.push_back({left, right});
        } else {
            mergeList.push_back(left + " " + right);
        }
    }
    std::vector<std::pair<std::string, int>> specials = {{"<|TEXT_PROMPT_START|>", startId},
                                                         {"<|TEXT_PROMPT_END|>", endId},
                                                         {"<|SPEECH_GENERATION_START|>", speechStartId},
                                                         {"<|SPEECH_GENERATION_END|>", stopId},
                                                         {"<|speech_0|>", options.speech0Id}};
    // Emotion tags take ids from 304 in the order of the emotions list and are written upper-cased
    // as <|NAME|>; neutral gets none.
    int tag = 304;
    for (const auto emotion : dorive::NeuTtsConstants::emotions) {
        if (emotion == "neutral") continue;
        std::string upper(emotion);
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        specials.emplace_back("<|" + upper + "|>", tag++);
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [content, id] : specials) {
        // Omitted specials appear in neither place. specialsInVocab moves the remaining ones from
        // added_tokens into the plain vocabulary.
        if (options.omit.contains(content)) continue;
        if (options.specialsInVocab) {
            vocab[content] = id;
        } else {
            added.push_back({{"id", id}, {"content", content}, {"special", true}});
        }
    }
    nlohmann::json root = {{"version", "1.0"},
                           {"added_tokens", added},
                           {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
    // A pre-tokenizer is written only when the options set one.
    if (!options.preTokenizer.is_null()) root["pre_tokenizer"] = options.preTokenizer;
    return root;
}

std::vector<int> referenceCodes() {
    return {1, 2, 3};
}

void writeModels(const fs::path& folder, const ModelOptions& options) {
    fs::create_directories(folder);
    // Each bundle is named after the stem of the file name the engine looks up.
    testsupport::writeCompiledBundle(folder, fs::path(dorive::ModelNames::NeuTts::prefillFile).stem().string(),
                                     prefill(options));
    // Decode declares a float16 kv_k_ and kv_v_ state per layer, each [1, layerSize], whereas
    // prefill emits each cache as one flat run of layer × layerCount values.
    testsupport::OnnxBundleMetadata states;
    for (int layer = 0; layer < layerCount; ++layer) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            states.stateSchema.push_back({kind + std::to_string(layer), "Float16", {1, options.layerSize}, "", ""});
        }
    }
    testsupport::writeCompiledBundle(folder, fs::path(dorive::ModelNames::NeuTts::decodeFile).stem().string(),
                                     decode(options), states);
    testsupport::writeCompiledBundle(folder, fs::path(dorive::ModelNames::NeuTts::codecFile).stem().string(), codec());
}

void writeRepository(const fs::path& folder, const ModelOptions& options, const TokenizerOptions& tokenizer) {
    writeModels(folder, options);
    std::ofstream(folder / "tokenizer.json") << tokenizerJson(tokenizer).dump();
    fs::create_directories(folder / "samples");
    const dorive::NeuTtsPrompt::SpeakerReference reference{referenceCodes(), "Hi there."};
    // Every speaker's sample file holds the same encoded reference, codes 1, 2, 3 with its text.
    for (const auto voice : dorive::NeuTtsConstants::speakers) {
        std::ofstream(folder / "samples" / (std::string(voice) + ".json")) << reference.encoded();
    }
}

}  // namespace neuttstest
