/*
 * Reads ARPA back-off language model files into unigram and bigram tables and scores words against
 * them. ARPALineReader owns a C FILE handle and serves lines from a buffer refilled in chunks.
 * load pulls each line, skips invalid UTF-8, tracks the current section from backslash headers,
 * and stores entries of the 1-gram and 2-gram sections converted from base-10 to natural
 * logarithms. Lines of other sections are parsed but dropped. score looks up a bigram first and
 * falls back to back-off plus unigram.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Text/NumberFormat.hpp"
#include "Platform/Text/Unicode.hpp"

#include <utility>
#include <string_view>
#include <vector>

namespace dorive {

namespace {

// Covers space, tab, line feed, vertical tab, form feed and carriage return.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trimmed of white space and line breaks; the common ASCII case without a trip through Unicode.
std::string_view trimmedLine(std::string_view line, std::string& storage) {
    while (!line.empty() && isAsciiSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && isAsciiSpace(line.back())) line.remove_suffix(1);
    // Unicode white space can remain only when an edge byte is non-ASCII. The full trim then runs
    // and the result lives in storage, so the returned view is valid only until the next call.
    if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80)) {
        storage = platform::text::trimmed(line);
        return storage;
    }
    return line;
}

// Tools write fields apart by tabs, by spaces or by both; a run of them is one separator.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    // The caller's vector is reused; its views point into line and die with it.
    fields.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        // Runs of separators, such as trailing ones, add no empty field.
        if (at > begin) fields.push_back(line.substr(begin, at - begin));
    }
}

// A missing or unparsable back-off gives 0, meaning no penalty; e.g. "-0.5" becomes about -1.151.
float backoffOf(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size()) return 0;
    const auto value = platform::text::parseCFloat(fields[index]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0;
}

}  // namespace

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& path) {
    // Binary mode hands line endings to the caller unchanged, and a carriage return before a line
    // feed is removed later by trimmedLine.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    return ARPALineReader(file, path.string());
}

// The source's handle is nulled so its destructor does not close the file a second time.
ARPALineReader::ARPALineReader(ARPALineReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      eof_(other.eof_) {}

ARPALineReader::~ARPALineReader() {
    if (file_) std::fclose(file_);
}

std::optional<std::string> ARPALineReader::readLine() {
    // searched lets a retry scan only the newly read bytes for a line feed. E.g. with buffer
    // "ab\ncd" and start_ 0, the call returns "ab" and start_ becomes 3; the next call finds no
    // feed, compacts the buffer to "cd" and reads on.
    std::size_t searched = start_;
    while (true) {
        const std::size_t feed = buffer_.find('\n', searched);
        if (feed != std::string::npos) {
            std::string line = buffer_.substr(start_, feed - start_);
            start_ = feed + 1;
            return line;
        }
        // At end of file, a tail without a line feed is one last line; an empty tail yields none.
        if (eof_) {
            if (start_ >= buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            buffer_.clear();
            start_ = 0;
            return line;
        }
        // Drop what was returned already, then append the next chunk.
        buffer_.erase(0, start_);
        start_ = 0;
        searched = buffer_.size();
        // The buffer grows, the read goes straight into the new space, and the buffer then shrinks
        // to what arrived.
        buffer_.resize(searched + chunkSize);
        const std::size_t got = std::fread(buffer_.data() + searched, 1, chunkSize, file_);
        buffer_.resize(searched + got);
        // Zero bytes read means end of file unless the stream reports an error.
        if (got == 0) {
            if (std::ferror(file_)) throw ARPAError::cannotOpen(path_);
            eof_ = true;
        }
    }
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
    // The logger is a function-local static, built on first use.
    static const AppLogger logger("ARPALanguageModel");
    auto reader = ARPALineReader::open(from);
    if (!reader) throw ARPAError::cannotOpen(from.string());

    ARPALanguageModel model;
    std::string section;
    std::string storage;
    std::vector<std::string_view> fields;
    while (const auto raw = reader->readLine()) {
        if (!platform::text::isValidUtf8(*raw)) {
            logger.warning("Skipping malformed ARPA line: " + platform::text::sanitizeUtf8(*raw));
            continue;
        }
        const std::string_view line = trimmedLine(*raw, storage);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        // Any other backslash line starts a section, and its exact text selects the table used
        // below.
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;

        splitFields(line, fields);
        const auto logProb = fields.empty() ? std::nullopt : platform::text::parseCFloat(fields[0]);
        if (!logProb) {
            logger.warning("Skipping malformed ARPA line: " + std::string(line));
            continue;
        }
        // A later duplicate overwrites the earlier entry. Bigrams are keyed first by the history
        // word and then by the word.
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams[std::string(fields[1])] = Entry{*logProb * log10ToNat, backoffOf(fields, 2)};
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            model.bigrams[std::string(fields[1])][std::string(fields[2])] = Entry{*logProb * log10ToNat, backoffOf(fields, 3)};
        }
    }
    return model;
}

// E.g. with prev "the" and word "cat" not listed as a bigram, the result is the back-off of "the"
// (say -0.5) plus the unigram of "cat" (say -3.0), giving -3.5. An unknown prev adds no back-off.
float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto history = bigrams.find(*prev); history != bigrams.end()) {
            if (const auto pair = history->second.find(word); pair != history->second.end()) return pair->second.logProb;
        }
        if (const auto previous = unigrams.find(*prev); previous != unigrams.end()) backoff = previous->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace dorive
