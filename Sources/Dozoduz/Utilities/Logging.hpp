#pragma once

#include "DadodizUroz/Logging.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Log/Signposter.hpp"

#include <string_view>

namespace dozoduz {

// The support module's logger with the Whisper pipeline's per-stage loggers and signposters (subsystem
// "com.zezovuv.dozoduz", category = the group's name), each made once on first use.
class Logging : public dadodizuroz::Logging {
public:
    struct AudioEncoding {
        static const platform::Logger& logger();
        static const platform::Signposter& signposter();
    };
    struct FeatureExtractor {
        static const platform::Logger& logger();
        static const platform::Signposter& signposter();
    };
    struct TranscribeTask {
        static const platform::Logger& logger();
        static const platform::Signposter& signposter();
    };

    // Opens an interval with a fresh identifier (written only while signposts are enabled).
    static platform::SignpostIntervalState beginSignpost(std::string_view name, const platform::Signposter& signposter);
    static void endSignpost(std::string_view name, const platform::SignpostIntervalState& interval,
                            const platform::Signposter& signposter);
};

}  // namespace dozoduz
