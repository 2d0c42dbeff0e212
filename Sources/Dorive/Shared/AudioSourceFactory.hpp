#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AudioSampleSource.hpp"

#include <filesystem>

namespace dorive {

struct DiskBackedSource {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds the whole conversion took
};

// Makes disk-backed sample sources: decodes an audio file of any format block by block, converts it to mono
// 32-bit float at the requested rate through one streaming resampler and appends it to a temporary file
// "dorive-streaming-<UUID>.raw" in the temporary folder, which is then mapped. Neither the decoded input nor
// the converted signal is ever held whole in memory.
class AudioSourceFactory {
public:
    AudioSourceFactory();

    // Every failure is an AudioSourceError (processingFailed); a failure after the temporary file was made
    // removes it again, so a broken recording leaves nothing behind.
    DiskBackedSource makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

private:
    AppLogger logger_;
};

}  // namespace dorive
