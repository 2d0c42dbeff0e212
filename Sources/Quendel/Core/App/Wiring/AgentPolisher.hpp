#pragma once

#include "Quendel/Core/App/Collaborators.hpp"

namespace quendel {

// Polishing through the user's installed agent: the polisher, with the one kept-warm agent of the application.
class AgentPolisher : public TextPolisher {
public:
    std::optional<std::filesystem::path> locate(std::string_view tool) override;
    void prepare(const WarmAgent::Key& key) override;
    std::string polished(std::string_view masked, const std::vector<ContextMark>& marks,
                         const PolishSettings& settings) override;
    void stop() override;
};

}  // namespace quendel
