// Lexicon lookup, the out-of-vocabulary fallback and the phoneme-string helpers of the clause rules.
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2pCharacters.hpp"

namespace dorive {

using namespace luxtts_g2p;

namespace {

bool isIn(std::string_view character, std::initializer_list<std::string_view> set) {
    for (const auto member : set) {
        if (member == character) return true;
    }
    return false;
}

}  // namespace

// The exact spelling is tried first and the lower-cased one second, so an entry with capitals
// takes precedence.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    const std::string plain = plainApostrophes(word);
    if (const auto exact = data_->entries.find(plain); exact != data_->entries.end()) return &exact->second;
    if (const auto lower = data_->entries.find(lowercased(plain)); lower != data_->entries.end()) return &lower->second;
    return nullptr;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const { return oovPron(word, true); }

std::string LuxTtsG2p::oovPron(std::string_view word, bool splitCamelCase) const {
    const std::string lw = lowercasedWord(word);
    // Possessives strip two bytes and add the plural ending to the stem's mid form; a plain final
    // s is tried next.
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (!lw.ends_with(ending)) continue;
        if (const Row* row = lookup(std::string_view(lw).substr(0, lw.size() - 2))) return suffixS(row->mid);
    }
    if (lw.ends_with("s")) {
        if (const Row* row = lookup(std::string_view(lw).substr(0, lw.size() - 1))) return suffixS(row->mid);
    }
    // A multi-character all-caps word without an apostrophe is spelled letter by letter.
    if (characters(word).size() > 1 && isAllUppercase(word) && word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    // A part of a camel-case word is not split again.
    const auto parts = splitCamelCase ? camelParts(word) : std::vector<std::string>{};
    // A word that yields fewer than two parts, or any word when splitting is off, is spelled
    // letter by letter.
    if (parts.size() < 2) return spellLetters(word);
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty()) result += ' ';
        // A one-letter part is read as its letter name with primary stress.
        if (characters(part).size() == 1 && isLetterCharacter(part)) {
            result += letterNameWithStress(letterName(lowercased(part)), primaryStress);
        } else if (const Row* row = lookup(part)) {
            result += row->mid;
        } else {
            result += oovPron(part, false);
        }
    }
    return result;
}

std::string LuxTtsG2p::letterName(std::string_view letter) const {
    const auto name = data_->letters.find(std::string(letter));
    // A letter not in the table gives an empty name, which letterNameWithStress turns into the
    // bare mark.
    return name == data_->letters.end() ? std::string() : name->second;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> letters;
    for (auto& character : characters(lowercased(word))) {
        if (isLetterCharacter(character)) letters.push_back(std::move(character));
    }
    std::string result;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        // Only the last letter takes primary stress: for "abc", a and b get secondary and c gets
        // primary.
        result += letterNameWithStress(letterName(letters[i]), i + 1 == letters.size() ? primaryStress : secondaryStress);
    }
    return result;
}

// Drops any stress the name already has and puts the mark before its first vowel, or in front when
// it has no vowel.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::vector<std::string> kept;
    for (auto& character : characters(name)) {
        if (!isStressMark(character)) kept.push_back(std::move(character));
    }
    std::string result;
    bool placed = false;
    for (const auto& character : kept) {
        if (!placed && isVowel(character)) {
            result += mark;
            placed = true;
        }
        result += character;
    }
    return placed ? result : std::string(mark) + result;
}

std::string LuxTtsG2p::suffixS(const std::string& pron) {
    const auto last = lastCharacter(pron);
    if (!last) return pron;
    // A sibilant ending takes the syllabic ending, a voiceless one takes s, and every other ending
    // takes z.
    if (isIn(*last, {"s", "z", "\u0283", "\u0292"})) return pron + "\u026Az";
    if (isIn(*last, {"p", "t", "k", "f", "\u03B8", "s", "\u0283"})) return pron + "s";
    return pron + "z";
}

// "XMLParser" gives "XML" and "Parser", since the last capital of a run followed by lower-case
// begins the next part. A character with no case, such as a digit, forms a part of its own.
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const auto chars = characters(word);
    const std::size_t n = chars.size();
    const auto continuesLower = [&](std::size_t index) {
        return index < n && (isLowercaseCharacter(chars[index]) || chars[index] == "'");
    };
    const auto join = [&](std::size_t from, std::size_t to) {
        std::string part;
        for (std::size_t index = from; index < to; ++index) part += chars[index];
        return part;
    };
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < n) {
        std::size_t partStart = i;
        std::size_t partEnd = i + 1;
        if (isUppercaseCharacter(chars[i])) {
            std::size_t runEnd = i;
            while (runEnd < n && isUppercaseCharacter(chars[runEnd])) ++runEnd;
            if (continuesLower(runEnd)) {
                // The run's last capital begins the next word.
                if (runEnd - 1 > i) parts.push_back(join(i, runEnd - 1));
                partStart = runEnd - 1;
                partEnd = runEnd;
                while (continuesLower(partEnd)) ++partEnd;
            } else {
                partEnd = runEnd;
            }
        } else {
            while (continuesLower(partEnd)) ++partEnd;
        }
        parts.push_back(join(partStart, partEnd));
        i = partEnd;
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

// Returns the first character that is not a stress mark; empty text, or text of stress marks only,
// gives none.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pron) {
    for (auto& character : characters(pron)) {
        if (!isStressMark(character)) return std::move(character);
    }
    return std::nullopt;
}

}  // namespace dorive
