#pragma once

#include "Dorive/ASR/Registry/SpeechEngineFamily.hpp"

#include <string_view>
#include <vector>

namespace platform {
class Logger;
}

namespace dorive {

// The recognition engine families a dictation application can run, by name. Each family registers itself in
// one file; callers ask the registry instead of switching over engines. Immutable once built.
class SpeechEngineRegistry {
public:
    // Throws std::invalid_argument when two families share a name or one lacks an operation.
    explicit SpeechEngineRegistry(std::vector<SpeechEngineFamily> families);

    // The family of that name, else none.
    const SpeechEngineFamily* find(std::string_view name) const;
    const std::vector<SpeechEngineFamily>& families() const { return families_; }

    // The SDK's own families. What they have to tell their caller (a language an engine cannot be asked for)
    // goes to `log`, which must outlive them.
    static std::vector<SpeechEngineFamily> sdkFamilies(const platform::Logger& log);

private:
    std::vector<SpeechEngineFamily> families_;
};

}  // namespace dorive
