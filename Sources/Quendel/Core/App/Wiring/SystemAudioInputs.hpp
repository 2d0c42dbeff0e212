#pragma once

#include "Quendel/Core/App/Collaborators.hpp"

namespace quendel {

// The sound server's capture devices; Linux asks no permission for the microphone, so it is always granted.
class SystemAudioInputs : public AudioInputs {
public:
    MicrophonePermission permission() const override;
    bool requestPermission() override;
    std::vector<AudioInput> inputs() const override;
    std::optional<AudioInput> device(const std::string& uid) const override;
    std::optional<AudioInput> systemDefault() const override;
};

}  // namespace quendel
