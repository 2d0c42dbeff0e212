/*
 * Builds the Inflect vocabulary once from the StyleTTS2 cleaner's three scalar tables, inverts it
 * into a scalar-to-id map, and turns text into interspersed id sequences. Each table is a
 * function-local static, so the first call builds it and later calls only read it.
 */
#include "Dorive/TTS/Inflect/InflectSymbols.hpp"

#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dorive::InflectSymbols {

const std::vector<char32_t>& symbols() {
    static const std::vector<char32_t> table = [] {
        // The pad comes first, so its id is 0, the same blank value that intersperse inserts.
        std::vector<char32_t> scalars{U'_'};
        for (const auto* part : {&StyleTTS2TextCleaner::punctuation, &StyleTTS2TextCleaner::letters,
                                 &StyleTTS2TextCleaner::ipaLetters}) {
            const auto points = platform::text::codePoints(*part);
            scalars.insert(scalars.end(), points.begin(), points.end());
        }
        return scalars;
    }();
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const std::unordered_map<char32_t, std::int32_t> table = [] {
        std::unordered_map<char32_t, std::int32_t> ids;
        const auto& scalars = symbols();
        // An id is a position in symbols(), so "_" maps to 0. A later duplicate overwrites the
        // earlier entry.
        for (std::size_t i = 0; i < scalars.size(); ++i) ids[scalars[i]] = static_cast<std::int32_t>(i);
        return ids;
    }();
    return table;
}

// Because unknown scalars are skipped, the result can be shorter than the text's scalar count, and
// text with only unknown scalars gives an empty vector.
std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& ids = scalarToID();
    std::vector<std::int32_t> result;
    for (const char32_t scalar : platform::text::codePoints(text)) {
        if (const auto found = ids.find(scalar); found != ids.end()) result.push_back(found->second);
    }
    return result;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    // Ids land at the odd positions and zeros fill the rest; [5, 9] gives [0, 5, 0, 9, 0].
    std::vector<std::int32_t> result(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) result[2 * i + 1] = ids[i];
    return result;
}

}  // namespace dorive::InflectSymbols
