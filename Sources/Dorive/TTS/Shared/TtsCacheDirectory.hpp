#pragma once

#include <filesystem>

namespace dorive::TtsCacheDirectory {

// The synthesis cache root "<home>/.cache/dorive", created with its parents when nothing stands there (an
// existing item of any kind counts as present). Throws platform::files::FileError when it cannot be created.
std::filesystem::path ensure();

// "Models" inside the root, where the engines' repository folders live by default; created when missing.
std::filesystem::path ensureModelsRoot();

}  // namespace dorive::TtsCacheDirectory
