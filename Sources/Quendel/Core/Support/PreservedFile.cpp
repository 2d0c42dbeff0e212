#include "Quendel/Core/Support/PreservedFile.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Core/Support/Log.hpp"

#include <system_error>

namespace quendel {
namespace fs = std::filesystem;

fs::path preserveAside(const fs::path& file) {
    const std::string base = file.filename().string() + ".unreadable";
    for (int number = 1; number < 1000; ++number) {
        const fs::path candidate = file.parent_path() / (number == 1 ? base : base + "-" + std::to_string(number));
        std::error_code error;
        if (fs::exists(fs::symlink_status(candidate, error))) continue;
        fs::copy_file(file, candidate, fs::copy_options::none, error);
        if (error == std::errc::file_exists) continue;
        if (error) {
            // What cannot be read cannot be copied (no read permission, not a regular file): it is moved
            // aside instead, so that the write that follows does not destroy it.
            std::error_code moveError;
            fs::rename(file, candidate, moveError);
            if (moveError) throw platform::files::FileError("copy aside", file, error.message());
        }
        Log::logger().info("Нечитаемый файл " + file.filename().string() + " сохранён как " +
                           candidate.filename().string());
        return candidate;
    }
    throw platform::files::FileError("copy aside", file, "no free name for the copy");
}

void preserveIfUnreadable(const fs::path& file, const std::function<bool(const std::string&)>& isReadable) {
    std::string content;
    try {
        content = platform::files::readText(file);
    } catch (const platform::files::FileError&) {
        // Missing: nothing to keep. There but unreadable: kept aside all the same.
        std::error_code error;
        if (fs::exists(fs::symlink_status(file, error))) preserveAside(file);
        return;
    }
    if (!isReadable(content)) preserveAside(file);
}

}  // namespace quendel
