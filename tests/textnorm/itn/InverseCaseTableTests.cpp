// The spoken-to-written table in data/inverse_cases.tsv, each row through the C call it names ("both": through
// the expression call and the sentence call, which must agree). Passes per class and call are printed, so that a
// change shows what it mends and what it breaks.
#include "textnorm.h"

#include <gtest/gtest.h>

#include "TextnormTestSupport.hpp"

#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using textnorm::testing::caseTable;
using textnorm::testing::writtenExpression;
using textnorm::testing::writtenSentence;

TEST(InverseCaseTable, EveryRowIsWrittenAsExpected) {
    textnorm_clear_rules();
    const auto rows = caseTable("inverse_cases.tsv");
    ASSERT_FALSE(rows.empty());
    std::map<std::pair<std::string, std::string>, std::pair<int, int>> passes;  // (class, call) -> (passed, run)
    for (const auto& row : rows) {
        ASSERT_FALSE(row.group.empty()) << "line " << row.line << " has not five tab-separated fields";
        EXPECT_EQ(row.direction, "inverse") << "line " << row.line;
        std::vector<std::string> calls = {row.call};
        if (row.call == "both") calls = {"expression", "sentence"};
        for (const auto& call : calls) {
            ASSERT_TRUE(call == "expression" || call == "sentence") << "line " << row.line << ": call " << call;
            auto written = call == "expression" ? writtenExpression(row.input) : writtenSentence(row.input);
            auto& tally = passes[{row.group, call}];
            ++tally.second;
            if (written == row.expected) ++tally.first;
            EXPECT_EQ(written, row.expected) << "line " << row.line << " (" << row.group << ", " << call
                                             << "): " << row.input;
        }
    }
    for (const auto& [key, tally] : passes) {
        std::cout << key.first << " / " << key.second << ": " << tally.first << " of " << tally.second << "\n";
    }
}

}  // namespace
