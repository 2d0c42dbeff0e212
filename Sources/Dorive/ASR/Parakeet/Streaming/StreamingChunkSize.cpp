/*
 * Maps each chunk-size case to its fixed geometry. The values live in function-local statics, so
 * returned references stay valid for the program's lifetime.
 */
#include "Dorive/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"

namespace dorive {

const StreamingChunkGeometry& geometry(StreamingChunkSize size) {
    // Worked check for ms160: 2560 / 16 = 160 ms, and (2560 + 112) / 160 + 1 = 16 + 1 = 17 mel
    // frames.
    static const StreamingChunkGeometry ms160{2560, 160, 17, 1280, 2, 16, "160ms"};
    static const StreamingChunkGeometry ms320{10080, 630, 64, 5120, 4, 9, "320ms"};
    static const StreamingChunkGeometry ms1280{20480, 1280, 129, 20480, 16, 16, "1280ms"};
    switch (size) {
        case StreamingChunkSize::ms160: return ms160;
        case StreamingChunkSize::ms320: return ms320;
        case StreamingChunkSize::ms1280: return ms1280;
    }
    // Reached only for a value outside the three enum cases.
    return ms320;
}

}  // namespace dorive
