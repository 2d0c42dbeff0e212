#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dadodizuroz {

// The elements, in order, that the pattern matches under POSIX fnmatch without flags (so "*" also matches
// "/" and a leading dot).
std::vector<std::string> matching(const std::vector<std::string>& elements, std::string_view glob);

// Consecutive slices of `size` elements (the last holds the rest). size must be at least 1.
template <typename T>
std::vector<std::vector<T>> batched(const std::vector<T>& elements, std::size_t size) {
    std::vector<std::vector<T>> batches;
    for (std::size_t start = 0; start < elements.size(); start += size) {
        const std::size_t end = std::min(elements.size(), start + size);
        batches.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                             elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

// The elements without repeats, each at its first occurrence.
template <typename T>
std::vector<T> orderedSet(const std::vector<T>& elements) {
    std::vector<T> result;
    std::unordered_set<T> seen;
    for (const auto& element : elements) {
        if (seen.insert(element).second) result.push_back(element);
    }
    return result;
}

// Removes the character (one user-perceived character, given as UTF-8) from the end, at most `upto` times.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// (value x 10^places) rounded half away from zero, divided by 10^places, all in single precision.
float rounded(float value, int places);

// A leading "~" expanded to the home folder; a relative result taken against the current folder.
std::string resolveAbsolutePath(std::string_view path);

// The longest prefix ending at a sentence end, else at a clause separator followed by white space, else
// before the last space, whose trimmed text encodes to at least minTokenCount tokens; nothing when none does.
std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode);

// System values under the platform's key names, read from /proc/cpuinfo and DMI: "machdep.cpu.brand_string",
// "machdep.cpu.core_count", "machdep.cpu.thread_count", "machdep.cpu.vendor", "machdep.cpu.family",
// "hw.model". An unknown key gives the empty text.
std::string stringFromSysctl(std::string_view named);

// The cached values of those keys, read once per process.
namespace ProcessorInfo {
const std::string& processor();
const std::string& cores();
const std::string& threads();
const std::string& vendor();
const std::string& family();
const std::string& hwModel();
}  // namespace ProcessorInfo

// Parses JSON so that a string value beginning with U+FEFF keeps that character. The reader used here keeps
// it by itself, so no rewriting is needed. Throws nlohmann::json::parse_error for malformed JSON.
nlohmann::json bomPreservingJsonObject(std::span<const std::uint8_t> data);

}  // namespace dadodizuroz
