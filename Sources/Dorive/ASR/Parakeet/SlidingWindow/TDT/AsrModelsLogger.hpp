#pragma once

#include "Dorive/Shared/AppLogger.hpp"

namespace dorive {

// The log of AsrModels, whose loading and downloading live in separate files.
inline const AppLogger& asrModelsLogger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

}  // namespace dorive
