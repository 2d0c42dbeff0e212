/*
 * The StyleTTS2 token table, built lazily from the pad and three character strings, and the
 * encoder that maps text to its ids. encode splits text with TextCharacters, so a base character
 * and its combining mark count as one symbol and one id.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "Dorive/TTS/Shared/TextCharacters.hpp"

namespace dorive::StyleTTS2TextCleaner {

const std::vector<std::string>& symbols() {
    // A function-local static, so the table is built exactly once, even when the first calls come
    // from several threads at the same time.
    static const std::vector<std::string> table = [] {
        std::vector<std::string> all{padSymbol};
        // The order here fixes every id after the pad: ';' is 1, the space is 16, 'A' is 17 and
        // 'a' is 43.
        for (const std::string* part : {&punctuation, &letters, &ipaLetters}) {
            for (auto& character : TextCharacters::characters(*part)) all.push_back(std::move(character));
        }
        return all;
    }();
    return table;
}

const std::map<std::string, std::int32_t, std::less<>>& dictionary() {
    static const std::map<std::string, std::int32_t, std::less<>> table = [] {
        std::map<std::string, std::int32_t, std::less<>> ids;
        const auto& all = symbols();
        // The id is the symbol's position in symbols(). A symbol listed twice would keep its later
        // position.
        for (std::size_t i = 0; i < all.size(); ++i) ids[all[i]] = static_cast<std::int32_t>(i);
        return ids;
    }();
    return table;
}

int vocabularySize() { return static_cast<int>(symbols().size()); }

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const auto characters = TextCharacters::characters(text);
    std::vector<std::int32_t> ids;
    // This is an upper bound, because characters missing from the table add no id.
    ids.reserve(characters.size() + (prependPad ? 1 : 0));
    if (prependPad) ids.push_back(padId);
    const auto& table = dictionary();
    for (const auto& character : characters) {
        // Unknown characters are dropped silently. For example, encode("hi!", true) gives [0, 50,
        // 51, 5], while encode("hé", false) gives only [50].
        if (const auto found = table.find(character); found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace dorive::StyleTTS2TextCleaner
