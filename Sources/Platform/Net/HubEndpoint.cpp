/*
 * Picks the hub address: the given one, else the first set environment variable (an empty value
 * counting only when emptyValueCounts is true), else publicAddress.
 */
#include "Platform/Net/HubEndpoint.hpp"

#include <cstdlib>

namespace platform::net {

std::string HubEndpoint::resolve(const std::optional<std::string>& given) const {
    if (given) return *given;
    for (const auto& name : variables) {
        const char* value = std::getenv(name.c_str());
        if (value && (emptyValueCounts || *value != '\0')) return value;
    }
    return publicAddress;
}

}  // namespace platform::net
