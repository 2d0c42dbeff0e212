#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Quendel/Core/Polishing/AgentTools.hpp"
#include "Quendel/Core/Polishing/WarmAgent.hpp"
#include "Quendel/Core/PostProcessing/ContextMark.hpp"
#include "Quendel/Core/PostProcessing/TranscriptSplicer.hpp"
#include "Quendel/Core/Settings/PolishSettings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// Sends the masked transcript through the user's command-line agent (Claude Code or Codex) with the active
// polish mode's instructions, and accepts the answer only when every marker ⟦n⟧ survived it.
//
// The dictation road, with polishing on: polished() on the masked text (blocking: run it off the main
// thread); on success restore() with the same marks gives the text to deliver, and the answer itself takes
// the masked text's place; on failure the plain text is delivered unchanged and the error's description is
// shown and logged. With polishing off the road does not call the polisher: the plain text is delivered.
struct Polisher {
    class Failure : public platform::LocalizedError {
    public:
        enum class Kind { toolMissing, timedOut, failed, marksLost };

        static Failure toolMissing(std::string toolName);
        static Failure timedOut(double seconds);
        static Failure failed(std::int32_t status, std::string message);
        static Failure marksLost();

        Kind kind() const { return kind_; }
        const std::string& toolName() const { return toolName_; }
        double seconds() const { return seconds_; }
        std::int32_t status() const { return status_; }
        const std::string& message() const { return message_; }

        // In the current interface language, at the moment it is read.
        std::string localizedDescription() const override;

    private:
        explicit Failure(Kind kind) : kind_(kind) {}
        Kind kind_;
        std::string toolName_;
        double seconds_ = 0;
        std::int32_t status_ = 0;
    };

    // Where the agent is found and run, and which kept-warm agent is asked first. By default the process's
    // own environment and the shared agent.
    struct Context {
        AgentEnvironment environment = AgentEnvironment::current();
        WarmAgent* warmAgent = nullptr;  // null: WarmAgent::shared()
    };

    // The fixed rules appended to every mode's prompt (1,457 bytes, starting with a line feed).
    static const std::string rules;
    // The masked rendering for the splicer: ⟦index + 1⟧.
    static const TranscriptSplicer::Render render;

    // The prompt of a request: the active mode's prompt followed by the rules.
    static std::string prompt(const PolishSettings& settings);
    // The kept-warm agent's key for the settings and an executable, as the polisher and the warm-up build it.
    static WarmAgent::Key warmKey(const PolishSettings& settings, const std::filesystem::path& executable);

    // The polished text, trimmed, markers still in it. The kept-warm agent is asked first (not when
    // `toolOverride` names the executable), then the tool runs once with the full time limit of its own.
    // Throws Failure, or platform::ProcessError when the tool cannot be launched.
    static std::string polished(std::string_view masked, const std::vector<ContextMark>& marks,
                                const PolishSettings& settings,
                                const std::optional<std::filesystem::path>& toolOverride = std::nullopt);
    static std::string polished(std::string_view masked, const std::vector<ContextMark>& marks,
                                const PolishSettings& settings, const std::optional<std::filesystem::path>& toolOverride,
                                const Context& context);

    // Every marker ⟦k⟧ (1 <= k <= marks.size()) replaced by mark k's plain form, in one pass: text that a
    // mark puts in is never read for markers again. Other markers stay.
    static std::string restore(std::string_view text, const std::vector<ContextMark>& marks);

    // Whether the text holds ⟦1⟧ ... ⟦count⟧ each exactly once and no other marker, in order when inOrder.
    static bool survived(std::string_view text, std::size_t count, bool inOrder);

    // The executable for a name ("claude", "codex") or an absolute path; see AgentEnvironment::locate.
    static std::optional<std::filesystem::path> locate(std::string_view name);
    // The PATH given to agent processes.
    static std::string searchPath();

    // One run of the agent: the input on its standard input, its standard output as the answer (UTF-8, invalid
    // bytes replaced, not trimmed). Throws Failure::failed for a non-zero exit (message: the error output,
    // trimmed), Failure::timedOut when the limit passes first (the agent is terminated, and killed when it
    // ignores that), platform::ProcessError when it cannot be launched.
    static std::string run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                           std::string_view input, double timeout, const AgentEnvironment& environment);
};

}  // namespace quendel
