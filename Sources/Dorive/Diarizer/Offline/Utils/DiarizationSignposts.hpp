#pragma once

#include "Platform/Log/Signposter.hpp"

namespace dorive {

// The points-of-interest signposter of the diarization stages (subsystem "com.dorive.diarization").
platform::Signposter diarizationSignposter();

using platform::SignpostInterval;

}  // namespace dorive
