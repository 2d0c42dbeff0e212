#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quendel {

// The application's own client of the public model hub: copies every file of one repository into one local
// folder, so that a model is either completely present or not present at all.
class HuggingFace {
public:
    // One item of a repository listing.
    struct Entry {
        std::string type;  // "file"; anything else is skipped
        std::string path;  // inside the repository, "/" between folders
        std::optional<std::int64_t> size;
    };

    class Failure : public platform::LocalizedError {
    public:
        enum class Kind { listingFailed, empty, fileFailed };
        static Failure listingFailed(std::string repo) { return {Kind::listingFailed, std::move(repo)}; }
        static Failure empty(std::string repo) { return {Kind::empty, std::move(repo)}; }
        static Failure fileFailed(std::string path) { return {Kind::fileFailed, std::move(path)}; }

        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }
        // The phrase in the interface language of the moment it is read.
        std::string localizedDescription() const override;

    private:
        Failure(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    // A listing body that is not a JSON array of entries with text "type" and "path", or whose sizes do not add
    // up within 64 bits.
    class DecodingError : public platform::LocalizedError {
    public:
        explicit DecodingError(const std::string& detail);
    };

    using Progress = std::function<void(double fraction)>;

    // The hub's base address, ending in "/": the REGISTRY_URL or MODEL_REGISTRY_URL environment variable
    // (read at every call, in that order) when set, otherwise the public hub.
    static std::string baseAddress();

    // Downloads every file of `repo` ("owner/name") into `into`. Files gather in the hidden staging folder
    // ".<name>.partial" beside the destination; the destination is replaced only once all have arrived, and
    // the previous copy stays until the new one is in place. Progress goes from 0 to 1 as files land. Throws
    // Failure, platform::net::HttpError, platform::files::FileError, DecodingError or
    // platform::CancellationError (when `stop` is triggered).
    //
    // Downloads into one destination run one at a time; `alreadyComplete` is asked once the destination is
    // free, and when it answers true nothing is fetched and progress jumps to 1.
    static void downloadSnapshot(const std::string& repo, const std::filesystem::path& into, const Progress& progress,
                                 std::stop_token stop = {}, const std::function<bool()>& alreadyComplete = {});

    // The clock the retry waits run on (the real one unless a test sets another).
    static void setClock(std::shared_ptr<platform::Clock> clock);

private:
    static std::vector<Entry> files(const std::string& repo, std::stop_token stop);
    static void fetch(const std::string& url, const std::string& path, const std::filesystem::path& temporary,
                      std::stop_token stop);
};

}  // namespace quendel
