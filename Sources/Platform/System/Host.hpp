#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::host {

std::string cpuBrand();              // "model name" of /proc/cpuinfo; empty when unknown
std::string hardwareModel();         // DMI product name (and version); empty when unknown
std::string operatingSystemVersion();  // PRETTY_NAME of /etc/os-release, else uname

// The running system's version as numbers (the process information's version): on Linux the kernel release
// ("6.1.0-18-amd64" gives 6, 1, 0); parts that cannot be read are 0.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};
OperatingSystemVersion operatingSystemVersionNumbers();
unsigned processorCount();           // online processors
std::uint64_t physicalMemoryBytes();
std::optional<std::uint64_t> residentMemoryBytes();      // VmRSS of /proc/self/status
std::optional<std::uint64_t> peakResidentMemoryBytes();  // VmHWM of /proc/self/status

}  // namespace platform::host
