#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// Where a model-hub client sends its requests: an address the caller gives, else the first environment
// variable of the client's list that is set (read anew at every call), else the client's public address.
struct HubEndpoint {
    std::vector<std::string> variables;
    // Whether a variable set to an empty text is the answer (true) or passed over (false).
    bool emptyValueCounts = true;
    std::string publicAddress;

    std::string resolve(const std::optional<std::string>& given = std::nullopt) const;
};

}  // namespace platform::net
