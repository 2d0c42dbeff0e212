#pragma once

// Runs one test of this very test program again in a child process with extra environment variables, for
// settings that a process reads once. The child test finds the file for its findings through childResultPath();
// run as an ordinary test (no such file) it skips.

#include "support/TemporaryFolder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

inline constexpr const char* childResultVariable = "QUENDEL_CHILD_TEST_RESULT";

inline std::optional<std::filesystem::path> childResultPath() {
    const char* path = std::getenv(childResultVariable);
    if (!path || !*path) return std::nullopt;
    return std::filesystem::path(path);
}

struct ChildTestOutcome {
    int exitStatus = -1;   // the child's exit code, -1 when it did not exit normally
    std::string result;    // what the child wrote to its result file
    std::string output;    // its standard output and error, for failure messages
};

// `testName`: "Suite.Name" as --gtest_filter takes it.
inline ChildTestOutcome runTestInChild(const std::string& testName,
                                       const std::vector<std::pair<std::string, std::string>>& environment) {
    TemporaryFolder folder;
    const auto resultPath = folder / "result";
    const auto outputPath = folder / "output";
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        // The child runs the one test whatever shard of the suite its parent runs, and writes no report.
        bool replaced = name == childResultVariable || name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" ||
                        name == "GTEST_OUTPUT";
        for (const auto& [key, value] : environment) replaced = replaced || key == name;
        if (!replaced) variables.push_back(variable);
    }
    for (const auto& [key, value] : environment) variables.push_back(key + "=" + value);
    variables.push_back(std::string(childResultVariable) + "=" + resultPath.string());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testName;
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    ChildTestOutcome outcome;
    if (spawned != 0) return outcome;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    outcome.result = read(resultPath);
    outcome.output = read(outputPath);
    return outcome;
}

}  // namespace testsupport
