#pragma once

#include "DadodizUroz/External/Hub/HubApi.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// The face the model-hub client shows to the rest of the system: its own repository references, every
// operation forwarded to one wrapped HubApi (which the network monitor sets online or offline).
class HubApiWrapper {
public:
    // The same three kinds with the same words ("models", "datasets", "spaces").
    using RepoType = HubApi::RepoType;
    static std::string rawValue(RepoType type) { return HubApi::rawValue(type); }
    static std::optional<RepoType> repoTypeFromRawValue(std::string_view text) { return HubApi::repoTypeFromRawValue(text); }

    struct Repo {
        std::string id;
        RepoType type = RepoType::models;
        bool operator==(const Repo&) const = default;
    };

    HubApiWrapper(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                  std::optional<std::string> hfToken = std::nullopt, std::optional<std::string> endpoint = std::nullopt,
                  bool useBackgroundSession = false);

    // The process-wide default client (made on first use); a copy.
    static HubApiWrapper shared();

    HubApi impl;

    std::vector<std::string> getFilenames(const Repo& from, const std::string& revision,
                                          const std::vector<std::string>& matching, std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const Repo& from, const std::string& revision, const std::vector<std::string>& matching,
                                   const HubApi::ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;
    // Where a snapshot of the repository lands; touches neither disk nor network.
    std::filesystem::path localRepoLocation(const Repo& repo) const;

    static HubApi::Repo converted(const Repo& repo);
};

void to_json(nlohmann::json& json, const HubApiWrapper::Repo& repo);
void from_json(const nlohmann::json& json, HubApiWrapper::Repo& repo);

}  // namespace dadodizuroz

template <>
struct std::hash<dadodizuroz::HubApiWrapper::Repo> {
    std::size_t operator()(const dadodizuroz::HubApiWrapper::Repo& repo) const noexcept {
        return std::hash<std::string>{}(repo.id) ^ (std::hash<std::string>{}(dadodizuroz::HubApiWrapper::rawValue(repo.type)) << 1);
    }
};
