/*
 * Keeps the dictation history in memory and in one JSON file. The constructor loads what it can
 * and marks a file it could not fully read. add, remove and clear each change the list under
 * lock_, take a numbered copy through changed(), release the lock and pass the copy to write().
 * write() runs one writer at a time on writeLock_, skips copies older than the last one written,
 * and moves an unreadable original aside once before replacing the file.
 */
#include "Quendel/Core/History/HistoryStore.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/Files/JsonFile.hpp"
#include "Quendel/Core/Support/ErrorDescription.hpp"
#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/PreservedFile.hpp"
#include "Quendel/Core/Support/Support.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace quendel {

HistoryStore::HistoryStore() : HistoryStore(Support::folder()) {}

HistoryStore::HistoryStore(std::filesystem::path folder) : fileURL_(std::move(folder) / fileName) {
    std::string bytes;
    try {
        bytes = platform::files::readText(fileURL_);
    } catch (const platform::files::FileError&) {
        // No history yet; or one that is there but cannot be read, which the first write keeps aside.
        std::error_code error;
        // symlink_status looks at the entry itself, so a dangling link still counts as something
        // to keep aside; with nothing at the path there is nothing to keep.
        keepOriginal_ = std::filesystem::exists(std::filesystem::symlink_status(fileURL_, error));
        return;
    }
    const auto json = platform::parseJsonIfValid(bytes);
    if (!json || !json->is_array()) {
        keepOriginal_ = true;
        return;
    }
    entries_.reserve(json->size());
    for (const nlohmann::json& element : *json) {
        try {
            entries_.push_back(HistoryEntry::decode(element));
        } catch (const std::exception&) {
            keepOriginal_ = true;  // one bad entry costs only itself
        }
    }
}

HistoryStore::Snapshot HistoryStore::changed() {
    return Snapshot{entries_, ++revision_};
}

void HistoryStore::add(HistoryEntry entry) {
    Snapshot snapshot;
    {
        std::lock_guard guard(lock_);
        const std::size_t before = entries_.size();
        entries_.push_back(std::move(entry));
        // Loading does not trim, so before may exceed the limit: with before = 20,000 one entry is
        // erased, and with 20,005 six are, which leaves 20,000 either way.
        if (before >= limit) {
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(before - (limit - 1)));
        }
        snapshot = changed();
    }
    write(snapshot);
}

void HistoryStore::remove(const Uuid& id) {
    Snapshot snapshot;
    {
        std::lock_guard guard(lock_);
        std::erase_if(entries_, [&](const HistoryEntry& entry) { return entry.id == id; });
        snapshot = changed();
    }
    write(snapshot);
}

void HistoryStore::clear() {
    Snapshot snapshot;
    {
        std::lock_guard guard(lock_);
        entries_.clear();
        snapshot = changed();
    }
    write(snapshot);
}

std::vector<HistoryEntry> HistoryStore::all() const {
    std::lock_guard guard(lock_);
    return {entries_.rbegin(), entries_.rend()};
}

void HistoryStore::write(const Snapshot& snapshot) {
    std::lock_guard guard(writeLock_);
    // Writers on several threads may arrive out of order: a copy older than the file is not written.
    if (snapshot.revision <= writtenRevision_) return;
    try {
        nlohmann::ordered_json json = nlohmann::ordered_json::array();
        for (const HistoryEntry& entry : snapshot.entries) json.push_back(entry.encode());
        // Invalid UTF-8 in a text is replaced instead of throwing, so one odd entry cannot block
        // every later write.
        const std::string bytes = json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (keepOriginal_) {
            preserveAside(fileURL_);
            keepOriginal_ = false;
        }
        platform::files::writeAtomically(fileURL_, bytes);
        // This is set only once the file is written, so after a failed write the next change
        // writes again.
        writtenRevision_ = snapshot.revision;
    } catch (const std::exception& error) {
        Log::logger().error("Не удалось записать историю: " + describe(error));
    }
}

}  // namespace quendel
