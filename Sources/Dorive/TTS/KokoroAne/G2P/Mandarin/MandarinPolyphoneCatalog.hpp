#pragma once

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

// The readings the g2pW model scores ("labels": bopomofo with a tone mark, sorted, a label's index being
// the model's logit index) and the candidate labels of every polyphonic character, read from
// "POLYPHONIC_CHARS.txt" (one "<hanzi><tab or spaces><bopomofo>" pair per line).
class MandarinPolyphoneCatalog {
public:
    class LoadError : public platform::LocalizedError {
    public:
        enum class Kind { malformed };
        static LoadError malformed(std::string detail);
        Kind kind() const { return Kind::malformed; }
        const std::string& detail() const { return detail_; }

    private:
        explicit LoadError(std::string detail);
        std::string detail_;
    };

    MandarinPolyphoneCatalog() = default;
    // Parses the whole text; the first malformed line throws LoadError.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8 (a read or decoding error is thrown as it is), then parses it.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    // Characters in the order of their first line; keys of the maps are composed (NFC).
    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::unordered_map<std::string, std::vector<std::int64_t>>& candidatesByChar() const { return candidatesByChar_; }
    const std::unordered_map<std::string, std::int64_t>& charIndex() const { return charIndex_; }

    // The label indices of a character's readings in file order, or null.
    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(std::int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;

    // A trailing tone mark as a digit: ˊ 2, ˇ 3, ˋ 4, ˙ 5, no mark 1 ("ㄌㄧㄠˇ" -> "ㄌㄧㄠ3"); empty stays empty.
    static std::string toneDigitForm(std::string_view label);
    // A label as the pinyin syllable it spells ("ㄌㄧㄠˇ" -> liao, 3; "ㄧ" -> yi, 1; "ㄌㄩˋ" -> lv, 4), so that
    // the pick is read like a dictionary reading; none for letters that spell no syllable.
    static std::optional<MandarinPinyinNormalizer::Syllable> pinyinSyllable(std::string_view label);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar_;
    std::unordered_map<std::string, std::int64_t> charIndex_;
};

}  // namespace dorive
