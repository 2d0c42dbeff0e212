/*
 * Forwards every TextPolisher call: locating a tool and polishing go to the static Polisher
 * functions, and preparing and stopping go to the one shared WarmAgent.
 */
#include "Quendel/Core/App/Wiring/AgentPolisher.hpp"

#include "Quendel/Core/Polishing/Polisher.hpp"

namespace quendel {

std::optional<std::filesystem::path> AgentPolisher::locate(std::string_view tool) {
    return Polisher::locate(tool);
}

void AgentPolisher::prepare(const WarmAgent::Key& key) {
    WarmAgent::shared().prepare(key);
}

std::string AgentPolisher::polished(std::string_view masked, const std::vector<ContextMark>& marks,
                                    const PolishSettings& settings) {
    return Polisher::polished(masked, marks, settings);
}

void AgentPolisher::stop() {
    WarmAgent::shared().stop();
}

}  // namespace quendel
