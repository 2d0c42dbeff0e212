/*
 * Each mutated input is served over HTTP through one mutex-guarded string: the GET handler reads
 * it and `serve` replaces it before runMutations calls `read`, so requests made during one read
 * get that input.
 */
#include "support/ServedMutations.hpp"

#include <mutex>

namespace testsupport {

MutationOutcome runServedMutations(HttpTestServer& server, const std::string& path, HttpTestServer::Match match,
                                   const MutationRun& run, const std::string& original,
                                   const std::function<void(const std::string& input)>& read) {
    // The server answers on its own threads; the body it serves changes between inputs.
    auto served = std::make_shared<std::pair<std::mutex, std::string>>();
    server.on("GET", path, [served](const HttpRequestRecord&) {
        std::lock_guard lock(served->first);
        return HttpResponse::json(served->second);
    }, match);
    const auto serve = [&](const std::string& input) {
        std::lock_guard lock(served->first);
        served->second = input;
    };
    return runMutations(run, original, serve, read);
}

}  // namespace testsupport
