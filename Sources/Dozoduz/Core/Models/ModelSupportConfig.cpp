/*
 * Builds the per-device table of which models a device may use, and reads and writes it as JSON. A
 * document read from JSON is merged with the built-in table when the built-in name contains the
 * document's name. The constructor then collects the supported models of all rows and, in each
 * row, disables the collected models that row does not support. A lookup takes the row whose
 * identifier is the longest prefix of the device identifier, or a default row that supports every
 * known model. The built-in table is built once, on first use, without merging.
 */
#include "Dozoduz/Core/Models/ModelSupportConfig.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/Logging.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace dozoduz {

namespace {

// Default model of the row returned when no identifier matches a device.
constexpr const char* baseModel = "openai_whisper-base";

// Exact string equality between any pair of identifiers; unlike modelSupport, no prefix matching.
bool sharesIdentifier(const DeviceSupport& a, const DeviceSupport& b) {
    return std::any_of(a.identifiers.begin(), a.identifiers.end(), [&](const std::string& identifier) {
        return std::find(b.identifiers.begin(), b.identifiers.end(), identifier) != b.identifiers.end();
    });
}

// ["a", "b"]: a list of texts as the log prints it.
std::string listDescription(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + texts[i] + "\"";
    }
    return out + "]";
}

// Prefers key: it is read when present, and also when neither spelling is present, so the
// missing-key error names key. Example: {"repoName": "x"} reads "x"; when both "name" and
// "repoName" are present, "name" wins.
const Json& eitherKey(const Json& json, const char* key, const char* otherSpelling) {
    if (coding::optional(json, key) || !coding::optional(json, otherSpelling)) return coding::required(json, key);
    return coding::required(json, otherSpelling);
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)) {
    // The document's name is the needle: "dozoduz-coreml" is found inside
    // "dozoduz-coreml-fallback" and merges, while a name not inside the built-in one does not.
    if (includeFallback) {
        const ModelSupportConfig& fallback = Constants::fallbackModelSupportConfig();
        if (fallback.repoName().find(repoName_) != std::string::npos)
            deviceSupports = mergeDeviceSupport(deviceSupports, fallback.deviceSupports());
    }
    deviceSupports_ = std::move(deviceSupports);

    // Runs after the merge, so models that only the built-in rows support are known as well.
    std::vector<std::string> all;
    for (const DeviceSupport& row : deviceSupports_) all.insert(all.end(), row.models.supported.begin(), row.models.supported.end());
    knownModels_ = dadodizuroz::orderedSet(all);
    // No chips and no identifiers, so no device matches this row; modelSupport returns it only
    // when no other row matches, with every known model supported.
    defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{baseModel, knownModels_, {}}};

    // Any disabled list read from JSON or kept from a remote row is replaced. Example: in a table
    // that knows "a" and "b", a row supporting only "a" disables "b".
    for (DeviceSupport& row : deviceSupports_) {
        const std::unordered_set<std::string> supported(row.models.supported.begin(), row.models.supported.end());
        row.models.disabled.clear();
        for (const std::string& model : knownModels_) {
            if (!supported.count(model)) row.models.disabled.push_back(model);
        }
    }
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
    // Collected first so the last loop can tell which built-in rows the document already covers.
    std::set<std::string> remoteIdentifiers;
    for (const DeviceSupport& row : remote) remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());

    std::vector<DeviceSupport> merged;
    for (const DeviceSupport& row : remote) {
        // A remote row takes only the first built-in row it shares an identifier with; a built-in
        // row sharing any identifier with the document is never appended on its own.
        const auto match = std::find_if(fallback.begin(), fallback.end(),
                                        [&](const DeviceSupport& candidate) { return sharesIdentifier(row, candidate); });
        if (match == fallback.end()) {
            merged.push_back(row);
            continue;
        }
        // Remote models come first, then built-in ones; the default model, chips and identifiers
        // stay the remote row's, and disabled starts empty for the constructor to fill.
        std::vector<std::string> supported = row.models.supported;
        supported.insert(supported.end(), match->models.supported.begin(), match->models.supported.end());
        merged.push_back(DeviceSupport{row.chips, row.identifiers,
                                       ModelSupport{row.models.defaultModel, dadodizuroz::orderedSet(supported), {}}});
    }
    // Built-in rows for devices the document does not name follow all remote rows.
    for (const DeviceSupport& row : fallback) {
        const bool shared = std::any_of(row.identifiers.begin(), row.identifiers.end(),
                                        [&](const std::string& identifier) { return remoteIdentifiers.count(identifier) > 0; });
        if (!shared) merged.push_back(row);
    }
    return merged;
}

// Every identifier of every row is tried; the longest matching prefix wins, and ties keep the
// earlier row because the test is strict. Example: "iPad13,16" matches both "iPad13,1" and
// "iPad13,16" in the built-in table, and the longer picks the M1 row over the A14 row.
ModelSupport ModelSupportConfig::modelSupport(const std::string& deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const DeviceSupport& row : deviceSupports_) {
        for (const std::string& identifier : row.identifiers) {
            // A byte-wise prefix test: an identifier longer than the device identifier never
            // matches.
            if (deviceIdentifier.compare(0, identifier.size(), identifier) != 0) continue;
            // Ranking counts graphemes while matching compares bytes; the two agree for plain
            // ASCII identifiers.
            const std::size_t length = platform::text::graphemeCount(identifier);
            if (!best || length > bestLength) {
                best = &row;
                bestLength = length;
            }
        }
    }
    if (best) {
        dadodizuroz::Logging::debug("Matched " + deviceIdentifier + " to devices: " + listDescription(best->identifiers));
        return best->models;
    }
    dadodizuroz::Logging::info("No device support found for " + deviceIdentifier + ", using default");
    return defaultSupport_.models;
}

// Writes only default and supported, so disabled does not survive a round trip.
void to_json(Json& json, const ModelSupport& support) {
    json = Json::object();
    json["default"] = support.defaultModel;
    json["supported"] = support.supported;
}

// Cleared, not read; it is filled again once the rows reach the ModelSupportConfig constructor.
void from_json(const Json& json, ModelSupport& support) {
    support.defaultModel = coding::toString(coding::required(json, "default"), "default");
    support.supported = coding::toStrings(coding::required(json, "supported"), "supported");
    support.disabled.clear();
}

// chips is left out when absent; identifiers and models are always written.
void to_json(Json& json, const DeviceSupport& row) {
    json = Json::object();
    if (row.chips) json["chips"] = *row.chips;
    json["identifiers"] = row.identifiers;
    to_json(json["models"], row.models);
}

void from_json(const Json& json, DeviceSupport& row) {
    const Json* chips = coding::optional(json, "chips");
    row.chips = chips ? std::optional<std::string>(coding::toString(*chips, "chips")) : std::nullopt;
    row.identifiers = coding::toStrings(coding::required(json, "identifiers"), "identifiers");
    from_json(coding::required(json, "models"), row.models);
}

// Writes the snake_case keys; modelSupportConfigFromJson reads these or the camelCase spellings.
void to_json(Json& json, const ModelSupportConfig& config) {
    json = Json::object();
    json["name"] = config.repoName();
    json["version"] = config.repoVersion();
    Json rows = Json::array();
    for (const DeviceSupport& row : config.deviceSupports()) {
        Json item;
        to_json(item, row);
        rows.push_back(std::move(item));
    }
    json["device_support"] = std::move(rows);
}

ModelSupportConfig modelSupportConfigFromJson(const Json& json) {
    coding::object(json, "document");
    std::string name = coding::toString(eitherKey(json, "name", "repoName"), "name");
    std::string version = coding::toString(eitherKey(json, "version", "repoVersion"), "version");
    const Json& rowsJson = eitherKey(json, "device_support", "deviceSupports");
    // A missing key has already thrown in eitherKey; this check catches a key that is present but
    // holds the wrong type.
    if (!rowsJson.is_array())
        throw CodingError(CodingError::Kind::typeMismatch, "Expected to decode an array for key \"device_support\"");
    std::vector<DeviceSupport> rows;
    for (const Json& item : rowsJson) {
        DeviceSupport row;
        from_json(item, row);
        rows.push_back(std::move(row));
    }
    // Built with merging on, so a document whose name lies inside the built-in name also gets the
    // built-in rows.
    return ModelSupportConfig(std::move(name), std::move(version), std::move(rows), true);
}

namespace Constants {

// Built once, on the first call, and every later call returns the same object; passing true to
// this constructor would call this function while its object is still being built.
const ModelSupportConfig& fallbackModelSupportConfig() {
    static const ModelSupportConfig config = [] {
        const std::vector<std::string> k{
            "openai_whisper-base",
            "openai_whisper-base.en",
            "openai_whisper-tiny",
            "openai_whisper-tiny.en",
            "openai_whisper-small",
            "openai_whisper-small.en",
            "openai_whisper-large-v2_949MB",
            "openai_whisper-large-v2_turbo_955MB",
            "openai_whisper-large-v3_947MB",
            "openai_whisper-large-v3_turbo_954MB",
            "distil-whisper_distil-large-v3_594MB",
            "distil-whisper_distil-large-v3_turbo_600MB",
            "openai_whisper-large-v3-v20240930_626MB",
            "openai_whisper-large-v3-v20240930_turbo_632MB",
            "openai_whisper-large-v2",
            "openai_whisper-large-v3",
            "distil-whisper_distil-large-v3",
            "openai_whisper-large-v2_turbo",
            "openai_whisper-large-v3_turbo",
            "distil-whisper_distil-large-v3_turbo",
            "openai_whisper-large-v3-v20240930",
            "openai_whisper-large-v3-v20240930_turbo",
        };
        // The table numbers its models from 1.
        auto models = [&](std::initializer_list<int> numbers) {
            std::vector<std::string> names;
            // Numbers start at 1: in the A14 row, default 1 is "openai_whisper-base", and the
            // supported list {3, 4, 1, 2, 5, 6} starts with "openai_whisper-tiny".
            for (int n : numbers) names.push_back(k[static_cast<std::size_t>(n - 1)]);
            return names;
        };
        auto row = [&](const char* chips, std::vector<std::string> identifiers, int defaultModel,
                       std::initializer_list<int> supported) {
            return DeviceSupport{chips, std::move(identifiers), ModelSupport{k[static_cast<std::size_t>(defaultModel - 1)], models(supported), {}}};
        };
        // Each row keeps its own order of supported models; knownModels is built from these lists
        // in row order.
        std::vector<DeviceSupport> rows{
            row("A12, A13, S9, S10", {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"}, 3, {1, 2, 3, 4}),
            row("A16, A17 Pro, A18", {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"}, 1,
                {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
            row("M1",
                {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4", "MacBookAir10,1",
                 "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7", "iPad13,8",
                 "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
                13, {3, 4, 1, 2, 5, 6, 15, 7, 16, 9, 17, 11, 13}),
            row("M2, M3, M4",
                {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9", "iPad14,10",
                 "iPad14,11", "iPad15", "iPad16"},
                21, {3, 4, 1, 2, 5, 6, 15, 7, 18, 8, 16, 9, 19, 10, 17, 11, 20, 12, 21, 22, 13, 14}),
            row("A14", {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"}, 1, {3, 4, 1, 2, 5, 6}),
            row("A15", {"iPhone14", "iPad14,1", "iPad14,2"}, 1, {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
        };
        // Not merged with itself: the built-in table is the merge partner of every other document.
        return ModelSupportConfig("dozoduz-coreml-fallback", "0.4", std::move(rows), false);
    }();
    return config;
}

// The names gathered from the built-in rows' supported lists by its constructor.
const std::vector<std::string>& knownModels() { return fallbackModelSupportConfig().knownModels(); }

}  // namespace Constants

}  // namespace dozoduz
