#pragma once

#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace testsupport {

// A bounded random-mutation run of a client that reads JSON answers over HTTP: while `read` runs for one input,
// the server answers GET `path` (matched as `match` says) with that input as a JSON body.
MutationOutcome runServedMutations(HttpTestServer& server, const std::string& path, HttpTestServer::Match match,
                                   const MutationRun& run, const std::string& original,
                                   const std::function<void(const std::string& input)>& read);

// As above, where the client may fail only with one of the Expected error types: any other exception fails the
// test, naming the input.
template <typename... Expected>
MutationOutcome runServedMutationsFailingOnlyWith(HttpTestServer& server, const std::string& path,
                                                  HttpTestServer::Match match, const MutationRun& run,
                                                  const std::string& original, const std::function<void()>& read) {
    return runServedMutations(server, path, match, run, original, [&](const std::string& input) {
        try {
            read();
        } catch (const std::exception& error) {
            if ((dynamic_cast<const Expected*>(&error) || ...)) throw;
            ADD_FAILURE() << run.name << ": unexpected error \"" << error.what() << "\" for " << input;
        }
    });
}

}  // namespace testsupport
