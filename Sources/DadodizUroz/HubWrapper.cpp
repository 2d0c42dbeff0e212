/*
 * Forwards model-hub operations to the wrapped HubApi after turning this layer's Repo into
 * HubApi::Repo. It also maps Repo to and from JSON as an object with "id" and "type", the type
 * written as its raw word.
 */
#include "DadodizUroz/HubWrapper.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <nlohmann/json.hpp>

namespace dadodizuroz {

void to_json(nlohmann::json& json, const HubApiWrapper::Repo& repo) {
    json = nlohmann::json{{"id", repo.id}, {"type", HubApiWrapper::rawValue(repo.type)}};
}

// Type is read and checked before any field is assigned, so an unknown word throws
// InvalidValueError and leaves repo unchanged; missing keys make json.at throw.
void from_json(const nlohmann::json& json, HubApiWrapper::Repo& repo) {
    const auto word = json.at("type").get<std::string>();
    const auto type = HubApiWrapper::repoTypeFromRawValue(word);
    if (!type) throw platform::InvalidValueError("Unknown repository type: " + word);
    repo.id = json.at("id").get<std::string>();
    repo.type = *type;
}

// The fifth HubApi argument is always nullopt from here.
HubApiWrapper::HubApiWrapper(std::optional<std::filesystem::path> downloadBase, std::optional<std::string> hfToken,
                             std::optional<std::string> endpoint, bool useBackgroundSession)
    : impl(std::move(downloadBase), std::move(hfToken), std::move(endpoint), useBackgroundSession, std::nullopt) {}

// The static is built once, thread-safely by the language's rules; each call returns a copy of it.
HubApiWrapper HubApiWrapper::shared() {
    static const HubApiWrapper instance;
    return instance;
}

HubApi::Repo HubApiWrapper::converted(const Repo& repo) { return {repo.id, repo.type}; }

std::vector<std::string> HubApiWrapper::getFilenames(const Repo& from, const std::string& revision,
                                                     const std::vector<std::string>& matching, std::stop_token stop) const {
    return impl.getFilenames(converted(from), revision, matching, stop);
}

std::filesystem::path HubApiWrapper::snapshot(const Repo& from, const std::string& revision,
                                              const std::vector<std::string>& matching,
                                              const HubApi::ProgressHandler& progressHandler, std::stop_token stop) const {
    return impl.snapshot(converted(from), revision, matching, progressHandler, stop);
}

// Forwards to HubApi::repositoryFolder with the converted reference.
std::filesystem::path HubApiWrapper::localRepoLocation(const Repo& repo) const {
    return impl.repositoryFolder(converted(repo));
}

}  // namespace dadodizuroz
