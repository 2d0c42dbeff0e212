#pragma once

#include <string_view>

// The product's name as people read it; joined into the phrase texts that mention it. The program file, its
// folders, window class and application id stay in lower case ("quendel"): stored paths and the desktop's
// window matching rely on them.
#define QUENDEL_PRODUCT_NAME "Quendel"

namespace quendel {
inline constexpr std::string_view productName = QUENDEL_PRODUCT_NAME;
}
