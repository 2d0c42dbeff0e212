#pragma once

#include "Quendel/Core/History/HistoryEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace quendel {

// The past dictations, oldest first, at most the newest 20,000, persisted as "history.json" and rewritten
// whole after every change. The lock guards only the list: the file is written after it is released, on the
// caller's thread, from a copy taken under the lock.
class HistoryStore {
public:
    static constexpr std::size_t limit = 20000;
    static constexpr std::string_view fileName = "history.json";

    // Loads the file of the support folder, or of `folder`. Unreadable entries are skipped and every readable
    // one kept; a file that cannot be read, or not as a list, gives an empty history. Either way the original
    // file is kept as "history.json.unreadable" before the first write replaces it. Loading never writes.
    HistoryStore();
    explicit HistoryStore(std::filesystem::path folder);

    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Appends an entry, keeps the newest 20,000, rewrites the file.
    void add(HistoryEntry entry);
    // Removes every entry with this identifier (the others keep their order), rewrites the file even when
    // nothing was removed. The screenshot files are not touched.
    void remove(const Uuid& id);
    // Empties the list and rewrites the file.
    void clear();
    // A copy of the entries, newest first.
    std::vector<HistoryEntry> all() const;

    // Runs fn with the entries (oldest first) while holding the lock.
    template <typename Fn>
    decltype(auto) withEntries(Fn&& fn) const {
        std::lock_guard guard(lock_);
        return std::forward<Fn>(fn)(static_cast<const std::vector<HistoryEntry>&>(entries_));
    }

    const std::filesystem::path& fileURL() const { return fileURL_; }

private:
    struct Snapshot {
        std::vector<HistoryEntry> entries;
        std::uint64_t revision = 0;
    };

    Snapshot changed();  // call with the lock held: takes the copy to write
    void write(const Snapshot& snapshot);

    std::filesystem::path fileURL_;

    mutable std::mutex lock_;
    std::vector<HistoryEntry> entries_;
    std::uint64_t revision_ = 0;  // counts changes, so that a slower writer never replaces a newer file

    std::mutex writeLock_;
    std::uint64_t writtenRevision_ = 0;
    bool keepOriginal_ = false;  // the file on disk holds something loading could not read
};

}  // namespace quendel
