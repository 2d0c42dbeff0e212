#pragma once

// The tiny GigaAM repository served as "tolvane/gigaam-v3-coreml" by a model hub on 127.0.0.1. While the hub
// lives, REGISTRY_URL points the application's downloader at it.

#include "Quendel/Core/Support/TestEnvironment.hpp"
#include "support/HttpTestServer.hpp"
#include "support/TinyGigaAMModel.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace quendel::testing {

using TinyGigaAM = testsupport::TinyGigaAM;
using TinyGigaAMShape = testsupport::TinyGigaAMShape;

struct TinyGigaAMHub {
    static constexpr const char* repo = "tolvane/gigaam-v3-coreml";

    // Writes the repository into `folder` and serves it from there.
    explicit TinyGigaAMHub(std::filesystem::path folder, const TinyGigaAMShape& shape = {})
        : served(std::move(folder)) {
        TinyGigaAM::writeRepository(served, shape);
        server.serveHubRepository(repo, served);
    }

    std::string resolvePath(const std::string& path) const { return std::string("/") + repo + "/resolve/main/" + path; }
    // How often the repository's file list was asked for.
    std::size_t listings() const {
        return server.requests("GET", std::string("/api/models/") + repo + "/tree/main").size();
    }

    std::filesystem::path served;
    testsupport::HttpTestServer server;
    ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
};

}  // namespace quendel::testing
