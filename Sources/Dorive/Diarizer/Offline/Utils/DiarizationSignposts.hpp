#pragma once

#include "Platform/Log/Signposter.hpp"

#include <string>

namespace dorive {

// The points-of-interest signposter of the diarization stages (subsystem "com.dorive.diarization").
platform::Signposter diarizationSignposter();

// One named interval: begun when made, ended when it goes out of scope, so every return ends it.
class SignpostInterval {
public:
    SignpostInterval(const platform::Signposter& signposter, std::string name);
    ~SignpostInterval();
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

private:
    const platform::Signposter& signposter_;
    std::string name_;
    platform::SignpostIntervalState state_;
};

}  // namespace dorive
