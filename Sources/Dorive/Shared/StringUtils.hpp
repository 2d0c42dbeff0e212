#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// Edit distances for fuzzy matching of vocabulary terms, and the word-boundary mark of token pieces.
struct StringUtils {
    // The text with every SentencePiece word-boundary mark "▁" replaced (removed for an empty replacement).
    static std::string replacingWordBoundaryMarks(std::string_view text, std::string_view replacement = {});

    // Counted in characters (grapheme clusters); canonically equivalent characters are equal.
    static int levenshteinDistance(std::string_view a, std::string_view b);

    // Counted in elements of any equality-comparable type: insertions, deletions and substitutions cost 1.
    template <typename T>
    static int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t m = a.size();
        const std::size_t n = b.size();
        if (m == 0) return static_cast<int>(n);
        if (n == 0) return static_cast<int>(m);
        std::vector<std::vector<int>> table(m + 1, std::vector<int>(n + 1, 0));
        for (std::size_t j = 0; j <= n; ++j) table[0][j] = static_cast<int>(j);
        for (std::size_t i = 0; i <= m; ++i) table[i][0] = static_cast<int>(i);
        for (std::size_t i = 1; i <= m; ++i) {
            for (std::size_t j = 1; j <= n; ++j) {
                const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
                table[i][j] = std::min({table[i - 1][j] + 1, table[i][j - 1] + 1, table[i - 1][j - 1] + cost});
            }
        }
        return table[m][n];
    }
};

}  // namespace dorive
