/*
 * Builds a named test data folder at most once. It runs a Python script into a staging folder of
 * its own and renames that folder into place. The marker file is what shows the folder is
 * complete, both before the run and after it.
 */
#include "support/GeneratedData.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#ifndef QUENDEL_TEST_DATA_DIR
#error "QUENDEL_TEST_DATA_DIR must name the build folder's test data"
#endif

namespace testsupport {

namespace fs = std::filesystem;

fs::path generatedData(const fs::path& script, const std::string& name, const std::string& marker) {
    const fs::path folder = fs::path(QUENDEL_TEST_DATA_DIR) / name;
    if (fs::exists(folder / marker)) return folder;
    fs::create_directories(folder.parent_path());
    // The process id in the staging name keeps concurrent processes out of each other's staging
    // folders. The removal below clears leftovers from an earlier run with the same id.
    const fs::path staging = folder.string() + ".staging-" + std::to_string(::getpid());
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + staging.string() + "'";
    const int status = std::system(command.c_str());
    if (status != 0 || !fs::exists(staging / marker)) {
        fs::remove_all(staging, ignored);
        throw std::runtime_error("Test data could not be made: " + command);
    }
    // Renaming onto a folder that another process has already filled fails, and that error is
    // ignored; the marker check below decides the outcome.
    fs::rename(staging, folder, ignored);
    fs::remove_all(staging, ignored);  // another process got there first
    if (!fs::exists(folder / marker)) throw std::runtime_error("Test data missing: " + (folder / marker).string());
    return folder;
}

}  // namespace testsupport
