/*
 * Reads facts about the host from Linux text files under /proc, /sys and /etc, and from uname and
 * sysconf. Each function falls back to an empty string, zero or nullopt when its source cannot be
 * opened or parsed. The helpers trim whitespace, read the first line of a one-value file, find
 * "key: value" or "key=value" lines, and undo shell-style quoting for os-release values.
 */
#include "Platform/System/Host.hpp"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#include <sys/utsname.h>
#include <unistd.h>

namespace platform::host {

namespace {

std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// A missing file leaves the line empty, so the result is "".
std::string firstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return trim(line);
}

// The value after "key<separator>" on the first line that starts with the key, trimmed.
std::optional<std::string> valueOf(const char* path, std::string_view key, char separator) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::string_view view(line);
        if (view.substr(0, key.size()) != key) continue;
        std::string_view rest = view.substr(key.size());
        std::size_t at = rest.find(separator);
        // Only whitespace may stand between the key and the separator. For example, key "model"
        // skips "model name : X" but takes "model : 158".
        if (at == std::string_view::npos || trim(rest.substr(0, at)) != "") continue;
        return trim(rest.substr(at + 1));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> kilobytesOf(std::string_view key) {
    auto value = valueOf("/proc/self/status", key, ':');
    if (!value) return std::nullopt;
    std::istringstream stream(*value);
    std::uint64_t kilobytes = 0;
    if (!(stream >> kilobytes)) return std::nullopt;
    // /proc/self/status gives these values in kB.
    return kilobytes * 1024;
}

// Strips one matching pair of outer quotes, then drops each backslash and keeps the character
// after it. For example, "A\"B" becomes A"B, and a final lone backslash stays.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::string cpuBrand() { return valueOf("/proc/cpuinfo", "model name", ':').value_or(""); }

std::string hardwareModel() {
    std::string name = firstLine("/sys/devices/virtual/dmi/id/product_name");
    std::string version = firstLine("/sys/devices/virtual/dmi/id/product_version");
    // The name and version are joined by a space when both are known; otherwise whichever one is
    // known is used alone.
    if (name.empty()) return version;
    return version.empty() ? name : name + " " + version;
}

std::string operatingSystemVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto pretty = valueOf(path, "PRETTY_NAME", '=')) {
            std::string value = unquoted(*pretty);
            if (!value.empty()) return value;
        }
    }
    // Without a usable os-release value, the kernel name and release are used, such as "Linux
    // 6.1.0".
    utsname names{};
    if (::uname(&names) != 0) return "";
    return std::string(names.sysname) + " " + names.release;
}

OperatingSystemVersion operatingSystemVersionNumbers() {
    OperatingSystemVersion version;
    utsname names{};
    if (::uname(&names) != 0) return version;
    int* parts[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    const char* cursor = names.release;
    for (int* part : parts) {
        // Parsing stops at the first part that does not start with a digit. Digits stop being
        // added once the value reaches 1,000,000, so the int cannot overflow.
        if (*cursor < '0' || *cursor > '9') break;
        long value = 0;
        while (*cursor >= '0' && *cursor <= '9' && value < 1'000'000) value = value * 10 + (*cursor++ - '0');
        *part = static_cast<int>(value);
        // "6.1.0-18-amd64" ends at the '-', giving 6, 1, 0.
        if (*cursor != '.') break;
        ++cursor;
    }
    return version;
}

unsigned processorCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero answer still gives 1.
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::uint64_t physicalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // 0 when either the page count or the page size is unknown.
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

std::optional<std::uint64_t> residentMemoryBytes() { return kilobytesOf("VmRSS"); }

std::optional<std::uint64_t> peakResidentMemoryBytes() { return kilobytesOf("VmHWM"); }

}  // namespace platform::host
