#pragma once

// A transcriber whose speech SDK downloads from a local hub into a temporary Application Support folder.

#include "Quendel/Core/Transcription/Transcriber.hpp"

#include "ServedEngines.hpp"
#include "support/HttpTestServer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace quendel {

class TranscriberHubTest : public ::testing::Test {
protected:
    // Writes the engine's tiny repository and serves it.
    void serve(const served::ServedEngine& engine) {
        const std::filesystem::path repository = home / "served" / engine.name;
        engine.write(repository / engine.setFolder);
        server.serveHubRepository(engine.repository, repository);
    }

    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.find("/resolve/") != std::string::npos;
        return count;
    }

    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testsupport::HttpTestServer server;
    testsupport::ScopedEnvironment registry{"REGISTRY_URL", server.baseURL()};
    Transcriber transcriber;
};

}  // namespace quendel
