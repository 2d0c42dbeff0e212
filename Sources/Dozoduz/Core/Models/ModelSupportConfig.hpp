#pragma once

#include "Dozoduz/Utilities/JSONCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace dozoduz {

// The Whisper models one class of devices runs, and the one it uses by default.
struct ModelSupport {
    std::string defaultModel;  // JSON "default"
    std::vector<std::string> supported;
    // Known models these devices cannot run: computed, never read from or written to JSON.
    std::vector<std::string> disabled;

    bool operator==(const ModelSupport&) const = default;
};

// One row of the device-support table: the model identifier prefixes that select it and their models.
struct DeviceSupport {
    std::optional<std::string> chips;  // informational only
    std::vector<std::string> identifiers;
    ModelSupport models;

    bool operator==(const DeviceSupport&) const = default;
};

// The device-support document of a model repository, merged with the built-in table when it describes the
// same repository, and looked up by a device's model identifier.
class ModelSupportConfig {
public:
    // Builds the document; with includeFallback, rows of a repository whose name the built-in table's name
    // contains are merged with the built-in rows. knownModels, defaultSupport and every row's disabled list
    // are derived here.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    const std::string& repoName() const { return repoName_; }
    const std::string& repoVersion() const { return repoVersion_; }
    const std::vector<DeviceSupport>& deviceSupports() const { return deviceSupports_; }
    const std::vector<std::string>& knownModels() const { return knownModels_; }
    const DeviceSupport& defaultSupport() const { return defaultSupport_; }

    // The models of the row with the longest identifier that begins the device identifier (the first such
    // row on equal lengths), else those of defaultSupport.
    ModelSupport modelSupport(const std::string& deviceIdentifier) const;

    // Remote rows first, each joined with the first built-in row sharing an identifier, then the built-in
    // rows that share no identifier with any remote row.
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);

    bool operator==(const ModelSupportConfig&) const = default;

private:
    std::string repoName_;
    std::string repoVersion_;
    std::vector<DeviceSupport> deviceSupports_;
    std::vector<std::string> knownModels_;
    DeviceSupport defaultSupport_;
};

// JSON forms. A document is read with either spelling of its keys ("name", "version", "device_support", or
// "repoName", "repoVersion", "deviceSupports") and written with the first; reading merges with the built-in
// table as the constructor does.
void to_json(Json& json, const ModelSupport& support);
void from_json(const Json& json, ModelSupport& support);
void to_json(Json& json, const DeviceSupport& row);
void from_json(const Json& json, DeviceSupport& row);
void to_json(Json& json, const ModelSupportConfig& config);
ModelSupportConfig modelSupportConfigFromJson(const Json& json);

}  // namespace dozoduz
