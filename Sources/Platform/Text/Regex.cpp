/*
 * Wraps ICU's regular expressions behind a UTF-8 interface. Each search sanitises its text into a
 * Subject that holds the UTF-8 and UTF-16 forms and a table from UTF-16 units to byte offsets. It
 * runs an ICU matcher over the UTF-16 form and maps each match's unit positions back to byte
 * ranges through that table. Copies of a Regex share one const Compiled, and each search makes its
 * own matcher; for boundedWork expressions it also gets a WorkBudget that turns a stopped search
 * into RegexBudgetError.
 */
#include "Platform/Text/Regex.hpp"

#include "Platform/Text/Unicode.hpp"

#include <algorithm>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace platform::text {

struct Regex::Compiled {
    // RegexPattern is immutable once compiled; every search makes its own RegexMatcher from it.
    std::unique_ptr<icu::RegexPattern> pattern;
    // The number of capture groups, read once at construction; each RegexMatch gets this many plus
    // one groups.
    std::size_t groupCount = 0;
    bool boundedWork = false;
};

namespace {

// The searched text in both encodings, with the UTF-8 byte offset of every UTF-16 unit (and of the end).
struct Subject {
    std::string utf8;
    icu::UnicodeString utf16;
    std::vector<std::size_t> byteOffsets;

    // Sanitising first makes every later offset refer to the sanitised text, and it makes the loop
    // below decode the same code points toUtf16 does, so the table lines up with utf16 unit for
    // unit.
    explicit Subject(std::string_view text) : utf8(sanitizeUtf8(text)) {
        std::u16string units = toUtf16(utf8);
        utf16 = icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
        byteOffsets.reserve(units.size() + 1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
        std::int64_t length = static_cast<std::int64_t>(utf8.size());
        for (std::int64_t index = 0; index < length;) {
            std::size_t start = static_cast<std::size_t>(index);
            UChar32 c;
            U8_NEXT_OR_FFFD(bytes, index, length, c);
            byteOffsets.push_back(start);
            // A supplementary code point takes two UTF-16 units, and both map to its first byte:
            // for "a" followed by U+1F600 (four bytes) the table is 0, 1, 1, 5, the last entry
            // being the end.
            if (c > 0xFFFF) byteOffsets.push_back(start);
        }
        byteOffsets.push_back(utf8.size());
    }

    std::size_t byteOffset(int32_t unitIndex) const { return byteOffsets[static_cast<std::size_t>(unitIndex)]; }

    int32_t unitIndex(std::size_t byteOffset) const {
        // Finds the first unit whose byte offset is not below the given one, so a byte offset
        // inside a multibyte sequence rounds up to the next code point, and the text's size gives
        // the unit count.
        auto found = std::lower_bound(byteOffsets.begin(), byteOffsets.end(), byteOffset);
        return static_cast<int32_t>(found - byteOffsets.begin());
    }
};

std::string describeStatus(UErrorCode status) { return u_errorName(status); }

// The matching budget of one search (all its finds together), in the engine's ticks of about ten thousand
// steps. Expressions without catastrophic backtracking spend well under five steps per UTF-16 unit, and a
// simple run such as \p{L}+ spends none; a hundred per unit leaves ample room and still cuts an exponential
// search off after milliseconds on a short text.
class WorkBudget {
public:
    // For 5,000 UTF-16 units the budget is 100 + 50 = 150 ticks, and the 150th tick brings it to
    // zero and stops the search; short texts still get 100.
    explicit WorkBudget(const icu::UnicodeString& text) : remaining_(100 + text.length() / 100) {}

    void attach(icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.setMatchCallback(&WorkBudget::tick, this, status);
        if (U_FAILURE(status)) throw RegexError("Regular expression search failed: " + describeStatus(status));
    }

    // The engine stops a search when this answers false, with U_REGEX_STOPPED_BY_CALLER.
    static UBool tick(const void* context, int32_t) {
        auto* budget = static_cast<WorkBudget*>(const_cast<void*>(context));
        return --budget->remaining_ > 0;
    }

private:
    std::int64_t remaining_;
};

// A matcher over the subject, with the search's budget attached when the expression asks for one.
std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& pattern, bool bounded, const icu::UnicodeString& text,
                                               std::optional<WorkBudget>& budget) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) throw RegexError("Regular expression search failed: " + describeStatus(status));
    // The budget lives in the caller's optional so that it outlives every call the matcher makes
    // to tick; for unbounded expressions the optional stays empty.
    if (bounded) budget.emplace(text).attach(*matcher);
    return matcher;
}

void throwIfOverBudget(UErrorCode status, const icu::RegexPattern& pattern) {
    // Only a stop by the budget callback becomes an error here; other failure statuses are left to
    // the caller, where they simply end the search.
    if (status != U_REGEX_STOPPED_BY_CALLER) return;
    std::string text;
    pattern.pattern().toUTF8String(text);
    throw RegexBudgetError("Regular expression \"" + text + "\" needs too much matching work for this text");
}

RegexMatch matchOf(icu::RegexMatcher& matcher, const Subject& subject, std::size_t groupCount) {
    RegexMatch match;
    match.groups.resize(groupCount + 1);
    for (std::size_t g = 0; g <= groupCount; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t start = matcher.start(static_cast<int32_t>(g), status);
        int32_t end = matcher.end(static_cast<int32_t>(g), status);
        // A group that took no part in the match reports a start of -1, so it keeps matched false,
        // offsets 0 and empty text.
        if (U_FAILURE(status) || start < 0) continue;
        auto& group = match.groups[g];
        group.matched = true;
        group.begin = subject.byteOffset(start);
        group.end = subject.byteOffset(end);
        group.text = subject.utf8.substr(group.begin, group.end - group.begin);
    }
    return match;
}

// Expands "$n" (as many digits as name an existing group) and "\x" (x literally) for one match.
std::string expandTemplate(std::string_view replacementTemplate, const RegexMatch& match) {
    std::string out;
    const std::size_t groupCount = match.groups.size() - 1;
    for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
        char c = replacementTemplate[i];
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (c == '\\' && i + 1 < replacementTemplate.size()) {
            out += replacementTemplate[++i];
            continue;
        }
        auto isDigit = [&](std::size_t at) {
            return at < replacementTemplate.size() && replacementTemplate[at] >= '0' && replacementTemplate[at] <= '9';
        };
        // A "$" whose first digit names no group, such as "$9" with two groups, is copied
        // literally; "$0" is the whole match.
        if (c == '$' && isDigit(i + 1) && static_cast<std::size_t>(replacementTemplate[i + 1] - '0') <= groupCount) {
            std::size_t group = static_cast<std::size_t>(replacementTemplate[++i] - '0');
            // Takes further digits only while the number still names a group: with 12 groups "$12"
            // is group 12, while "$13" is group 1 followed by a literal "3".
            while (isDigit(i + 1)) {
                std::size_t longer = group * 10 + static_cast<std::size_t>(replacementTemplate[i + 1] - '0');
                if (longer > groupCount) break;
                group = longer;
                ++i;
            }
            out += match.groups[group].text;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

// The pattern is sanitised before compiling, so error messages and pattern() show the sanitised
// form.
Regex::Regex(std::string_view pattern, Options options) : pattern_(sanitizeUtf8(pattern)) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineBreaks) flags |= UREGEX_DOTALL;

    std::u16string units = toUtf16(pattern_);
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())), flags, parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        std::string message = "Invalid regular expression \"" + pattern_ + "\": " + describeStatus(status);
        if (parseError.offset >= 0) message += " at offset " + std::to_string(parseError.offset);
        throw RegexError(message);
    }
    // A matcher with no input, made only to read the group count.
    std::unique_ptr<icu::RegexMatcher> probe(compiled->pattern->matcher(status));
    if (U_FAILURE(status) || !probe) throw RegexError("Regular expression could not be prepared: " + describeStatus(status));
    compiled->groupCount = static_cast<std::size_t>(probe->groupCount());
    compiled->boundedWork = options.boundedWork;
    compiled_ = std::move(compiled);
}

Regex::~Regex() = default;
// A copy shares the same Compiled through the shared_ptr.
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;

namespace {

// Runs `visit` for every match from `startUnit` on, until it returns false.
template <typename Visit>
void forEachMatch(const icu::RegexPattern& pattern, std::size_t groupCount, bool bounded, const Subject& subject,
                  int32_t startUnit, Visit visit) {
    std::optional<WorkBudget> budget;
    auto matcher = matcherOver(pattern, bounded, subject.utf16, budget);
    // A start past the end gives no matches; the matcher is made first, so a failure to make it
    // throws either way.
    if (startUnit > subject.utf16.length()) return;
    UErrorCode status = U_ZERO_ERROR;
    // find with a start index resets the matcher and searches from that unit; the argument-less
    // find continues after the previous match.
    bool found = matcher->find(startUnit, status);
    while (found && U_SUCCESS(status)) {
        // A visitor that stops returns here right after a successful find, so no budget stop can
        // be pending.
        if (!visit(matchOf(*matcher, subject, groupCount))) return;
        found = matcher->find(status);
    }
    // Reached when find reports no further match or fails; a budget stop throws here and drops
    // whatever the visitor gathered.
    throwIfOverBudget(status, pattern);
}

}  // namespace

bool Regex::matches(std::string_view text) const {
    Subject subject(text);
    std::optional<WorkBudget> budget;
    auto matcher = matcherOver(*compiled_->pattern, compiled_->boundedWork, subject.utf16, budget);
    UErrorCode status = U_ZERO_ERROR;
    bool whole = matcher->matches(status);
    throwIfOverBudget(status, *compiled_->pattern);
    return U_SUCCESS(status) && whole;
}

bool Regex::contains(std::string_view text) const { return firstMatch(text).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t fromByte) const {
    Subject subject(text);
    // fromByte is an offset into the sanitised text; its size is allowed and can still find an
    // empty match at the end.
    if (fromByte > subject.utf8.size()) return std::nullopt;
    std::optional<RegexMatch> first;
    forEachMatch(*compiled_->pattern, compiled_->groupCount, compiled_->boundedWork, subject, subject.unitIndex(fromByte),
                 [&](RegexMatch match) {
                     first = std::move(match);
                     return false;
                 });
    return first;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    Subject subject(text);
    std::vector<RegexMatch> matches;
    forEachMatch(*compiled_->pattern, compiled_->groupCount, compiled_->boundedWork, subject, 0, [&](RegexMatch match) {
        matches.push_back(std::move(match));
        return true;
    });
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    return replaceAll(text, [&](const RegexMatch& match) { return expandTemplate(replacementTemplate, match); });
}

std::string Regex::replaceAll(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const {
    Subject subject(text);
    std::string out;
    std::size_t copied = 0;
    forEachMatch(*compiled_->pattern, compiled_->groupCount, compiled_->boundedWork, subject, 0, [&](const RegexMatch& match) {
        // Copies the text between the previous match's end and this match's start, then the
        // replacement; matches arrive in order without overlapping, so copied never passes
        // match.begin().
        out.append(subject.utf8, copied, match.begin() - copied);
        out += fn(match);
        copied = match.end();
        return true;
    });
    // The tail after the last match, or the whole text when nothing matched.
    out.append(subject.utf8, copied, std::string::npos);
    return out;
}

std::vector<std::string> Regex::split(std::string_view text) const {
    Subject subject(text);
    std::vector<std::string> pieces;
    std::size_t copied = 0;
    forEachMatch(*compiled_->pattern, compiled_->groupCount, compiled_->boundedWork, subject, 0, [&](const RegexMatch& match) {
        // Adjacent matches, or a match at the start, give empty pieces: splitting "a,,b" on ","
        // gives "a", "", "b", and ",a" gives "", "a".
        pieces.push_back(subject.utf8.substr(copied, match.begin() - copied));
        copied = match.end();
        return true;
    });
    pieces.push_back(subject.utf8.substr(copied));
    return pieces;
}

}  // namespace platform::text
