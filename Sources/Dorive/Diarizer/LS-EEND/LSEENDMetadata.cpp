/*
 * Reads, checks and writes the LS-EEND metadata document. decode parses the JSON and converts
 * every key with lseendCamelCaseKey. It then reads sixteen fields, all but the float duration
 * through strictInteger, and finally runs validate, which refuses geometries outside fixed ranges
 * or with derived sizes beyond 2^31. encode writes the same sixteen fields back under camelCase
 * names in a fixed order.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>

namespace dorive {

namespace {

using Json = nlohmann::json;

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Values above the int64 maximum are refused before conversion. Floating-point JSON numbers such
// as 8.0 fail is_number_integer and are refused as well.
std::int64_t strictInteger(const Json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                       std::numeric_limits<std::int64_t>::max())) {
        throw Json::type_error::create(302, "integer out of the signed 64-bit range", &value);
    }
    if (!value.is_number_integer()) throw Json::type_error::create(302, "type must be an integer", &value);
    return value.get<std::int64_t>();
}

// A geometry the front end and the state shapes can be made of, with derived sizes that fit 64 bits.
void validate(const LSEENDMetadata& m) {
    const auto refuse = [](const std::string& why) {
        throw platform::InvalidValueError("LS-EEND metadata: " + why);
    };
    if (m.nHeads < 1) refuse("nHeads must be at least 1");
    // Each of these thirteen fields must lie in [1, 2^20]; nHeads is also checked alone first,
    // since headDim divides by it.
    for (auto [value, name] : {std::pair{m.chunkSize, "chunkSize"}, {m.nHeads, "nHeads"}, {m.maxSpeakers, "maxSpeakers"},
                               {m.sampleRate, "sampleRate"}, {m.hopLength, "hopLength"}, {m.winLength, "winLength"},
                               {m.nMels, "nMels"}, {m.subsampling, "subsampling"}, {m.nUnits, "nUnits"},
                               {m.encNLayers, "encNLayers"}, {m.decNLayers, "decNLayers"},
                               {m.convKernelSize, "convKernelSize"}, {m.maxNspks, "maxNspks"}}) {
        if (value < 1 || value > (std::int64_t{1} << 20)) refuse(std::string(name) + " is out of range");
    }
    if (m.contextSize < 0 || m.contextSize > (1 << 20) || m.convDelay < 0 || m.convDelay > (1 << 20)) {
        refuse("contextSize and convDelay must lie in [0, 2^20]");
    }
    // Written as !(x > 0) so that NaN is refused too, along with infinity.
    if (!(m.frameDurationSeconds > 0) || !std::isfinite(m.frameDurationSeconds)) refuse("frameDurationSeconds must be positive");
    // The two queues' contexts (left plus right) cannot be negative: the right ones may be.
    if (m.nFFT() < m.hopLength) refuse("the mel hop is longer than the transform");
    // For example, contextSize 7 and subsampling 10 give 5 and pass, while contextSize 4 gives -1
    // and is refused.
    if (2 * m.contextSize - m.subsampling + 1 < 0) refuse("the context is shorter than one output frame");
    // Every tensor and queue size stays far below the 64-bit limit; each factor is checked, so that no partial
    // product overflows before the check.
    const auto tooLarge = [](std::initializer_list<std::int64_t> factors) {
        // An overflow inside checkedElementCount counts as too large instead of escaping as an
        // arithmetic error.
        try {
            return platform::checkedElementCount(std::span(factors.begin(), factors.size())) > (std::int64_t{1} << 31);
        } catch (const platform::ArithmeticOverflowError&) {
            return true;
        }
    };
    // Integer division: nUnits 256 with nHeads 4 gives 64.
    const auto headDim = m.headDim();
    // melFrames with chunkSize 8, subsampling 10 and contextSize 7 is 7 × 10 + 14 + 1 = 85 frames.
    if (tooLarge({m.encNLayers, m.nHeads, headDim, headDim}) || tooLarge({m.decNLayers, m.maxNspks, m.nHeads, headDim, headDim}) ||
        tooLarge({m.melFrames(), m.nMels}) || tooLarge({m.hopLength, m.subsampling, m.chunkSize})) {
        refuse("a derived size is too large");
    }
}

}  // namespace

std::string lseendCamelCaseKey(const std::string& key) {
    // Keys without underscores keep their case, so "ChunkSize" stays as it is.
    if (key.find('_') == std::string::npos) return key;
    std::size_t first = 0;
    while (first < key.size() && key[first] == '_') ++first;
    // A key made only of underscores is returned unchanged.
    if (first == key.size()) return key;
    std::size_t last = key.size();
    while (last > first && key[last - 1] == '_') --last;
    std::string out = key.substr(0, first);
    bool leading = true;
    std::size_t at = first;
    // Trace of "__max_nspks_": prefix "__", parts "max" and "Nspks", suffix "_", giving
    // "__maxNspks_". Doubled inner underscores make empty parts, which are skipped, so "a__b"
    // becomes "aB".
    while (at < last) {
        // When no underscore follows, find returns npos and the part runs to the trailing
        // underscores.
        const std::size_t end = std::min(key.find('_', at), last);
        std::string part = lower(key.substr(at, end - at));
        if (!part.empty()) {
            if (!leading) part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
            out += part;
            leading = false;
        }
        at = end + 1;
    }
    return out + key.substr(last);
}

// For example, winLength 400 gives 512, and 512 stays 512.
std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

LSEENDMetadata LSEENDMetadata::decode(const std::string& document) {
    // Text that is not JSON throws nlohmann's parse_error here.
    const Json parsed = Json::parse(document);
    if (!parsed.is_object()) throw Json::type_error::create(302, "the metadata document must be an object", &parsed);
    std::map<std::string, const Json*> fields;
    // Two keys that convert to the same name collide; the one iterated later replaces the earlier.
    // The pointers stay valid while parsed lives.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) fields[lseendCamelCaseKey(it.key())] = &it.value();
    const auto field = [&](const char* name) -> const Json& {
        const auto found = fields.find(name);
        if (found == fields.end()) throw Json::out_of_range::create(403, std::string("key '") + name + "' not found", &parsed);
        return *found->second;
    };
    LSEENDMetadata m;
    m.chunkSize = strictInteger(field("chunkSize"));
    const Json& duration = field("frameDurationSeconds");
    // Any JSON number is accepted for the duration, integer or not, and is narrowed to float.
    if (!duration.is_number()) throw Json::type_error::create(302, "type must be number", &duration);
    m.frameDurationSeconds = duration.get<float>();
    m.maxSpeakers = strictInteger(field("maxSpeakers"));
    m.sampleRate = strictInteger(field("sampleRate"));
    m.maxNspks = strictInteger(field("maxNspks"));
    m.hopLength = strictInteger(field("hopLength"));
    m.winLength = strictInteger(field("winLength"));
    m.nMels = strictInteger(field("nMels"));
    m.contextSize = strictInteger(field("contextSize"));
    m.subsampling = strictInteger(field("subsampling"));
    m.convDelay = strictInteger(field("convDelay"));
    m.nUnits = strictInteger(field("nUnits"));
    m.nHeads = strictInteger(field("nHeads"));
    m.encNLayers = strictInteger(field("encNLayers"));
    m.decNLayers = strictInteger(field("decNLayers"));
    m.convKernelSize = strictInteger(field("convKernelSize"));
    // Validation runs only after every field is read, so a missing key is reported before any
    // range problem.
    validate(m);
    return m;
}

std::string LSEENDMetadata::encode() const {
    // ordered_json keeps insertion order, so the output follows the field order below, compactly
    // dumped.
    nlohmann::ordered_json out;
    out["chunkSize"] = chunkSize;
    out["frameDurationSeconds"] = frameDurationSeconds;
    out["maxSpeakers"] = maxSpeakers;
    out["sampleRate"] = sampleRate;
    out["maxNspks"] = maxNspks;
    out["hopLength"] = hopLength;
    out["winLength"] = winLength;
    out["nMels"] = nMels;
    out["contextSize"] = contextSize;
    out["subsampling"] = subsampling;
    out["convDelay"] = convDelay;
    out["nUnits"] = nUnits;
    out["nHeads"] = nHeads;
    out["encNLayers"] = encNLayers;
    out["decNLayers"] = decNLayers;
    out["convKernelSize"] = convKernelSize;
    return out.dump();
}

}  // namespace dorive
