/*
 * Writes three fixture bundles shaped like a Whisper pipeline, through which one integer tag
 * travels so tests can script the decoder's answer for each audio window. The mel model derives
 * the tag from the first audio sample and fills its whole half-precision output with it. The
 * encoder reads that back and fills its own output the same way. The decoder reads the tag from
 * the encoder output and looks up a script row by tag and cache_length. It also checks that the
 * caller kept the key and value caches the way its own updates ask, and answers with a marker
 * token when they differ.
 */
#include "support/ScriptedWhisperModels.hpp"

#include "support/OnnxBuilder.hpp"

namespace testsupport {

namespace {

using T = OnnxType;

// A scalar constant of shape [1].
void scalar(OnnxBuilder& graph, const std::string& name, T type, double value) { graph.constant(name, type, {1}, {value}); }

// Element [0, ..., 0] of a 4-D input as a float of shape [1].
void firstElement(OnnxBuilder& graph, const std::string& input, const std::string& output) {
    // Slicing [0,0,0,0] to [1,1,1,1] keeps one element. The cast to 1 (float) and the reshape give
    // the [1]-shaped float that later arithmetic broadcasts against.
    graph.constant(output + "_starts", T::Int64, {4}, {0, 0, 0, 0});
    graph.constant(output + "_ends", T::Int64, {4}, {1, 1, 1, 1});
    graph.constant(output + "_flat", T::Int64, {1}, {1});
    graph.node("Slice", {input, output + "_starts", output + "_ends"}, {output + "_slice"});
    graph.node("Cast", {output + "_slice"}, {output + "_float"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.node("Reshape", {output + "_float", output + "_flat"}, {output});
}

// A float tensor of `shape` filled with the [1]-shaped value, cast to half.
void expandToHalf(OnnxBuilder& graph, const std::string& value, const std::vector<std::int64_t>& shape, const std::string& output) {
    // Expand broadcasts the [1] value over `shape`. Cast target 10 is half precision, the type the
    // declared outputs use.
    graph.constant(output + "_shape", T::Int64, {static_cast<std::int64_t>(shape.size())},
                   std::vector<double>(shape.begin(), shape.end()));
    graph.node("Expand", {value, output + "_shape"}, {output + "_expanded"});
    graph.node("Cast", {output + "_expanded"}, {output}, {OnnxAttribute("to", static_cast<std::int64_t>(10))});
}

}  // namespace

std::filesystem::path ScriptedWhisperModels::writeMelSpectrogram(const std::filesystem::path& folder) const {
    OnnxBuilder graph;
    graph.input("audio", T::Float32, {shape_.windowSamples});
    graph.constant("first_starts", T::Int64, {1}, {0});
    graph.constant("first_ends", T::Int64, {1}, {1});
    scalar(graph, "scale", T::Float32, 1000);
    // Only the first audio sample matters: it is scaled by 1000 and rounded, so a sample of 0.003
    // becomes tag 3. Round takes halves to the even neighbour.
    graph.node("Slice", {"audio", "first_starts", "first_ends"}, {"first"});
    graph.node("Mul", {"first", "scale"}, {"scaled"});
    graph.node("Round", {"scaled"}, {"tag"});
    expandToHalf(graph, "tag", {1, shape_.melCount, 1, shape_.melFrames}, "melspectrogram_features");
    graph.output("melspectrogram_features", T::Float16, {1, shape_.melCount, 1, shape_.melFrames});
    return writeCompiledBundle(folder, "MelSpectrogram", graph);
}

std::filesystem::path ScriptedWhisperModels::writeAudioEncoder(const std::filesystem::path& folder) const {
    OnnxBuilder graph;
    graph.input("melspectrogram_features", T::Float16, {1, shape_.melCount, 1, shape_.melFrames});
    // Every element of the mel output holds the tag, so reading the first suffices before
    // spreading it over the encoder's output.
    firstElement(graph, "melspectrogram_features", "tag");
    expandToHalf(graph, "tag", {1, shape_.encoderWidth, 1, shape_.encoderFrames}, "encoder_output_embeds");
    graph.output("encoder_output_embeds", T::Float16, {1, shape_.encoderWidth, 1, shape_.encoderFrames});
    return writeCompiledBundle(folder, "AudioEncoder", graph);
}

std::filesystem::path ScriptedWhisperModels::writeTextDecoder(const std::filesystem::path& folder) const {
    const auto L = shape_.kvCacheLength;
    const auto E = shape_.kvCacheEmbedDim;
    const auto V = shape_.vocabularySize;
    const auto W = shape_.encoderFrames;
    OnnxBuilder graph;
    graph.input("input_ids", T::Int32, {1});
    graph.input("cache_length", T::Int32, {1});
    graph.input("key_cache", T::Float16, {1, E, 1, L});
    graph.input("value_cache", T::Float16, {1, E, 1, L});
    graph.input("kv_cache_update_mask", T::Int32, {1, L});
    graph.input("encoder_output_embeds", T::Float16, {1, shape_.encoderWidth, 1, W});
    graph.input("decoder_key_padding_mask", T::Float16, {1, L});

    // The script row of (tag, cache_length): [favoured, margin, second (-1: none), second margin, peak frame].
    std::vector<double> table;
    // Row tag * L + position holds the step for that pair, and pairs with no scripted step fall
    // back to the default token. With L = 4, tag 2 at position 1 is row 9.
    for (std::int64_t tag = 0; tag < shape_.tagCount; ++tag) {
        for (std::int64_t position = 0; position < L; ++position) {
            const auto found = steps_.find({tag, position});
            const ScriptedStep step = found == steps_.end() ? ScriptedStep{defaultToken_} : found->second;
            table.insert(table.end(), {static_cast<double>(step.favoured), step.margin,
                                       step.second ? static_cast<double>(*step.second) : -1.0, step.secondMargin,
                                       static_cast<double>(step.peakFrame)});
        }
    }
    const auto rows = shape_.tagCount * L;
    graph.constant("script", T::Float32, {rows, 5}, table);
    // The encoder output carries the tag in every element, so its first element names the window's
    // script.
    firstElement(graph, "encoder_output_embeds", "windowTag");
    graph.node("Cast", {"cache_length"}, {"position"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    // The prompt's language (cache position 1, once written) switches the window to another tag's script.
    std::string tag = "windowTag";
    if (!languageScripts_.empty()) {
        // Element [0,0,0,1] of key_cache is the first channel at position 1. In this mode key
        // updates store the input id minus 50000, so adding 50000 back recovers the prompt's
        // language id. Keeping the stored number small lets half precision hold it exactly, since
        // half represents integers exactly only up to 2048.
        graph.constant("language_starts", T::Int64, {4}, {0, 0, 0, 1});
        graph.constant("language_ends", T::Int64, {4}, {1, 1, 1, 2});
        graph.constant("language_flat", T::Int64, {1}, {1});
        graph.node("Slice", {"key_cache", "language_starts", "language_ends"}, {"languageSlice"});
        graph.node("Cast", {"languageSlice"}, {"languageFloat"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
        graph.node("Reshape", {"languageFloat", "language_flat"}, {"languageLow"});
        scalar(graph, "idOffset", T::Float32, 50000);
        graph.node("Add", {"languageLow", "idOffset"}, {"promptLanguage"});
        scalar(graph, "languageWritten", T::Float32, 2);
        // position >= 2 means position 1 has already been written. Before that, the value read is
        // not yet the prompt's language.
        graph.node("GreaterOrEqual", {"position", "languageWritten"}, {"afterLanguage"});
        for (std::size_t i = 0; i < languageScripts_.size(); ++i) {
            const auto& [from, language, instead] = languageScripts_[i];
            const std::string n = std::to_string(i);
            scalar(graph, "fromTag" + n, T::Float32, static_cast<double>(from));
            scalar(graph, "language" + n, T::Float32, static_cast<double>(language));
            scalar(graph, "insteadTag" + n, T::Float32, static_cast<double>(instead));
            // Each entry compares the original windowTag, and each Where falls back to the
            // previous result. So when several entries match, the last one listed wins.
            graph.node("Equal", {"windowTag", "fromTag" + n}, {"isFrom" + n});
            graph.node("Equal", {"promptLanguage", "language" + n}, {"isLanguage" + n});
            graph.node("And", {"isFrom" + n, "isLanguage" + n}, {"matches" + n});
            graph.node("And", {"matches" + n, "afterLanguage"}, {"switches" + n});
            graph.node("Where", {"switches" + n, "insteadTag" + n, tag}, {"tag" + n});
            tag = "tag" + n;
        }
    }
    // Identity gives the chosen tag one fixed name, whether or not language entries were added.
    graph.node("Identity", {tag}, {"tag"});
    scalar(graph, "L", T::Float32, static_cast<double>(L));
    scalar(graph, "zero", T::Float32, 0);
    scalar(graph, "one", T::Float32, 1);
    scalar(graph, "two", T::Float32, 2);
    scalar(graph, "lastRow", T::Float32, static_cast<double>(rows - 1));
    graph.node("Mul", {"tag", "L"}, {"tagBase"});
    graph.node("Add", {"tagBase", "position"}, {"key"});
    // The key is clamped to [0, rows - 1], so a tag or position outside the script picks the first
    // or last row instead of an out-of-range index. Gather takes it as int64 (cast to 7).
    graph.node("Max", {"key", "zero"}, {"keyLow"});
    graph.node("Min", {"keyLow", "lastRow"}, {"keyClamped"});
    graph.node("Cast", {"keyClamped"}, {"keyIndex"}, {OnnxAttribute("to", static_cast<std::int64_t>(7))});
    graph.node("Gather", {"script", "keyIndex"}, {"row"}, {OnnxAttribute("axis", 0)});  // [1, 5]
    // Each column is gathered with a [1] index on axis 1, leaving [1, 1] values that broadcast
    // against the [V] and [W] ranges below.
    for (int column = 0; column < 5; ++column) {
        const std::string name = std::vector<std::string>{"favoured", "margin", "second", "secondMargin", "peak"}[static_cast<std::size_t>(column)];
        graph.constant(name + "_column", T::Int64, {1}, {static_cast<double>(column)});
        graph.node("Gather", {"row", name + "_column"}, {name}, {OnnxAttribute("axis", 1)});  // [1, 1]
    }

    // The cache check.
    graph.node("Cast", {"kv_cache_update_mask"}, {"updateMask"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.node("Cast", {"decoder_key_padding_mask"}, {"padding"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.constant("rangeStartScalar", T::Float32, {}, {0});
    graph.constant("rangeStepScalar", T::Float32, {}, {1});
    graph.constant("LScalar", T::Float32, {}, {static_cast<double>(L)});
    graph.node("Range", {"rangeStartScalar", "LScalar", "rangeStepScalar"}, {"positions"});  // [L]
    graph.node("Equal", {"positions", "position"}, {"isCurrent"});
    graph.node("Cast", {"isCurrent"}, {"current"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.node("Mul", {"updateMask", "current"}, {"maskAtCurrent"});
    graph.node("ReduceSum", {"maskAtCurrent"}, {"maskAtCurrentSum"}, {OnnxAttribute("keepdims", static_cast<std::int64_t>(0))});
    graph.node("ReduceSum", {"updateMask"}, {"maskSum"}, {OnnxAttribute("keepdims", static_cast<std::int64_t>(0))});
    graph.node("Equal", {"padding", "zero"}, {"isVisible"});
    graph.node("Cast", {"isVisible"}, {"visible"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.node("ReduceSum", {"visible"}, {"visibleCount"}, {OnnxAttribute("keepdims", static_cast<std::int64_t>(0))});
    graph.constant("value_starts", T::Int64, {4}, {0, 0, 0, 0});
    graph.constant("value_ends", T::Int64, {4}, {1, 1, 1, static_cast<double>(L)});
    graph.constant("value_row", T::Int64, {2}, {1, static_cast<double>(L)});
    graph.node("Slice", {"value_cache", "value_starts", "value_ends"}, {"valueSlice"});
    graph.node("Cast", {"valueSlice"}, {"valueFloat"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
    graph.node("Reshape", {"valueFloat", "value_row"}, {"values"});
    // notCurrent drops the slot being written this step, so only earlier values enter the sum.
    graph.node("Sub", {"one", "updateMask"}, {"notCurrent"});
    graph.node("Mul", {"values", "visible"}, {"visibleValues"});
    graph.node("Mul", {"visibleValues", "notCurrent"}, {"earlierValues"});
    graph.node("ReduceSum", {"earlierValues"}, {"earlierSum"}, {OnnxAttribute("keepdims", static_cast<std::int64_t>(0))});
    graph.node("Add", {"position", "one"}, {"positionPlusOne"});
    graph.node("Mul", {"position", "positionPlusOne"}, {"triangle2"});
    graph.node("Div", {"triangle2", "two"}, {"triangle"});
    graph.node("Equal", {"maskSum", "one"}, {"okMaskSum"});
    graph.node("Equal", {"maskAtCurrentSum", "one"}, {"okMaskAt"});
    graph.node("Equal", {"visibleCount", "positionPlusOne"}, {"okVisible"});
    graph.node("Equal", {"earlierSum", "triangle"}, {"okValues"});
    graph.node("And", {"okMaskSum", "okMaskAt"}, {"okMasks"});
    graph.node("And", {"okVisible", "okValues"}, {"okCache"});
    graph.node("And", {"okMasks", "okCache"}, {"ok"});  // [1]
    // A failed check replaces the scripted answer with the marker token at margin 30 and no
    // second, so a cache fault shows up as the marker token.
    scalar(graph, "marker", T::Float32, static_cast<double>(markerToken_));
    scalar(graph, "markerMargin", T::Float32, 30);
    scalar(graph, "noSecond", T::Float32, -1);
    graph.node("Where", {"ok", "favoured", "marker"}, {"chosen"});
    graph.node("Where", {"ok", "margin", "markerMargin"}, {"chosenMargin"});
    graph.node("Where", {"ok", "second", "noSecond"}, {"chosenSecond"});

    // Logits: the favoured id at its margin, the second at its own, every other id at 0.
    graph.constant("VScalar", T::Float32, {}, {static_cast<double>(V)});
    // Comparing the [V] id range with the [1, 1] choice broadcasts to a [1, V] one-hot, and -1 for
    // no second matches no id. When second equals favoured, the second's margin wins because it is
    // applied last.
    graph.node("Range", {"rangeStartScalar", "VScalar", "rangeStepScalar"}, {"ids"});  // [V]
    graph.node("Equal", {"ids", "chosen"}, {"isFavoured"});                               // [1, V]
    graph.node("Where", {"isFavoured", "chosenMargin", "zero"}, {"firstLogits"});
    graph.node("Equal", {"ids", "chosenSecond"}, {"isSecond"});
    graph.node("Where", {"isSecond", "secondMargin", "firstLogits"}, {"logitsFloat"});
    graph.constant("logits_shape", T::Int64, {3}, {1, 1, static_cast<double>(V)});
    graph.node("Reshape", {"logitsFloat", "logits_shape"}, {"logitsShaped"});
    graph.node("Cast", {"logitsShaped"}, {"logits"}, {OnnxAttribute("to", static_cast<std::int64_t>(10))});
    graph.output("logits", T::Float16, {1, 1, V});

    // Value updates always write position + 1, the number later steps' sum check expects. Key
    // updates carry the input id minus 50000 only when language entries need to read it back from
    // position 1.
    if (languageScripts_.empty()) {
        expandToHalf(graph, "positionPlusOne", {1, E, 1, 1}, "key_cache_updates");
    } else {
        graph.node("Cast", {"input_ids"}, {"inputFloat"}, {OnnxAttribute("to", static_cast<std::int64_t>(1))});
        graph.node("Sub", {"inputFloat", "idOffset"}, {"inputLow"});
        expandToHalf(graph, "inputLow", {1, E, 1, 1}, "key_cache_updates");
    }
    expandToHalf(graph, "positionPlusOne", {1, E, 1, 1}, "value_cache_updates");
    graph.output("key_cache_updates", T::Float16, {1, E, 1, 1});
    graph.output("value_cache_updates", T::Float16, {1, E, 1, 1});

    // Alignment weights are 1 at the scripted peak frame and 0 at every other of the W encoder
    // frames.
    if (shape_.alignmentHeads) {
        graph.constant("WScalar", T::Float32, {}, {static_cast<double>(W)});
        graph.node("Range", {"rangeStartScalar", "WScalar", "rangeStepScalar"}, {"frames"});  // [W]
        graph.node("Equal", {"frames", "peak"}, {"isPeak"});                                 // [1, W]
        graph.node("Where", {"isPeak", "one", "zero"}, {"alignmentFloat"});
        graph.node("Cast", {"alignmentFloat"}, {"alignment_heads_weights"}, {OnnxAttribute("to", static_cast<std::int64_t>(10))});
        graph.output("alignment_heads_weights", T::Float16, {1, W});
    }
    return writeCompiledBundle(folder, "TextDecoder", graph);
}

// Each model becomes its own compiled bundle in the same folder: MelSpectrogram, AudioEncoder and
// TextDecoder.
void ScriptedWhisperModels::write(const std::filesystem::path& folder) const {
    writeMelSpectrogram(folder);
    writeAudioEncoder(folder);
    writeTextDecoder(folder);
}

}  // namespace testsupport
