#pragma once

#include "Platform/Files/Bundle.hpp"

namespace dorive {

// The SDK's own resources: the folder "Dorive_Dorive.bundle" beside the program, made on first use.
const platform::files::Bundle& moduleBundle();

}  // namespace dorive
