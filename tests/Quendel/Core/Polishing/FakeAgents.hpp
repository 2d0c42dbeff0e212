#pragma once

// Stand-ins for the command-line agents: small /bin/sh scripts named `claude` and `codex`, written into the
// first tool folder (~/.local/bin) of a temporary home folder, run as real child processes.

#include "Quendel/Core/Polishing/AgentTools.hpp"
#include "support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quendel::fakeagents {

// A one-shot Claude Code: prints "polished: " and its input. With stream-JSON arguments it holds a
// conversation: every input line is logged to ~/requests.log and answered with a few lines of other types,
// then the "result" line.
inline constexpr const char* claude = R"sh(
case " $* " in
  *" stream-json "*)
    echo '{"type":"system","subtype":"init"}'
    while IFS= read -r line; do
      printf '%s\n' "$line" >> "$HOME/requests.log"
      text=$(printf '%s' "$line" | sed -n 's/.*"text":"\([^"]*\)".*/\1/p')
      echo 'not json at all'
      echo '[1,2]'
      echo '{"type":"assistant","message":{}}'
      printf '{"type":"result","result":"polished: %s"}\n' "$text"
    done ;;
  *)
    printf '%s\n' "$*" > "$HOME/arguments.txt"
    input=$(cat)
    printf 'polished: %s\n' "$input" ;;
esac
)sh";

// A Codex MCP server: answers "initialize", ignores the initialized notification, and answers every
// "tools/call" after a notification, a late reply to an earlier id and a request of its own reusing the
// call's id. The conversation is "T1".
inline constexpr const char* codex = R"sh(
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$HOME/requests.log"
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"method":"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"serverInfo":{}}}\n' "$id" ;;
    *'"method":"tools/call"'*)
      prompt=$(printf '%s' "$line" | sed -n 's/.*"prompt":"\([^"]*\)".*/\1/p')
      echo '{"jsonrpc":"2.0","method":"notifications/progress","params":{}}'
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"stale"}]}}\n' "$((id - 1))"
      printf '{"jsonrpc":"2.0","id":%s,"method":"elicitation/create","params":{}}\n' "$id"
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"codex: %s"}],"structuredContent":{"threadId":"T1"}}}\n' "$id" "$prompt" ;;
  esac
done
)sh";

class Home {
public:
    Home() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(support());
    }

    std::filesystem::path path() const { return folder_.path(); }
    std::filesystem::path bin() const { return folder_.path() / ".local/bin"; }
    std::filesystem::path support() const { return folder_.path() / "support"; }

    // The environment agents get in tests: this home folder, its support folder, HOME pointing here.
    AgentEnvironment environment() const {
        AgentEnvironment environment;
        environment.home = path();
        environment.workingDirectory = support();
        environment.variables = {{"HOME", path().string()}, {"PATH", "/nowhere"}, {"LANG", "C.UTF-8"}};
        return environment;
    }

    // Writes an executable /bin/sh script into ~/.local/bin and returns its path.
    std::filesystem::path writeAgent(const std::string& name, const std::string& body) const {
        auto file = bin() / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
        return file;
    }

    std::string read(const std::string& relative) const {
        std::ifstream stream(path() / relative, std::ios::binary);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // The JSON lines the agent logged to ~/requests.log.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::istringstream text(read("requests.log"));
        for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    // Waits (a few seconds at most) until the agent has logged `count` requests.
    bool waitForRequests(std::size_t count) const {
        for (int i = 0; i < 500; ++i) {
            if (requests().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    testsupport::TemporaryFolder folder_;
};

}  // namespace quendel::fakeagents
