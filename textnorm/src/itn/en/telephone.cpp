/*
 * Turns spoken digit strings into written numbers: telephone numbers grouped with dashes and an
 * optional "+" country code, dotted numbers, social security numbers and spelled codes of letters
 * and numbers. parse picks a reader by markers in a fixed order. A comma or " point " refuses the
 * text, " dot " goes to dotted_number, "ssn" goes to social_security_number, and then spelled_code
 * is tried. Text with no digit, teen, tens, "double" or "triple" word is refused. Text with a
 * scale word goes to parse_digit_run, and any other text goes to parse_phone_number. read_number
 * and read_double are shared by several readers.
 */
#include "itn/en/telephone.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "Platform/Text/CaseMapping.hpp"
#include "itn/en/cardinal.hpp"
#include "text/english_words.hpp"
#include "text/text.hpp"

namespace textnorm::itn::en::telephone {

namespace {

// Any of these words sends parse to parse_digit_run, which accepts only the "hundred" of a
// toll-free prefix, so text with any other scale word gives nothing there.
constexpr std::array<std::string_view, 10> kNumberScaleWords = {
    "hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion", "sextillion", "lakh",
    "crore",
};
// A run of spelled letters equal to one of these is written in capitals: "r t x" gives "RTX".
constexpr std::array<std::string_view, 8> kAbbreviations = {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};

// Text holding none of these words is refused by parse before any telephone reading.
bool is_trigger_word(std::string_view word) {
    return word_to_digit(word) || word == "double" || word == "triple" || is_teen_word(word) || is_tens_word(word);
}

// A number reading of one or more words. `tooLarge` is set when the words read as a value beyond 64 bits: the
// caller then declines rather than write a cut value.
struct Number {
    std::optional<long long> value;
    bool tooLarge = false;
};

Number read_number(std::string_view words) {
    auto value = cardinal::words_to_number(words);
    // An empty Number means the words make no number; tooLarge is set only when they do but the
    // value needs more than 64 bits.
    if (!value) return {};
    auto narrow = narrow_to_64(*value);
    return narrow ? Number{narrow, false} : Number{std::nullopt, true};
}

// "double" and the word after it: a digit word twice, or any number's digits twice ("double twenty" -> "2020").
enum class Step { none, used, tooLarge };

Step read_double(const std::vector<std::string_view>& words, std::size_t& i, std::string& digits) {
    // "double" as the last word is no repetition and is left to the caller as an ordinary word.
    if (words[i] != "double" || i + 1 >= words.size()) return Step::none;
    if (auto digit = word_to_digit(words[i + 1])) {
        // "double five" gives "55", and i moves past both words.
        digits.append(2, *digit);
        i += 2;
        return Step::used;
    }
    Number next = read_number(words[i + 1]);
    if (next.tooLarge) return Step::tooLarge;
    // A word after "double" that makes no number leaves "double" to the caller.
    if (!next.value) return Step::none;
    // "double twenty" gives "2020": the figures of the value are written twice.
    digits += std::to_string(*next.value) + std::to_string(*next.value);
    i += 2;
    return Step::used;
}

// Digits of one piece of a dotted number.
std::optional<std::string> dotted_piece(std::string_view piece) {
    // Reads one piece between " dot "s: digit words one at a time, "double" runs, two words that
    // make one number, or a single number word.
    auto words = split_white_space(piece);
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        switch (read_double(words, i, digits)) {
            case Step::used: continue;
            case Step::tooLarge: return std::nullopt;
            case Step::none: break;
        }
        if (auto digit = word_to_digit(words[i])) {
            digits += *digit;
            ++i;
            continue;
        }
        if (i + 1 < words.size()) {
            // Tried only when the current word is no single digit, so "twenty one" gives "21",
            // while "one two" stays "12".
            Number pair = read_number(join(words, i, i + 2));
            if (pair.tooLarge) return std::nullopt;
            if (pair.value) {
                digits += std::to_string(*pair.value);
                i += 2;
                continue;
            }
        }
        // A word that is no number makes the piece no number: it is not dropped.
        Number alone = read_number(words[i]);
        if (!alone.value) return std::nullopt;
        digits += std::to_string(*alone.value);
        ++i;
    }
    // A piece with no words gives no digits and fails the whole dotted number.
    if (digits.empty()) return std::nullopt;
    return digits;
}

std::optional<std::string> dotted_number(std::string_view lowered) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = lowered.find(" dot ", start);
        // With no further " dot ", the piece runs to the end of the text.
        auto digits = dotted_piece(lowered.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (!digits) return std::nullopt;
        // A dot is written before each piece except the first.
        if (!out.empty()) out += '.';
        out += *digits;
        if (at == std::string_view::npos) return out;
        // Five characters skip " dot ".
        start = at + 5;
    }
}

std::optional<std::string> social_security_number(std::string_view lowered, const platform::text::LowercasedText& mapped) {
    // Precondition: "ssn" occurs in lowered, as parse checks before calling. Only its first
    // occurrence is used, even inside a longer word.
    std::size_t at = lowered.find("ssn");
    // The words after the keyword, with an optional "is", must be the digits.
    std::string_view rest = trim_start(lowered.substr(at + 3));
    if (rest.starts_with("is ")) rest.remove_prefix(3);
    auto digits = parse_digit_sequence_with_double(rest);
    // Exactly nine digits: a longer run is no social security number, and no digit is dropped to make one.
    if (!digits || digits->size() != 9) return std::nullopt;
    // Nine digits "123456789" give "123-45-6789".
    std::string number = format("{}-{}-{}", {digits->substr(0, 3), digits->substr(3, 2), digits->substr(5, 4)});
    // The keyword and the text before it as written, carried back a character at a time.
    std::string keyword(mapped.sourceRange(at, at + 3));
    std::string_view before = trim_start(mapped.sourceRange(0, at));
    // The text before the keyword keeps its trailing space, so "my ssn" followed by nine digits
    // gives "my ssn is 123-45-6789", with the keyword's case as written.
    return format("{}{} is {}", {before, keyword, number});
}

// Hands back the pending letters and empties the buffer, so each run of letters is written once.
std::string flush_letters(std::string& pending) {
    std::string letters = pending;
    pending.clear();
    if (should_uppercase_abbrev(letters)) {
        for (char& c : letters) c = ascii_upper(c);
    }
    return letters;
}

bool is_single_letter(std::string_view lowered) {
    // "o" is never a letter here, so a lone "o" does not count as a code's letter.
    return lowered.size() == 1 && is_ascii_letter(lowered[0]) && lowered[0] != 'o';
}

// Writes a spelled code: single letters join into runs, and number words become figures, with some
// pairs read together: "r t x thirty ninety" gives "RTX 3090".
std::optional<std::string> spelled_code(std::string_view input) {
    auto words = split_white_space(input);
    std::vector<std::string> lowered;
    for (auto w : words) lowered.push_back(to_lower(w));
    // Fewer than two words is no code.
    if (words.size() < 2) return std::nullopt;
    bool anyLetter = std::any_of(lowered.begin(), lowered.end(), [](const std::string& w) { return is_single_letter(w); });
    bool anyNumber = std::any_of(lowered.begin(), lowered.end(), [](const std::string& w) {
        return word_to_digit(w) || is_teen_word(w) || is_tens_word(w);
    });
    // A code needs at least one single letter and at least one number word.
    if (!anyLetter || !anyNumber) return std::nullopt;
    // A code is letters and numbers only; other words would be joined to them ("ten past six p m").
    bool onlyCode = std::all_of(lowered.begin(), lowered.end(), [](const std::string& w) {
        return is_single_letter(w) || word_to_digit(w) || is_teen_word(w) || is_tens_word(w);
    });
    if (!onlyCode) return std::nullopt;
    // A code that starts with a digit writes its letters with no spaces: "one a two" gives "1a2".
    bool allCode = word_to_digit(lowered[0]).has_value();
    std::string out;
    std::string pending;
    bool lastWasNumber = false;
    const auto blankUnlessEndsInOne = [&] {
        if (!out.empty() && out.back() != ' ') out += ' ';
    };
    for (std::size_t i = 0; i < words.size();) {
        const std::string& word = lowered[i];
        if (is_single_letter(word)) {
            pending += word;
            ++i;
            continue;
        }
        if (!pending.empty()) {
            // Letters get spaces only in a code that starts with a letter, and only before any
            // number has been written; after a number, letters join it directly.
            bool spaced = !allCode && !lastWasNumber;
            if (spaced) blankUnlessEndsInOne();
            std::string letters = flush_letters(pending);
            out += letters;
            // No space follows a lone "x", so "x ninety" gives "x90".
            if (spaced && letters != "x") out += ' ';
        }
        if (i + 1 < words.size()) {
            const std::string& next = lowered[i + 1];
            auto first = cardinal::words_to_int64(word);
            auto second = cardinal::words_to_int64(next);
            if (is_tens_word(word) && is_tens_word(next) && first && second) {
                // Two tens words make four figures: "thirty ninety" gives 30 / 10 * 1000 + 90 =
                // 3090.
                out += std::to_string(*first / 10 * 1000 + *second);
                i += 2;
                continue;
            }
            if (is_teen_word(word) && is_tens_word(next) && first && second) {
                // A teen and a tens word read as a year: "nineteen eighty" gives 19 * 100 + 80 =
                // 1980.
                out += std::to_string(*first * 100 + *second);
                i += 2;
                continue;
            }
            if (is_tens_word(word) && first) {
                Number pair = read_number(word + " " + next);
                if (pair.tooLarge) return std::nullopt;
                // The pair is taken only when it reads as more than the tens word alone, as
                // "twenty one" gives 21.
                if (pair.value && *pair.value > *first) {
                    out += std::to_string(*pair.value);
                    i += 2;
                    continue;
                }
            }
        }
        if (auto digit = word_to_digit(word)) {
            out += *digit;
        } else if (auto n = cardinal::words_to_int64(word)) {
            out += std::to_string(*n);
        }
        lastWasNumber = true;
        ++i;
    }
    // Letters at the end are appended with no space before them.
    if (!pending.empty()) out += flush_letters(pending);
    // A result equal to the input has rewritten nothing, and parse goes on to its other readers.
    if (out.empty() || out == input) return std::nullopt;
    return out;
}

// Groups a digit string by its length: 7 digits give "123-4567", 10 give "123-456-7890", and 11
// give "1 234-567-8901". Other lengths under 12 split after three digits, and three or fewer stay
// whole.
std::string group_digits(const std::string& d) {
    std::size_t n = d.size();
    if (n <= 3) return d;
    if (n == 7) return format("{}-{}", {d.substr(0, 3), d.substr(3)});
    if (n == 10) return format("{}-{}-{}", {d.substr(0, 3), d.substr(3, 3), d.substr(6)});
    if (n == 11) return format("{} {}-{}-{}", {d.substr(0, 1), d.substr(1, 3), d.substr(4, 3), d.substr(7)});
    if (n < 12) return format("{}-{}", {d.substr(0, 3), d.substr(3)});
    // Twelve digits or more are written as three, four, a middle part of n - 11, and the last
    // four, so twelve digits give "123 4567 8 9012".
    return format("{} {} {} {}", {d.substr(0, 3), d.substr(3, 4), d.substr(7, n - 11), d.substr(n - 4)});
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }
bool is_teen_word(std::string_view word) { return in_list(english::kTeenWords, word); }
bool is_tens_word(std::string_view word) { return in_list(english::kTensWords, word); }
bool should_uppercase_abbrev(std::string_view letters) { return in_list(kAbbreviations, letters); }

// True when any whitespace-separated word is in the scale list; a scale word inside a longer word
// does not count.
bool has_scale_words(std::string_view text) {
    auto words = split_white_space(text);
    return std::any_of(words.begin(), words.end(),
                       [](std::string_view w) { return in_list(kNumberScaleWords, w); });
}

// Reads spoken digits into one digit string, writing "double" and "triple" runs as repeated digits
// and number words as their figures: "triple seven" gives "777".
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
        switch (read_double(words, i, digits)) {
            case Step::used: continue;
            case Step::tooLarge: return std::nullopt;
            case Step::none: break;
        }
        // "triple" repeats only a digit word; before anything else, it is read as an ordinary word
        // and the sequence fails.
        if (words[i] == "triple" && i + 1 < words.size()) {
            if (auto digit = word_to_digit(words[i + 1])) {
                digits.append(3, *digit);
                i += 2;
                continue;
            }
        }
        if (auto digit = word_to_digit(words[i])) {
            digits += *digit;
            ++i;
            continue;
        }
        // A word that is no number ("call", "past") makes the text no digit sequence: it is not dropped.
        Number alone = read_number(words[i]);
        if (!alone.value) return std::nullopt;
        // The next word joins a number word only when the pair reads as a different value than the
        // first alone, as "twenty one" gives "21"; otherwise the first word is written alone.
        if (i + 1 < words.size()) {
            Number pair = read_number(join(words, i, i + 2));
            if (pair.tooLarge) return std::nullopt;
            if (pair.value && *pair.value != *alone.value) {
                digits += std::to_string(*pair.value);
                i += 2;
                continue;
            }
        }
        digits += std::to_string(*alone.value);
        ++i;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Reads an optional "plus" and country code, then reads the rest as a digit sequence grouped by
// group_digits.
std::optional<std::string> parse_phone_number(std::string_view text) {
    std::optional<std::string> code;
    bool plus = false;
    std::string numberWords(text);
    if (text.size() > 4 && text.starts_with("plus ")) {
        plus = true;
        auto words = split_white_space(text.substr(5));
        std::size_t used = 0;
        if (words.size() >= 2 && is_tens_word(words[0])) {
            auto u = cardinal::words_to_int64(join(words, 0, 2));
            // A tens word and the next word read together as a code of 10 to 999: "plus forty
            // four" gives "44".
            if (u && *u >= 10 && *u <= 999) {
                code = std::to_string(*u);
                used = 2;
            }
        }
        // Eleven digits after "plus" are a one-digit code and a ten-digit number ("plus one two zero two ...").
        bool oneDigitCode = words.size() == 11 && std::all_of(words.begin(), words.end(), [](std::string_view w) {
                                return word_to_digit(w).has_value();
                            });
        if (!code && !words.empty() && word_to_digit(words[0])) {
            code = std::string(1, *word_to_digit(words[0]));
            used = 1;
            // Without the eleven-digit shape, a second digit word joins the code: "plus three
            // three" gives the code "33".
            if (!oneDigitCode && words.size() >= 2 && word_to_digit(words[1])) {
                *code += *word_to_digit(words[1]);
                used = 2;
            }
        }
        // A tens word whose pair with the next word did not read as a code becomes a code on its
        // own.
        if (!code && !words.empty() && is_tens_word(words[0])) {
            auto u = cardinal::words_to_int64(words[0]);
            if (u && *u >= 10 && *u <= 99) {
                code = std::to_string(*u);
                used = 1;
            }
        }
        // If no code was read, the whole text, "plus" included, goes to the digit reader.
        if (code) numberWords = join(words, used);
    }
    auto digits = parse_digit_sequence_with_double(numberWords);
    if (!digits) return std::nullopt;
    // Without "plus", fewer than three digits is no telephone number.
    if (!plus && digits->size() < 3) return std::nullopt;
    std::string grouped = group_digits(*digits);
    // "plus one" followed by ten digit words gives the code "1" and a ten-digit group, as in "+1
    // 123-456-7890".
    if (code) return format("+{} {}", {*code, grouped});
    return grouped;
}

// Reads a run made only of digit words, "double" or "triple" with a digit, a leading "plus" with
// its code, and at most one toll-free "hundred". It then hands the run to the phone or digit
// reader by its count of digits.
std::optional<std::string> parse_digit_run(std::string_view text) {
    // Most texts start with no digit; that is seen from the first word alone.
    std::string head = to_lower(first_word(text));
    if (!word_to_digit(head) && head != "plus" && head != "double" && head != "triple") return std::nullopt;
    std::string lowered = to_lower(trim(text));
    auto words = split_white_space(lowered);
    std::vector<std::string_view> spoken;  // the run, with the "hundred" of a toll-free number as its two zeros
    std::size_t i = 0;
    if (!words.empty() && words[0] == "plus") {
        spoken.push_back(words[i++]);
        // The country code may be spoken as a number ("plus forty four"); parse_phone_number reads it.
        if (i < words.size() && is_tens_word(words[i])) spoken.push_back(words[i++]);
    }
    // Counts the digits the run stands for; code words after "plus" are not counted.
    std::size_t digits = 0;
    bool repeated = false;
    bool tollFree = false;
    for (; i < words.size(); ++i) {
        // "double" or "triple" counts as two or three digits only when a digit word follows;
        // otherwise it falls to the last branch and ends the reading.
        if ((words[i] == "double" || words[i] == "triple") && i + 1 < words.size() && word_to_digit(words[i + 1])) {
            digits += words[i] == "double" ? 2 : 3;
            spoken.push_back(words[i]);
            spoken.push_back(words[++i]);
            repeated = true;
        } else if (word_to_digit(words[i])) {
            spoken.push_back(words[i]);
            ++digits;
        } else if (words[i] == "hundred" && !tollFree && (digits == 1 || digits == 2) && word_to_digit(words[i - 1])) {
            // "one eight hundred ...": the toll-free prefix of a full number.
            spoken.insert(spoken.end(), {"oh", "oh"});
            // In "one eight hundred", "hundred" stands for two zeros after one or two digits, and
            // this is allowed once per run.
            digits += 2;
            tollFree = true;
        } else {
            // Any other word means the text is no digit run.
            return std::nullopt;
        }
    }
    // A toll-free prefix must belong to a full number of ten or eleven digits: "one eight hundred"
    // and seven more digits make eleven.
    if (tollFree && digits != 10 && digits != 11) return std::nullopt;
    // A run of a telephone number's length is grouped as one; a shorter run said with "double" or "triple" is
    // written digit by digit, and any other is left to the number readers.
    std::string run = join(spoken);
    // Runs of 7, 10, 11, or 12 and more digits go to the telephone reader; runs of 8 or 9 digits
    // do not.
    if (digits == 7 || digits == 10 || digits == 11 || digits >= 12) return parse_phone_number(run);
    // A short repeated run such as "double five" gives "55".
    if (repeated) return parse_digit_sequence_with_double(run);
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    platform::text::LowercasedText mapped(trimmed);
    std::string_view lowered = mapped.text();
    // A comma or a " point " marks a list or a decimal, not a telephone number.
    if (contains(lowered, ",") || contains(lowered, " point ")) return std::nullopt;
    if (contains(lowered, " dot ")) return dotted_number(lowered);
    // Tested only after " dot ", so a dotted text holding "ssn" goes to dotted_number.
    if (contains(lowered, "ssn")) return social_security_number(lowered, mapped);
    // Given the text as written, since spelled_code compares its result with it.
    if (auto code = spelled_code(text)) return code;
    auto words = split_white_space(lowered);
    if (std::none_of(words.begin(), words.end(), is_trigger_word)) return std::nullopt;
    // The one scale word a telephone number may hold is the "hundred" of a toll-free prefix.
    if (has_scale_words(lowered)) return parse_digit_run(lowered);
    return parse_phone_number(lowered);
}

}  // namespace textnorm::itn::en::telephone
