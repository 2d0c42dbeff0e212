#pragma once

#include "textnorm.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace textnorm::testing {

// One row of a reader's table: the spoken text and its written form, or nothing when the reader declines.
struct ReaderCase {
    std::string text;
    std::optional<std::string> written;
};

// Takes a string returned by the C interface, releases it, and gives its text (nothing for NULL).
inline std::optional<std::string> taken(char* result) {
    struct Free {
        void operator()(char* p) const { textnorm_free_string(p); }
    };
    std::unique_ptr<char, Free> owned(result);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

// Spoken-to-written through the C interface: one expression, or a whole sentence.
inline std::optional<std::string> writtenExpression(const std::string& text) {
    return taken(textnorm_normalize(text.c_str()));
}
inline std::optional<std::string> writtenSentence(const std::string& text) {
    return taken(textnorm_normalize_sentence(text.c_str()));
}

// One row of a case table in tests/textnorm/data: the fault class, the direction, the C call, the input and the
// expected output, tab-separated; a line that starts with '#' is a comment.
struct CaseRow {
    int line = 0;
    std::string group;
    std::string direction;
    std::string call;
    std::string input;
    std::string expected;
};

// "\t", "\n" and "\\" in a field of a case table.
inline std::string unescapedCaseField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

// The rows of data/`name`, read from beside the test sources. A line of the wrong shape gives a row with an empty
// group, so that the test that reads the table fails on it.
inline std::vector<CaseRow> caseTable(const std::string& name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name);
    std::vector<CaseRow> rows;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(text);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() != 5) fields.assign(5, "");
        rows.push_back({line, fields[0], fields[1], fields[2], unescapedCaseField(fields[3]),
                        unescapedCaseField(fields[4])});
    }
    return rows;
}

}  // namespace textnorm::testing
