#pragma once

#include "Platform/Log/Log.hpp"

namespace quendel {

// The application's one log: subsystem "com.quendel.app", category "app". Its lines are Russian texts.
struct Log {
    static const platform::Logger& logger();
};

}  // namespace quendel
