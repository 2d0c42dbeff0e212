// The program a launch starts: the desktop entry and the link in bin/ name it, and so does the dictation command
// of a desktop's own shortcut, which GNOME runs again at every key repeat while the keys are held. It asks a
// running instance for the dictation toggle itself, loading nothing but the C++ and POSIX libraries, so that the
// commands of a held shortcut end with the keys. Everything else (a window to show, no instance to ask) it hands
// to the application program beside it, with the arguments and the environment as they came (activation tokens
// among them).

#include "Quendel/Launch/InstancePlace.hpp"
#include "Quendel/Launch/InstanceRequest.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

int main(int argc, char** argv) {
    using quendel::InstanceRequest;
    bool toggle = false;
    for (int i = 1; i < argc; ++i) toggle = toggle || std::string_view(argv[i]) == "--toggle-dictation";
    if (toggle) {
        const InstanceRequest request{InstanceRequest::Kind::toggleDictation, {}, InstanceRequest::processStart()};
        // The application program asks again where nothing answers here: it waits for an instance between
        // taking its lock and listening, and says why it cannot tell whether one runs.
        for (const auto& folder : quendel::InstancePlace::search().folders) {
            const auto answer = request.ask(quendel::InstancePlace::socketFile(folder), std::chrono::milliseconds(0));
            if (answer != InstanceRequest::Answer::unreachable) return request.report(answer);
        }
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto program = (error ? std::filesystem::path() : self.parent_path()) / QUENDEL_APPLICATION_PROGRAM;
    ::execv(program.c_str(), argv);
    InstanceRequest::log().error("Не удалось запустить " + program.string() + ": " + std::strerror(errno));
    return 127;
}
