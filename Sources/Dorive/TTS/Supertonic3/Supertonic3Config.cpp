/*
 * Reads and writes the model configuration as JSON. decode parses the text and requires a
 * top-level object holding "ae" and "ttl" objects. It takes each of the four figures through
 * positiveInteger, which uses configMember for the lookup, and turns every failure, a parse error
 * included, into platform::InvalidValueError. encode writes the same four keys back, so decoding
 * encoded text gives an equal config when all four figures are positive. defaults is built from
 * the engine constants.
 */
#include "Dorive/TTS/Supertonic3/Supertonic3Config.hpp"

#include "Dorive/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <stdexcept>

namespace dorive {

namespace Constants = Supertonic3Constants;

const Supertonic3Config Supertonic3Config::defaults = {{Constants::sampleRate, Constants::baseChunkSize},
                                                       {Constants::chunkCompressFactor, Constants::latentDim}};

namespace {

// Looks key up in object and names it by dotted path in errors: a missing "latent_dim" under "ttl"
// reads "ttl.latent_dim", a missing top-level "ae" reads just "ae".
const nlohmann::json& configMember(const nlohmann::json& object, const char* key, const std::string& path) {
    if (!object.is_object()) throw platform::InvalidValueError("\"" + path + "\" is not an object");
    const auto found = object.find(key);
    if (found == object.end())
        throw platform::InvalidValueError("missing key \"" + path + (path.empty() ? "" : ".") + key + "\"");
    return *found;
}

std::int64_t positiveInteger(const nlohmann::json& object, const char* key, const std::string& path) {
    const auto& value = configMember(object, key, path);
    // A number with a fraction or a text is not an integer, even when it holds a whole value.
    if (!value.is_number_integer()) {
        throw platform::InvalidValueError("\"" + path + "." + key + "\" is not an integer: " + value.dump());
    }
    // nlohmann keeps integers above INT64_MAX as unsigned, and get<std::int64_t> would wrap them,
    // so 9223372036854775808 is refused here rather than turning negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw platform::InvalidValueError("\"" + path + "." + key + "\" is out of range: " + value.dump());
    }
    // Every figure is a size or a rate the engine divides and multiplies by.
    const auto result = value.get<std::int64_t>();
    // Zero and negative values, such as "latent_dim": 0, are refused.
    if (result < 1) throw platform::InvalidValueError("\"" + path + "." + key + "\" must be positive: " + value.dump());
    return result;
}

}  // namespace

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& failure) {
        throw platform::InvalidValueError(failure.what());
    }
    // Checked first so that a top-level array or number gets this message rather than
    // configMember's quoted-path one.
    if (!root.is_object()) throw platform::InvalidValueError("the configuration is not a JSON object");
    const auto& ae = configMember(root, "ae", "");
    const auto& ttl = configMember(root, "ttl", "");
    // A braced list is evaluated left to right, so the first bad figure in the order sample_rate,
    // base_chunk_size, chunk_compress_factor, latent_dim is the one reported.
    return {{positiveInteger(ae, "sample_rate", "ae"), positiveInteger(ae, "base_chunk_size", "ae")},
            {positiveInteger(ttl, "chunk_compress_factor", "ttl"), positiveInteger(ttl, "latent_dim", "ttl")}};
}

// The default nlohmann object sorts its keys, so the compact output lists "ae" before "ttl" and
// "base_chunk_size" before "sample_rate", whatever order the source text used.
std::string Supertonic3Config::encode() const {
    return nlohmann::json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                          {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
        .dump();
}

}  // namespace dorive
