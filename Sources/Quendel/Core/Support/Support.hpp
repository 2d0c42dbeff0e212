#pragma once

#include "Quendel/Launch/InstancePlace.hpp"

#include <array>
#include <filesystem>
#include <string_view>

namespace quendel {

// The application's support folder: settings, history, the model files the application downloads itself,
// and the working folder of the polishing agent.
struct Support {
    static constexpr std::string_view identifier = InstancePlace::identifier;
    // Folder names the product used before; their data moves into the support folder once.
    static constexpr std::array<std::string_view, 1> previousIdentifiers{"com.mirvane.app"};
    // Written into the support folder after a move; holds the previous folder name.
    static constexpr std::string_view markerFileName = ".renamed-from";

    // The application-support base folder ($XDG_DATA_HOME, else ~/.local/share) + identifier. When the folder
    // does not exist yet and a previous one does, the previous one is moved into its place first. The
    // folder is created when missing. Never fails: problems show later, when a file in it cannot be used.
    static std::filesystem::path folder();
};

inline std::filesystem::path quendelSupport() { return Support::folder(); }

}  // namespace quendel
