#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace dorive {

class ARPAError : public platform::LocalizedError {
public:
    static ARPAError cannotOpen(const std::string& path) { return ARPAError("Cannot open ARPA file: " + path, path); }
    const std::string& path() const { return path_; }

private:
    ARPAError(std::string description, std::string path)
        : platform::LocalizedError(std::move(description)), path_(std::move(path)) {}
    std::string path_;
};

// The unigram and bigram tables of a word language model in the ARPA back-off format, as natural logarithms.
// Higher orders are read past. A value; it can also be filled by hand.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;  // 0 when the file gives none
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    // The score of a word missing from the unigrams.
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Reads the file line by line (never whole). Entry fields are separated by runs of spaces and tabs; a line
    // whose first field is not a number, or that is not UTF-8, is skipped with a warning. Reading stops at "\end\".
    // Throws ARPAError when the file cannot be opened.
    static ARPALanguageModel load(const std::filesystem::path& from);

    // The bigram's own log-probability when listed, else the previous word's back-off plus the word's unigram.
    float score(const std::string& word, const std::optional<std::string>& prev) const;
};

// Lines of a file read in 64 KiB chunks; a final line without a line feed counts. Bytes are returned as they
// stand (the caller checks the encoding).
class ARPALineReader {
public:
    // None when the file cannot be opened.
    static std::optional<ARPALineReader> open(const std::filesystem::path& path);
    ARPALineReader(ARPALineReader&& other) noexcept;
    ARPALineReader& operator=(ARPALineReader&&) = delete;
    ~ARPALineReader();

    // The next line without its line feed, or none at the end. Throws ARPAError when a read fails.
    std::optional<std::string> readLine();

    static constexpr std::size_t chunkSize = 65536;

private:
    ARPALineReader(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    std::FILE* file_;
    std::string path_;
    std::string buffer_;
    std::size_t start_ = 0;  // bytes before it were returned already
    bool eof_ = false;
};

}  // namespace dorive
