#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// Tag of one character in the word segmenter: first, inner or last character of a word of two or more
// characters, or a word of its own. The raw values index every table.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int rawValue);

// The segmenter's log-probability tables: start scores per state, transition scores trans[from][to] and
// emission scores per known character (four values in state order). Files: "jieba_hmm_start.bin" (16
// bytes), "jieba_hmm_trans.bin" (64 bytes) and "jieba_hmm_emit.bin" (20-byte records: code point, four
// scores), all little-endian 32-bit floats.
class MandarinJiebaHmmTables {
public:
    using Scores = std::array<double, 4>;
    using Emissions = std::unordered_map<std::string, Scores>;

    // Emission score in every state of a character missing from the table.
    static constexpr double unknownCharLogProb = -3.14e38;

    class LoadError : public platform::LocalizedError {
    public:
        enum class Kind { truncated, wrongSize };
        static LoadError truncated(std::string what);
        static LoadError wrongSize(std::string what, std::int64_t expected, std::int64_t actual);
        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        LoadError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
        Kind kind_;
        std::string payload_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
    };

    // Emission keys are kept composed (NFC), so canonically equivalent characters share a row.
    MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, Emissions emit);
    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::span<const std::uint8_t> startData, std::span<const std::uint8_t> transData,
                           std::span<const std::uint8_t> emitData);

    // Reads the three files from the folder; a read error is thrown as it is.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    struct EncodedFiles {
        std::vector<std::uint8_t> start;
        std::vector<std::uint8_t> trans;
        std::vector<std::uint8_t> emit;
    };
    // The inverse of the parser: floats narrowed to 32 bits, emission records sorted by code point, a key
    // written under its first scalar (an empty key is skipped).
    static EncodedFiles encoded(const Scores& start, const std::array<Scores, 4>& trans, const Emissions& emit);

    const Scores& start() const { return start_; }
    const std::array<Scores, 4>& trans() const { return trans_; }
    const Emissions& emit() const { return emit_; }
    // The emission scores of one character, or null when it is unknown.
    const Scores* emission(std::string_view character) const;

private:
    Scores start_{};
    std::array<Scores, 4> trans_{};
    Emissions emit_;
};

// The four-state word segmenter: the most probable tag sequence of the characters (Viterbi), cut into words.
// A value; copies share the tables.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables);

    const MandarinJiebaHmmTables& tables() const { return *tables_; }
    // Words whose concatenation is the text. Ties keep the earlier allowed predecessor, and the text ends
    // in a multi-character word unless a single-character word scores strictly better.
    std::vector<std::string> segment(std::string_view text) const;
    // The words' lengths in characters, over a text already split into characters.
    std::vector<std::size_t> wordLengths(const std::vector<std::string>& characters) const;

private:
    std::shared_ptr<const MandarinJiebaHmmTables> tables_;
};

}  // namespace dorive
