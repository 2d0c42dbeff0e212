/*
 * Defines, for each of three pipeline stages, a logger and a signposter that are made on first use
 * and never freed, plus two helpers that open and close a signpost interval. Each stage's
 * signposter is built on that stage's logger, so both report under the same subsystem and
 * category.
 */
#include "Dozoduz/Utilities/Logging.hpp"

namespace dozoduz {

namespace {

// This is shared by every group's logger; the category comes from stringizing the macro argument,
// so it matches the nested struct's name.
constexpr const char* subsystem = "com.zezovuv.dozoduz";

}  // namespace

// Function-local statics: made once, safely, whichever thread asks first; a signposter makes its logger first.
#define DOZODUZ_LOG_GROUP(group)                                                                \
    const platform::Logger& Logging::group::logger() {                                          \
        static const platform::Logger* instance = new platform::Logger(subsystem, #group);      \
        return *instance;                                                                       \
    }                                                                                           \
    const platform::Signposter& Logging::group::signposter() {                                  \
        static const platform::Signposter* instance = new platform::Signposter(logger());       \
        return *instance;                                                                       \
    }

// Each line expands to the two accessors of one nested struct declared in the header.
DOZODUZ_LOG_GROUP(AudioEncoding)
DOZODUZ_LOG_GROUP(FeatureExtractor)
DOZODUZ_LOG_GROUP(TranscribeTask)

#undef DOZODUZ_LOG_GROUP

platform::SignpostIntervalState Logging::beginSignpost(std::string_view name, const platform::Signposter& signposter) {
    // The returned state must go back to endSignpost with the same name and signposter to close
    // this interval.
    return signposter.beginInterval(name, signposter.makeSignpostID(), "");
}

void Logging::endSignpost(std::string_view name, const platform::SignpostIntervalState& interval,
                          const platform::Signposter& signposter) {
    signposter.endInterval(name, interval);
}

}  // namespace dozoduz
