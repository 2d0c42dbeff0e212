#pragma once

#include "Platform/System/Uuid.hpp"

namespace quendel {

using platform::Uuid;

}  // namespace quendel
