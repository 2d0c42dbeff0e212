// The table of written-to-spoken cases in data/forward_cases.tsv, each row through the C entry it names: the
// expression entry with the input alone, or the sentence entry. The pass count of every class and entry is printed,
// so that a change shows what it mended and what it broke.
#include "textnorm.h"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using textnorm::testing::CaseRow;
using textnorm::testing::caseTable;
using textnorm::testing::taken;

std::optional<std::string> spokenByCall(const CaseRow& row) {
    if (row.call == "expression") return taken(textnorm_tn_normalize(row.input.c_str()));
    return taken(textnorm_tn_normalize_sentence(row.input.c_str()));
}

TEST(ForwardCaseTable, EveryRowReadsAsExpected) {
    const auto rows = caseTable("forward_cases.tsv");
    ASSERT_FALSE(rows.empty());
    std::map<std::string, std::pair<int, int>> tally;  // "class direction call" -> (passed, total)
    for (const auto& row : rows) {
        ASSERT_EQ(row.direction, "tn") << "line " << row.line;
        ASSERT_TRUE(row.call == "expression" || row.call == "sentence") << "line " << row.line;
        const auto result = spokenByCall(row);
        auto& [passed, total] = tally[row.group + " " + row.direction + " " + row.call];
        ++total;
        if (result == row.expected) ++passed;
        EXPECT_EQ(result, row.expected) << "line " << row.line << " (" << row.group << ", " << row.call
                                        << "): " << row.input;
    }
    for (const auto& [key, counts] : tally) {
        std::cout << "[ table    ] " << key << ": " << counts.first << "/" << counts.second << "\n";
    }
}

}  // namespace
