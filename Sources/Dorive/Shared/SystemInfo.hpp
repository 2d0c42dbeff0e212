#pragma once

#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dorive {

// What the SDK knows of its host: one descriptive line, the process's resident memory, and that line written
// to the log once per process.
class SystemInfo {
public:
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
    static constexpr bool isIntelMac = false;
#elif defined(__x86_64__)
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = true;
#else
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;
#endif

    // "<os>, arch=<arch>, chip=<brand>, cores=<active>/<all>, mem=<size>, rosetta=false"
    static std::string summary();
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    // Logs "Host environment: " + summary() at info level, the first time in the process only.
    static void logOnce(const AppLogger& logger);
};

// Remembers whether the host line was logged, so concurrent first loads write it once.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    void logIfNeeded(const AppLogger& logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace dorive
