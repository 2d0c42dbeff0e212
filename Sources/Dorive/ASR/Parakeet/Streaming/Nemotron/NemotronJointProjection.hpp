#pragma once

#include <cstdint>

namespace dorive {

// The width P of the multilingual joint's projected vectors: "encoder_proj" [1, T, P] and "decoder" [1, P, 1].
inline constexpr std::int64_t nemotronJointProjectionWidth = 640;

}  // namespace dorive
