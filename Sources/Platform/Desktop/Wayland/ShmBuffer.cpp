/*
 * Creates a picture in memory shared with the compositor. It makes an anonymous in-memory file of
 * width × height × 4 bytes, maps it for the caller to draw into, and hands its descriptor to the
 * compositor through a pool. One ARGB8888 buffer spans the whole file, and the pool is dropped at
 * once. The buffer's release event clears the busy flag that markBusy set, and the destructor
 * destroys the buffer before it unmaps the memory.
 */
#include "Platform/Desktop/Wayland/ShmBuffer.hpp"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

namespace platform::desktop::wayland {

std::unique_ptr<ShmBuffer> ShmBuffer::make(wl_shm* shm, int width, int height) {
    // A side of 16385 or a zero width returns nullptr before any descriptor is opened.
    if (!shm || width <= 0 || height <= 0 || width > largestSide || height > largestSide) return nullptr;
    // At most 16384 × 16384 × 4 bytes: within the int the pool's size is given in.
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int fd = ::memfd_create("quendel-overlay", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // The compositor receives its own copy of the descriptor with this request, so ours is closed
    // right after.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(size));
    ::close(fd);
    std::unique_ptr<ShmBuffer> made(new ShmBuffer());
    made->width_ = width;
    made->height_ = height;
    made->size_ = size;
    made->pixels_ = static_cast<std::uint8_t*>(mapped);
    made->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the memory it was made from.
    wl_shm_pool_destroy(pool);
    // The listener's data is the object itself; destroying the buffer in the destructor stops
    // further release events from reaching a freed object.
    static const wl_buffer_listener listener = {.release = &ShmBuffer::onRelease};
    wl_buffer_add_listener(made->buffer_, &listener, made.get());
    return made;
}

ShmBuffer::~ShmBuffer() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pixels_) ::munmap(pixels_, size_);
}

void ShmBuffer::onRelease(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy_ = false; }

}  // namespace platform::desktop::wayland
