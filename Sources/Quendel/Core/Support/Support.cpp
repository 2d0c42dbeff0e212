#include "Quendel/Core/Support/Support.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Core/Support/Log.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace quendel {
namespace fs = std::filesystem;

namespace {

// Follows symbolic links, as the platform's "file exists" test does.
bool existsAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

void moveFromPreviousFolder(const fs::path& base, const fs::path& target) {
    for (std::string_view previous : Support::previousIdentifiers) {
        const fs::path old = base / previous;
        if (!existsAt(old)) continue;
        std::error_code error;
        fs::rename(old, target, error);
        if (error) {
            Log::logger().error("Не удалось перенести данные из " + std::string(previous) + ": " + error.message());
            return;
        }
        // The marker only tells where the data came from; losing it costs nothing.
        std::ofstream marker(target / Support::markerFileName, std::ios::binary | std::ios::trunc);
        marker << previous;
        Log::logger().info("Данные переехали из " + std::string(previous) + " в " + std::string(Support::identifier));
        return;
    }
}

}  // namespace

fs::path Support::folder() {
    const fs::path base = platform::files::applicationSupportDirectory();
    const fs::path target = base / identifier;
    // Checked at every call, so the move happens at most once: only while the new folder is missing.
    if (!existsAt(target)) moveFromPreviousFolder(base, target);
    std::error_code ignored;
    fs::create_directories(target, ignored);
    return target;
}

}  // namespace quendel
