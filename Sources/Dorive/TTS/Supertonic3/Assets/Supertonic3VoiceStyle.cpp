/*
 * Reads a voice-style JSON file into two components, checks that each has the shape the models
 * expect, and flattens the nested values for synthesis. decode walks the JSON through small
 * helpers that throw InvalidValueError naming the path of the bad member. load wraps read and
 * decode failures into voiceStyleLoadFailed and tests dims against the constants. encode writes
 * the nested data back in the same layout.
 */
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"

#include "Dorive/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace dorive {

namespace fs = std::filesystem;
namespace Constants = Supertonic3Constants;
using nlohmann::json;

namespace {

// The object check comes before the lookup, so a non-object never reaches find; path only feeds
// the messages.
const json& styleMember(const json& object, const std::string& key, const std::string& path) {
    if (!object.is_object()) throw platform::InvalidValueError(path + " is not an object");
    const auto found = object.find(key);
    if (found == object.end()) throw platform::InvalidValueError("missing key \"" + key + "\" in " + path);
    return *found;
}

const json& arrayAt(const json& value, const std::string& path) {
    if (!value.is_array()) throw platform::InvalidValueError(path + " is not an array");
    return value;
}

Supertonic3VoiceStyleData::Component component(const json& root, const std::string& key) {
    const auto& object = styleMember(root, key, "the voice style");
    Supertonic3VoiceStyleData::Component result;
    // Exactly three levels of arrays are required. A deeper or shallower nesting throws at the
    // first non-array or non-number, while empty and ragged arrays are accepted as they are.
    for (const auto& outer : arrayAt(styleMember(object, "data", key), key + ".data")) {
        auto& middleList = result.data.emplace_back();
        for (const auto& middle : arrayAt(outer, key + ".data[]")) {
            auto& innerList = middleList.emplace_back();
            for (const auto& value : arrayAt(middle, key + ".data[][]")) {
                if (!value.is_number())
                    throw platform::InvalidValueError(key + ".data holds a non-number: " + value.dump());
                // get<float> narrows the parsed number to single precision.
                innerList.push_back(value.get<float>());
            }
        }
    }
    for (const auto& value : arrayAt(styleMember(object, "dims", key), key + ".dims")) {
        // A negative number counts as an integer here, but an unsigned value above INT64_MAX is
        // refused so that get<std::int64_t> cannot wrap it; fractional values fail
        // is_number_integer.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
            throw platform::InvalidValueError(key + ".dims holds a non-integer: " + value.dump());
        }
        result.dims.push_back(value.get<std::int64_t>());
    }
    const auto& type = styleMember(object, "type", key);
    if (!type.is_string()) throw platform::InvalidValueError(key + ".type is not a string");
    result.type = type.get<std::string>();
    return result;
}

json encodeComponent(const Supertonic3VoiceStyleData::Component& component) {
    return json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

// Concatenates the inner rows in order with the outermost index slowest; a ragged row simply adds
// its own length.
std::vector<float> flattened(const Supertonic3VoiceStyleData::Component& component) {
    std::vector<float> values;
    for (const auto& middle : component.data) {
        for (const auto& inner : middle) values.insert(values.end(), inner.begin(), inner.end());
    }
    return values;
}

}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& failure) {
        throw platform::InvalidValueError(failure.what());
    }
    Supertonic3VoiceStyleData data;
    // style_ttl is decoded first, so a file broken in both components reports style_ttl.
    data.styleTtl = component(root, "style_ttl");
    data.styleDp = component(root, "style_dp");
    return data;
}

std::string Supertonic3VoiceStyleData::encode() const {
    return json{{"style_ttl", encodeComponent(styleTtl)}, {"style_dp", encodeComponent(styleDp)}}.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const fs::path& from) {
    std::string bytes;
    try {
        bytes = platform::files::readText(from);
    } catch (const std::exception& failure) {
        // Read failures carry the path; decode failures add the "decode: " prefix so the two kinds
        // can be told apart.
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), failure.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::decode(bytes);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), std::string("decode: ") + failure.what());
    }
    const std::vector<std::int64_t> ttlShape = {1, Constants::ttlStyleTokens, Constants::ttlStyleDim};
    const std::vector<std::int64_t> dpShape = {1, Constants::dpStyleTokens, Constants::dpStyleDim};
    // Only dims are compared; the number of values actually held is not matched against them here.
    if (data.styleTtl.dims != ttlShape) {
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    }
    if (data.styleDp.dims != dpShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
    // For "voice_styles/M1.json" the name is "M1".
    return {from.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp), data.styleDp.dims};
}

}  // namespace dorive
