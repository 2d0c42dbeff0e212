#pragma once

#include <string_view>

// The product name, written in lower case; joined into the phrase texts that mention it.
#define QUENDEL_PRODUCT_NAME "quendel"

namespace quendel {
inline constexpr std::string_view productName = QUENDEL_PRODUCT_NAME;
}
