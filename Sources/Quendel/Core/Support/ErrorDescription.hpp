#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <exception>
#include <string>

namespace quendel {

// The user-facing description of any caught error: the localised one when the error has it.
inline std::string describe(const std::exception& error) {
    if (const auto* localized = dynamic_cast<const platform::LocalizedError*>(&error)) {
        return localized->localizedDescription();
    }
    return error.what();
}

}  // namespace quendel
