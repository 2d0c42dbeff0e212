// The chunk-embedding export file of whole-file diarization.

#include "Dorive/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Platform/Files/Files.hpp"

#include <charconv>
#include <cmath>

namespace dorive {

namespace {

// JSON numbers in their shortest round-trip form for their own precision; null for what JSON cannot hold.
template <typename Float>
void appendNumber(std::string& out, Float value, std::int64_t& nonFinite) {
    // NaN and infinities are written as null and counted, since JSON has no literal for them; the
    // export method logs the total once.
    if (!std::isfinite(value)) {
        out += "null";
        ++nonFinite;
        return;
    }
    // Forty characters exceed the longest shortest-form text of a float or a double, so to_chars
    // always fits here.
    char buffer[40];
    // Without a format argument, to_chars gives the shortest text that reads back to the same
    // value of that type, so a float 0.1f prints as 0.1 rather than as a widened double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <typename Float>
void appendArray(std::string& out, const std::vector<Float>& values, std::int64_t& nonFinite) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        appendNumber(out, values[i], nonFinite);
    }
    out += ']';
}

}  // namespace

// Builds one JSON array of objects in embedding order; each object takes its cluster from the same
// index of the parallel assignments vector.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments,
                                              const std::string& path) const {
    std::string out = "[";
    std::int64_t nonFinite = 0;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        if (i) out += ',';
        out += "{\"chunkIndex\":" + std::to_string(e.chunkIndex) + ",\"speakerIndex\":" + std::to_string(e.speakerIndex) +
               ",\"startFrame\":" + std::to_string(e.startFrame) + ",\"endFrame\":" + std::to_string(e.endFrame) +
               ",\"startTime\":";
        appendNumber(out, e.startTime, nonFinite);
        out += ",\"endTime\":";
        appendNumber(out, e.endTime, nonFinite);
        out += ",\"embedding256\":";
        appendArray(out, e.embedding256, nonFinite);
        out += ",\"rho128\":";
        appendArray(out, e.rho128, nonFinite);
        // Embeddings past the end of assignments get cluster -1, so a shorter assignments vector
        // still yields a complete file.
        out += ",\"cluster\":" + std::to_string(i < assignments.size() ? assignments[i] : -1) + "}";
    }
    out += ']';
    // Written atomically, so a reader never sees a partial file; the warning and info logs follow
    // only a successful write.
    platform::files::writeAtomically(path, out);
    if (nonFinite > 0) {
        logger_.warning("Embedding export wrote " + std::to_string(nonFinite) + " non-finite values as null");
    }
    logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace dorive
