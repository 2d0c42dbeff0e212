/*
 * Builds the one shared logger lazily, on first call.
 */
#include "Quendel/Core/Support/Log.hpp"

namespace quendel {

const platform::Logger& Log::logger() {
    static const platform::Logger shared("com.quendel.app", "app");
    return shared;
}

}  // namespace quendel
