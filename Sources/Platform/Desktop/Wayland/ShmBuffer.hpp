#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct wl_buffer;
struct wl_shm;

namespace platform::desktop::wayland {

// A picture the compositor reads from memory shared with it: premultiplied ARGB, 32 bits a pixel, in a file
// of its own in memory. It is busy from its attachment to a surface until the compositor releases it, and
// must not be drawn into meanwhile. Main thread only (its release arrives on the connection's dispatch).
class ShmBuffer {
public:
    // Nullptr when the size is empty or too large, or the memory cannot be had.
    static std::unique_ptr<ShmBuffer> make(wl_shm* shm, int width, int height);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // Pixels wider or higher than this are refused: no output is that large, and the byte count stays small.
    static constexpr int largestSide = 16384;

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }
    std::uint8_t* pixels() const { return pixels_; }
    wl_buffer* buffer() const { return buffer_; }

    bool busy() const { return busy_; }
    // Called on attaching it to a surface: the compositor holds it until its release.
    void markBusy() { busy_ = true; }

private:
    ShmBuffer() = default;
    static void onRelease(void* data, wl_buffer* buffer);

    int width_ = 0;
    int height_ = 0;
    std::size_t size_ = 0;
    std::uint8_t* pixels_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    bool busy_ = false;
};

}  // namespace platform::desktop::wayland
