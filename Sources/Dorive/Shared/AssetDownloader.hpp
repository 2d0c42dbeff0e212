#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Net/HttpClient.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace dorive {

// One remote asset fetched to one local path with a single request: no resume, no retry, no token.
class AssetDownloader {
public:
    using DataWriter = std::function<void(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& destination)>;
    using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    // How the asset reaches its destination: the body in memory through a writer, or a downloaded temporary
    // file through a mover.
    struct TransferMode {
        struct Data {
            DataWriter writer;
        };
        struct File {
            FileMover mover;
        };
        std::variant<Data, File> value;

        static TransferMode data(DataWriter writer) { return {Data{std::move(writer)}}; }
        static TransferMode file(FileMover mover) { return {File{std::move(mover)}}; }
    };

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists;
        TransferMode transferMode;

        Descriptor(std::string description, std::string remoteURL, std::filesystem::path destinationURL,
                   bool skipIfExists, TransferMode transferMode)
            : description(std::move(description)),
              remoteURL(std::move(remoteURL)),
              destinationURL(std::move(destinationURL)),
              skipIfExists(skipIfExists),
              transferMode(std::move(transferMode)) {}
    };

    class Error : public platform::LocalizedError {
    public:
        // invalidResponse: a status outside 200-299, or -1 for a response that is not HTTP.
        static Error invalidResponse(std::string description, int statusCode);
        const std::string& description() const { return description_; }
        int statusCode() const { return statusCode_; }

    private:
        Error(std::string description, int statusCode);
        std::string description_;
        int statusCode_;
    };

    // Writes the bytes atomically (aside, then put in place).
    static const DataWriter& defaultDataWriter();
    // Removes an existing destination, then moves the temporary file there.
    static const FileMover& defaultFileMover();

    // Fetches the asset unless skipIfExists and it is there; returns the destination.
    static std::filesystem::path ensure(const Descriptor& descriptor, const platform::net::HttpClient& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    static std::vector<std::uint8_t> fetchData(const std::string& url, const std::string& description,
                                               const platform::net::HttpClient& session, const AppLogger& logger,
                                               std::stop_token stop = {});
};

}  // namespace dorive
