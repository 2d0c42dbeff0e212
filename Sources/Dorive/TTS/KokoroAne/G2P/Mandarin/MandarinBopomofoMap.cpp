/*
 * Turns one pinyin syllable (letters, tone number, erhua flag) into the phoneme string of the
 * Kokoro Mandarin alphabet. encode first rewrites whole y and w spellings to their finals, then
 * strips the first matching initial from initialSearchOrder, respells the final (sibilant "i", ü
 * after j/q/x, the ui/un/iu short forms) and looks both parts up in initialMap and finalMap. The
 * maps, the rewrite table and the punctuation set are function-local statics, built on first use
 * and then shared by every call.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include <array>
#include <string>

namespace dorive {

namespace {

// Two-letter initials first, so that "zh" wins over "z".
constexpr std::array<std::string_view, 21> initialSearchOrder = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                                 "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

}  // namespace

// Each of the 21 entries of initialSearchOrder is a key here, so the at() in encode cannot throw
// for an initial it found.
const std::map<std::string, std::string>& MandarinBopomofoMap::initialMap() {
    static const std::map<std::string, std::string> map = {
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

// Keys are finals after encode's respelling (ii, iii, ve, iou, uei, uen, ...); a final missing
// here makes encode return none.
const std::map<std::string, std::string>& MandarinBopomofoMap::finalMap() {
    static const std::map<std::string, std::string> map = {
        {"a", "ㄚ"},     {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},    {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},    {"an", "ㄢ"},   {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},   {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},     {"v", "ㄩ"},    {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},    {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"},  {"iao", "要"},  {"in", "阴"},  {"ing", "应"},  {"iong", "用"},  {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},    {"uai", "外"},  {"uan", "万"}, {"uang", "王"}, {"uei", "为"},   {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},    {"van", "元"},  {"vn", "云"},
    };
    return map;
}

const std::set<std::string, std::less<>>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::set<std::string, std::less<>> set = {
        ";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " ",
    };
    return set;
}

// The exact lookup runs first; only multi-byte characters are canonicalized and looked up a second
// time.
bool MandarinBopomofoMap::isAllowedPunctuation(std::string_view character) {
    const auto& set = allowedPunctuation();
    if (set.find(character) != set.end()) return true;
    // A decomposed spelling of an allowed character is the same character.
    return character.size() > 1 && set.contains(MandarinText::canonical(character));
}

// Only whole syllables are matched: "yang" becomes "iang" but "yangs" stays as it is. "yuan"
// becomes "van", which has no initial, so encode reads all of it as the final 元.
std::string MandarinBopomofoMap::normalizePinyinForLookup(std::string_view base) {
    static const std::map<std::string, std::string, std::less<>> rewrites = {
        {"yi", "i"},     {"ya", "ia"},   {"ye", "ie"},     {"yao", "iao"}, {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"}, {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"}, {"wei", "uei"},   {"wan", "uan"}, {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},   {"yue", "ve"},    {"yuan", "van"}, {"yun", "vn"},
    };
    const auto found = rewrites.find(base);
    return found == rewrites.end() ? std::string(base) : found->second;
}

// Example: "zi" gives initial z and final i, which becomes "ii" (ㄭ); "shi" gives final "iii" (十).
// Any other final, or i after another initial, is left as it is.
void MandarinBopomofoMap::sibilantIFix(std::string_view initial, std::string& final) {
    if (final != "i") return;
    if (initial == "z" || initial == "c" || initial == "s") {
        final = "ii";
    } else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") {
        final = "iii";
    }
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    const std::string spelled = normalizePinyinForLookup(syllable);
    std::string initial;
    std::string final = spelled;
    // The first prefix hit wins, so "zhang" splits as zh + ang and never as z + hang.
    for (const auto candidate : initialSearchOrder) {
        if (spelled.starts_with(candidate)) {
            initial = candidate;
            final = spelled.substr(candidate.size());
            break;
        }
    }
    // This must run before the short-form rewrites below; it touches only a final that is exactly
    // "i".
    sibilantIFix(initial, final);
    // After j, q, x a written u is ü: "xue" gives final "ue", which becomes "ve" and then 月; "qu"
    // becomes "v", which is ㄩ.
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';

    std::string output;
    if (!initial.empty()) {
        // These short forms are expanded only after an initial: "gui" becomes "uei" (为), "jiu"
        // becomes "iou" (又). Without an initial the y/w rewrite has already produced the full
        // form.
        if (final == "ui") {
            final = "uei";
        } else if (final == "un") {
            final = "uen";
        } else if (final == "iu") {
            final = "iou";
        }
        output += initialMap().at(initial);
    }
    // The final is empty only when the initial used up the whole syllable, as in "zh", which gives
    // ㄓ alone.
    if (!final.empty()) {
        const auto symbol = finalMap().find(final);
        if (symbol == finalMap().end()) return std::nullopt;
        output += symbol->second;
    }
    // The erhua ㄦ sits between the final and the tone digit: "hua" with tone 1 and erhua gives
    // ㄏ穵ㄦ1.
    if (erhua) output += finalMap().at("er");
    // The tone is written as a single ASCII digit '1' to '5'.
    if (tone >= 1 && tone <= 5) output += static_cast<char>('0' + tone);
    if (output.empty()) return std::nullopt;
    return output;
}

}  // namespace dorive
