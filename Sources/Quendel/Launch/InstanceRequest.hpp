#pragma once

#include "Platform/Log/Log.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// What a later launch asks of the running instance over its socket, one line, and the one line it answers. The
// program that a launch starts asks with it before anything else loads (the dictation command a desktop's
// shortcut runs at every key repeat), so it uses nothing but the C++ and POSIX libraries.
struct InstanceRequest {
    enum class Kind { show, toggleDictation };
    Kind kind = Kind::show;
    // A request to show carries the activation token the desktop gave the later launch, if any: with it the
    // running instance may take the focus.
    std::string activationToken;
    // A toggle carries when the asking process started, in seconds since the machine booted, if known: a desktop
    // that runs the command again at every key repeat starts the processes at the repeats' pace, however long
    // each then takes to ask.
    std::optional<double> startedAt;

    // The line sent: a token that cannot travel as one word, or a start that cannot be read back, is left out.
    std::string line() const;
    // The request a line names (without its line break); nothing for any other line, and for a toggle that says
    // it started later than `now` (seconds since boot), which no process can have: kept as the latest start
    // seen, it would make every real command after it a repeat to skip.
    static std::optional<InstanceRequest> parse(std::string_view line, double now);
    // The longest line a request takes, its line break included.
    static const std::size_t longestLine;

    enum class Answer {
        done,         // the running instance did it
        notDone,      // it was reached, and could not (a window the desktop kept back), or did not say
        repeat,       // it took the dictation command for a key repeat of the press before, and toggled nothing
        unreachable,  // no instance of this user answers
    };
    // The line an answer travels as (unreachable travels as not done).
    static std::string_view answerLine(Answer answer);

    // Asks the instance listening at `socket`, trying to connect for up to `reach` (the instance may be between
    // taking its lock and listening; zero tries once), then waiting up to `patience` for the answer. Whatever
    // listens there is asked nothing unless it runs as this user.
    Answer ask(const std::filesystem::path& socket, std::chrono::milliseconds reach) const;
    static constexpr std::chrono::milliseconds patience{8000};
    // Says in the log what the answer means for the launch that asked, and returns its exit status.
    int report(Answer answer) const;

    // Whether the process at the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(int descriptor);
    // Printable ASCII without spaces, at most 512 bytes, as every desktop's tokens are: it travels as one word.
    static bool isTravellingToken(std::string_view token);
    // When this process started, in seconds since boot; nothing when it could not be read.
    static std::optional<double> processStart();
    // This machine's clock as a process's start is measured on it: seconds since boot, time asleep included.
    // Zero, so that no start passes for possible, where it cannot be read.
    static double secondsSinceBoot();

    // The log of the launches' requests and of the instance's side of them.
    static const platform::Logger& log();
};

}  // namespace quendel
