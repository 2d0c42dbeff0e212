#pragma once

namespace dorive {

// The speech-synthesis engines of the SDK, for callers that choose one by name.
enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    inflect,
};

}  // namespace dorive
