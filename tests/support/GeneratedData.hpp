#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The folder <build>/test-data/<name> written by a Python script (run with Debian's /usr/bin/python3 as
// `script FOLDER`), made on first use: when <name>/<marker> is missing the script writes into a staging folder
// that is then renamed into place, so concurrent test processes race safely. Throws std::runtime_error when the
// script fails.
std::filesystem::path generatedData(const std::filesystem::path& script, const std::string& name,
                                    const std::string& marker);

}  // namespace testsupport
