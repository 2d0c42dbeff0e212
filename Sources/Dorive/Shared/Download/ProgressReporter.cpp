/*
 * Turns byte and file counts into a share of the progress bar, scaled by downloadPhaseWeight, and
 * passes it to the handler. downloadFraction is the formula both paths use. ProgressReporter makes
 * a per-file byte callback that keeps no state between calls. ConcurrentProgress adds completed
 * bytes to the bytes still in flight across several files under one mutex, and only ever raises
 * the value it reports. Its byte callbacks fill the in-flight map, and completeFile moves a file
 * from that map into the completed totals.
 */
#include "Dorive/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace dorive {

double downloadFraction(std::int64_t doneBytes, std::int64_t totalBytes, int doneFiles, int totalFiles) {
    if (totalFiles < 1) return 1.0;
    // A known byte total wins, and overshoot is clamped: 150 done of 100 gives 1.5, reported as
    // 1.0.
    if (totalBytes >= 1) return std::min(static_cast<double>(doneBytes) / static_cast<double>(totalBytes), 1.0);
    // With no byte total, progress counts files instead: 2 done of 4 gives 0.5.
    return std::min(static_cast<double>(doneFiles) / static_cast<double>(totalFiles), 1.0);
}

std::optional<ByteCallback> ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                                int fileIndex, int totalFiles) const {
    if (!handler) return std::nullopt;
    return ByteCallback([handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
                         totalFiles](std::int64_t received, std::int64_t) {
        // With no byte total the callback stays silent, because passing 0 done files would report
        // a fraction of 0.
        if (totalBytes < 1) return;
        // Bytes of earlier files are added to this file's count: baseBytes 300 plus 50 received of
        // 1000 gives 0.35, which is then multiplied by the weight.
        const double fraction = downloadFraction(baseBytes + received, totalBytes, 0, totalFiles);
        handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
    });
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

std::optional<ByteCallback> ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return std::nullopt;
    // Captures this, so every call reads and writes the shared counters under lock_.
    return ByteCallback([this, fileIndex](std::int64_t received, std::int64_t) {
        if (totalBytes_ <= 0) return;
        std::lock_guard guard(lock_);
        // Assigns rather than adds: the latest received count replaces the previous one for this
        // file.
        state_.inFlightBytes[fileIndex] = received;
        // The phase shows the number of completed files, not this file's index.
        emitLocked(state_, state_.completedFiles);
    });
}

void ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    // The file leaves the in-flight map before its size is added, so its bytes are not counted
    // twice; a negative size counts as 0.
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(bytes, 0);
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
}

void ConcurrentProgress::emitLocked(Counters& state, int phaseFiles) {
    std::int64_t done = state.completedBytes;
    for (const auto& [index, bytes] : state.inFlightBytes) done += bytes;
    const double fraction = downloadFraction(done, totalBytes_, phaseFiles, totalFiles_);
    // Keeps the highest value so far, so the bar does not move back when a restarted file reports
    // fewer in-flight bytes.
    const double value = std::max(state.maxFraction, reporter_.downloadPhaseWeight * fraction);
    state.maxFraction = value;
    if (reporter_.handler) {
        reporter_.handler(DownloadProgress{value, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace dorive
