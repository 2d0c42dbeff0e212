/*
 * Builds a one-line description of the host from platform queries and writes it to a logger at
 * most once per process, through a shared reporter whose mutex-guarded flag decides which caller
 * logs. The memory readings come straight from the platform layer.
 */
#include "Dorive/Shared/SystemInfo.hpp"

#include "Platform/System/Host.hpp"
#include "Platform/Text/ByteCountFormat.hpp"

#include <unistd.h>

namespace dorive {

namespace {

const char* architecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

}  // namespace

std::string SystemInfo::summary() {
    std::string chip = platform::host::cpuBrand();
    // The chip falls back from brand to hardware model to a fixed name, so the chip field is never
    // empty.
    if (chip.empty()) chip = platform::host::hardwareModel();
    if (chip.empty()) chip = "UnknownChip";
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    // sysconf returns -1 on failure, and any result that is not positive falls back to the active
    // count.
    const unsigned all = configured > 0 ? static_cast<unsigned>(configured) : platform::host::processorCount();
    // No translation layer runs programs of another architecture here, so the flag is always false.
    return platform::host::operatingSystemVersion() + ", arch=" + architecture() + ", chip=" + chip +
           ", cores=" + std::to_string(platform::host::processorCount()) + "/" + std::to_string(all) + ", mem=" +
           platform::text::formatByteCount(platform::host::physicalMemoryBytes(),
                                           platform::text::ByteCountStyle::memory) +
           ", rosetta=false";
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return platform::host::residentMemoryBytes(); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    return platform::host::peakResidentMemoryBytes();
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    {
        std::lock_guard lock(mutex_);
        if (didLog_) return;
        // The flag is set before logging, and the lock is released before the summary is built, so
        // a concurrent second caller returns at once instead of waiting for the line.
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace dorive
