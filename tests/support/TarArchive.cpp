/*
 * Writes test tar archives with libarchive and reads a folder tree back into entries for them.
 * writeTarGz sets up a gzip-filtered pax writer, then emits each TarEntry as a header, followed by
 * its bytes only for regular files; check turns any libarchive status below ARCHIVE_WARN into an
 * exception. entriesOf walks a tree with lstat and gives entries that writeTarGz can take as they
 * are, the root folder first.
 */
#include "support/TarArchive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

namespace testsupport {

namespace {

// The deleters let unique_ptr free the writer and each entry on every exit, including when check
// throws partway through.
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

void check(archive* writer, int status, const char* step) {
    // ARCHIVE_OK and ARCHIVE_WARN both pass; only lower statuses such as ARCHIVE_FAILED and
    // ARCHIVE_FATAL throw, with the step name and libarchive's message, or "failed" when it has
    // none.
    if (status < ARCHIVE_WARN) {
        const char* why = archive_error_string(writer);
        throw std::runtime_error(std::string("writing a test archive: ") + step + ": " + (why ? why : "failed"));
    }
}

}  // namespace

void writeTarGz(const std::filesystem::path& archivePath, const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
    archive* w = writer.get();
    // The filter and the format are set before the file is opened, which is the order libarchive's
    // writer takes them in.
    check(w, archive_write_add_filter_gzip(w), "gzip");
    check(w, archive_write_set_format_pax_restricted(w), "format");
    check(w, archive_write_open_filename(w, archivePath.c_str()), "open");
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry* e = entry.get();
        archive_entry_set_pathname(e, item.path.c_str());
        archive_entry_set_perm(e, item.mode);
        // Every entry gets the same fixed modification time, so equal entry lists give equal
        // headers.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (item.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
                break;
            case TarEntry::Kind::folder: archive_entry_set_filetype(e, AE_IFDIR); break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, item.target.c_str());
                break;
            // A hard link is written as a regular-file header that names its target, with size 0
            // and no data.
            case TarEntry::Kind::hardLink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, item.target.c_str());
                archive_entry_set_size(e, 0);
                break;
            case TarEntry::Kind::characterDevice:
                archive_entry_set_filetype(e, AE_IFCHR);
                archive_entry_set_rdevmajor(e, 1);
                archive_entry_set_rdevminor(e, 3);
                break;
            case TarEntry::Kind::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        check(w, archive_write_header(w, e), "header");
        // Only files with content get data; hard links, devices, fifos and empty files stop at the
        // header.
        if (item.kind == TarEntry::Kind::file && !item.content.empty()) {
            const auto written = archive_write_data(w, item.content.data(), item.content.size());
            // A negative or short write is turned into ARCHIVE_FATAL so that check throws.
            if (written < 0 || static_cast<std::size_t>(written) != item.content.size()) check(w, ARCHIVE_FATAL, "data");
        }
    }
    check(w, archive_write_close(w), "close");
}

std::vector<TarEntry> entriesOf(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());  // a folder sorts before what it holds
    std::vector<TarEntry> entries{TarEntry::folder(prefix, 0755)};
    for (const auto& path : paths) {
        struct stat info {};
        // lstat describes a symlink itself, not what it points at.
        if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
        TarEntry entry;
        // For folder /t/src, a path /t/src/a/b.txt and prefix "pkg", the name is "pkg/a/b.txt",
        // always with forward slashes.
        entry.path = prefix + "/" + path.lexically_relative(folder).generic_string();
        entry.mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode)) {
            entry.kind = TarEntry::Kind::folder;
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = TarEntry::Kind::symlink;
            entry.target = std::filesystem::read_symlink(path).string();
        } else {
            std::ifstream in(path, std::ios::binary);
            entry.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace testsupport
