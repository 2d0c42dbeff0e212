#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace dorive {

// Turns the byte counts of one file of a download into a share of the whole progress bar; the download
// phase fills downloadPhaseWeight of it.
struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    // A callback for the file at fileIndex after baseBytes of earlier files; none when there is no handler.
    // It keeps no memory between calls, so a restarted file may report less than before.
    std::optional<ByteCallback> liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                  int totalFiles) const;
};

// The share of the work done: 1 when there are no files, else by bytes when the total is known, else by files.
double downloadFraction(std::int64_t doneBytes, std::int64_t totalBytes, int doneFiles, int totalFiles);

// Progress of several files fetched at once. The reported fraction never falls; the handler is called under
// the object's lock, so it must be quick and must not call back into this object.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    // A callback recording the bytes of the file at fileIndex; none when there is no handler. The object must
    // outlive the callback (it lives for the whole download).
    std::optional<ByteCallback> liveBytesCallback(int fileIndex);
    void completeFile(int fileIndex, std::int64_t bytes);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    void emitLocked(Counters& state, int phaseFiles);

    std::mutex lock_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

}  // namespace dorive
