#pragma once

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <vector>

namespace platform::desktop {

// Whole input events from a non-blocking descriptor: a device node hands them over whole, a pipe may cut one
// anywhere, so a piece is kept until the rest arrives.
class InputEventReader {
public:
    enum class Status {
        waiting,  // everything there was has been read
        ended,    // the other end is gone (a pipe closed)
        failed,   // a read error, such as ENODEV when the device was unplugged; see error()
    };

    // Appends the events the descriptor holds now; at most a bounded number per call, so that one busy
    // device cannot starve the others (poll reports it readable again).
    Status read(int fd, std::vector<input_event>& out);
    int error() const { return error_; }

private:
    std::array<unsigned char, sizeof(input_event)> partial_{};
    std::size_t partialSize_ = 0;
    int error_ = 0;
};

}  // namespace platform::desktop
