// The choice among a clause's pronunciations: phrases, grammatical context for homographs, prosodic breaks, and
// the weak, linking and position forms, which depend on the unit that follows.
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2pCharacters.hpp"

namespace dorive {

using namespace luxtts_g2p;

namespace {

// A phrase spans several consecutive word items matched in the phrase table; word, hyph and
// literal units cover exactly one item each.
enum class UnitKind { phrase, word, hyph, literal };

struct Unit {
    UnitKind kind;
    const LuxTtsG2p::PhraseEntry* entry;  // phrases only
    // start indexes items and length counts the items covered; pass 1 lays the units end to end
    // over every item, in order.
    std::size_t start;
    std::size_t length;
};

// Open expectations of the grammatical context, counted down after every word.
struct Counters {
    int verbCount = 0;
    int verbsCount = 0;
    int nounCount = 0;
    int pastCount = 0;

    // Priority is verb, then verbs (only for a token ending in s), then past, then noun. For
    // example, with verbsCount 1 and nounCount 1, "runs" gets "verb" and "run" gets "noun".
    std::optional<std::string> homographKey(const std::string& token) const {
        if (verbCount > 0) return "verb";
        if (verbsCount > 0 && lowercased(token).ends_with('s')) return "verb";
        if (pastCount > 0) return "past";
        if (nounCount > 0) return "noun";
        return std::nullopt;
    }

    // Each open counter drops by one, and none goes below zero.
    void countDown() {
        for (int* counter : {&verbCount, &verbsCount, &nounCount, &pastCount}) {
            if (*counter > 0) --*counter;
        }
    }
};

// The word whose class decides the expectation: contractions count as their full verb.
std::string baseWord(const std::string& lw) {
    // These negatives have stems that differ from the verb; the general n't rule just strips three
    // bytes, so "doesn't" becomes "does", and any 's counts as "is".
    if (lw == "won't") return "will";
    if (lw == "can't") return "can";
    if (lw == "shan't") return "shall";
    if (lw.ends_with("n't")) return lw.substr(0, lw.size() - 3);
    if (lw.ends_with("'ll")) return "will";
    if (lw.ends_with("'ve")) return "have";
    if (lw.ends_with("'s")) return "is";
    return lw;
}

// Mid entries fit anywhere. Linking entries also pass here, because their form is chosen later
// from the following phone. Other entries need a matching start or final form at that position. An
// atEndOnly entry passes only at the clause end or when it is linking.
bool acceptable(const LuxTtsG2p::PhraseEntry& entry, bool atStart, bool atEnd) {
    if (entry.mid) return true;
    const bool linking = entry.midcap || entry.vowel || entry.rvar;
    const bool canApply = linking || (entry.final && atEnd) || ((entry.start || entry.startcap) && atStart);
    if (!canApply) return false;
    return !entry.atEndOnly || atEnd || linking;
}

// Returns the text only when the item holds alternative 0, which the callers treat as a Word; it
// returns null for any other alternative.
const std::string* wordText(const auto& item) {
    if (const auto* word = std::get_if<0>(&item)) return &word->text;
    return nullptr;
}

}  // namespace

// breakBefore is indexed like items and must be at least as long. The result holds one
// pronunciation per unit, not per item.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const std::size_t n = items.size();

    // Pass 1: units, longest phrase first.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < n;) {
        if (std::holds_alternative<Hyph>(items[i]) || std::holds_alternative<Literal>(items[i])) {
            units.push_back({std::holds_alternative<Hyph>(items[i]) ? UnitKind::hyph : UnitKind::literal, nullptr, i, 1});
            ++i;
            continue;
        }
        // Windows are capped at maxPhraseLength and at the items left; a single word is never
        // looked up as a phrase.
        const std::size_t longest = std::min(data_->maxPhraseLength, n - i);
        std::optional<Unit> phrase;
        for (std::size_t length = longest; length >= 2 && !phrase; --length) {
            std::string key;
            bool wordsOnly = true;
            for (std::size_t k = i; k < i + length && wordsOnly; ++k) {
                const std::string* text = wordText(items[k]);
                // A window fails if any item in it is not a word, or if a break falls before any
                // word but the first.
                wordsOnly = text && (k == i || !breakBefore[k]);
                if (!wordsOnly) break;
                if (k > i) key += ' ';
                key += lowercased(*text);
            }
            // Moves on to a shorter window. The outer loop stops at the first phrase accepted, so
            // the longest match wins.
            if (!wordsOnly) continue;
            const auto entry = data_->phrases.find(key);
            // A key that exists but is not acceptable at this position also falls through to
            // shorter windows.
            if (entry != data_->phrases.end() && acceptable(entry->second, clauseInitial && i == 0, i + length == n)) {
                phrase = Unit{UnitKind::phrase, &entry->second, i, length};
            }
        }
        units.push_back(phrase ? *phrase : Unit{UnitKind::word, nullptr, i, 1});
        i += units.back().length;
    }

    // Pass 2: grammatical context and prosodic breaks, forwards.
    std::vector<std::optional<std::string>> keys(units.size());
    std::vector<bool> pauseBefore(units.size(), false);
    Counters counters;
    // run counts the words since the last break. It drives the pause-word rule below.
    int run = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        // An explicit break before this unit restarts the count.
        int c = breakBefore[unit.start] ? 0 : run;
        if (unit.kind == UnitKind::word) {
            const std::string& word = *wordText(items[unit.start]);
            // The key comes from the counters before this unit's own words update them, so only
            // the preceding words decide it.
            keys[u] = counters.homographKey(word);
            // A pause word adds a break only after at least two words without one, and never when
            // it is the clause's last item; the break restarts the run.
            if (data_->pauseWords.contains(lowercased(word)) && c >= 2 && unit.start + 1 != n) {
                pauseBefore[u] = true;
                c = 0;
            }
        }
        run = c;
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (const std::string* word = wordText(items[k])) {
                const std::string lw = lowercasedWord(*word);
                bool countDown = true;
                // A lower-case i is a letter, not the pronoun: it only counts down.
                if (!(lw == "i" && *word != "I")) {
                    const std::string base = baseWord(lw);
                    // The first class that matches, in the order past, verb, verbs, noun, sets the
                    // window. The word's own count-down follows at once: a verbf word sets
                    // verbCount to 2, which drops to 1, so only the next word gets "verb". A pastf
                    // word's 3 covers the next two words.
                    if (data_->pastf.contains(base)) {
                        counters.pastCount = 3;
                        counters.nounCount = counters.verbCount = 0;
                    } else if (data_->verbf.contains(base)) {
                        counters.verbCount = 2;
                        counters.nounCount = counters.verbsCount = 0;
                    } else if (data_->verbsf.contains(base)) {
                        counters = Counters{};
                        counters.verbsCount = 2;
                    } else if (data_->nounf.contains(base)) {
                        counters = Counters{};
                        counters.nounCount = 2;
                    }
                    // A verbextend word skips the count-down, so the open expectation reaches one
                    // word further.
                    countDown = !data_->verbextend.contains(base);
                }
                if (countDown) counters.countDown();
            }
            // A unit that got a pause adds nothing, so the run after it starts from zero.
            if (!pauseBefore[u]) ++run;
        }
    }

    // Pass 3: pronunciations, backwards, since each choice looks at what follows.
    std::vector<std::string> outputs(units.size());
    // These hold facts about the unit after the current one, because the loop runs backwards; they
    // are empty or false while the clause's last unit is handled.
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressFollowsAny = false;
    bool stressFollows = false;
    // Decrements before use, which gives an unsigned reverse loop that stops after index 0.
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const bool atEnd = unit.start + unit.length == n;
        const bool atStart = clauseInitial && unit.start == 0;
        std::string result;
        switch (unit.kind) {
            case UnitKind::literal:
                result = std::get<Literal>(items[unit.start]).text;
                break;
            case UnitKind::hyph:
                result = selectHyph(std::get<Hyph>(items[unit.start]).parts, keys[u],
                                    {atEnd, atStart, nextFirstPhone, nextIsBreak, stressFollowsAny});
                // A compound restores stressFollows from stressFollowsAny, which undoes any reset
                // made by a weak word after it.
                stressFollows = stressFollowsAny;
                break;
            case UnitKind::word: {
                auto choice = selectWord(*wordText(items[unit.start]), keys[u],
                                         {atEnd, atStart, nextFirstPhone, nextIsBreak, stressFollows});
                // After a weak form, the word before it sees no stress following, unless the check
                // at the end of this step finds primary stress in the result.
                if (choice.weak) stressFollows = false;
                result = std::move(choice.pronunciation);
                break;
            }
            case UnitKind::phrase: {
                const PhraseEntry& entry = *unit.entry;
                const std::string& first = *wordText(items[unit.start]);
                const auto firstCharacter = characters(first);
                // Only the case of the phrase's first character selects the cap variants.
                const bool upper = !firstCharacter.empty() && isUppercaseCharacter(firstCharacter.front());
                // Linking forms need a following unit with a known first phone and no break
                // between.
                const bool linkable = !atEnd && !nextIsBreak && nextFirstPhone;
                // Precedence runs start forms, final form, r-linking, vowel-linking, mid forms,
                // then word by word.
                if (atStart && upper && entry.startcap) {
                    result = *entry.startcap;
                } else if (atStart && entry.start) {
                    result = *entry.start;
                } else if (atEnd && entry.final) {
                    result = *entry.final;
                } else if (linkable && *nextFirstPhone == linkingR && entry.rvar) {
                    result = *entry.rvar;
                } else if (linkable && isVowel(*nextFirstPhone) && entry.vowel) {
                    result = *entry.vowel;
                } else if (!atEnd && upper && entry.midcap) {
                    result = *entry.midcap;
                } else if (!atEnd && entry.mid) {
                    result = *entry.mid;
                } else {
                    // In the word-by-word fallback, only the clause's last item may take its final
                    // form; unknown words use oovPron.
                    for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
                        const std::string& word = *wordText(items[k]);
                        if (k > unit.start) result += ' ';
                        if (const Row* row = lookup(word)) {
                            result += atEnd && k + 1 == n && row->final ? *row->final : row->mid;
                        } else {
                            result += oovPron(word);
                        }
                    }
                }
                break;
            }
        }
        // firstPhone skips stress marks, so the previous unit sees the first real phone of this
        // result.
        nextFirstPhone = firstPhone(result);
        // A break before this unit is a break after the unit handled next, which precedes it.
        nextIsBreak = pauseBefore[u] || breakBefore[unit.start];
        if (result.find(primaryStress) != std::string::npos) stressFollows = stressFollowsAny = true;
        outputs[u] = std::move(result);
    }
    return outputs;
}

// Gives a form only when context supplied a key and the lower-cased word has a form under that
// key.
const std::string* LuxTtsG2p::homograph(const std::string& word, const std::optional<std::string>& flag) const {
    if (!flag) return nullptr;
    const auto forms = data_->homographs.find(lowercased(word));
    if (forms == data_->homographs.end()) return nullptr;
    const auto form = forms->second.find(*flag);
    return form == forms->second.end() ? nullptr : &form->second;
}

LuxTtsG2p::Choice LuxTtsG2p::selectWord(const std::string& word, const std::optional<std::string>& flag,
                                       const Context& context) const {
    // A word of two or more characters that is all capitals and all letters is spelled out unless
    // allcapsWords lists it; this check runs before homographs and the lexicon.
    if (characters(word).size() > 1 && isAllUppercase(word) && isAllLetters(word) &&
        !data_->allcapsWords.contains(lowercased(word))) {
        return {spellLetters(word)};
    }
    if (const std::string* pronunciation = homograph(word, flag)) return {*pronunciation};
    if (const Row* row = lookup(word)) return formChoice(*row, context);
    return {oovPron(word)};
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  const Context& context) const {
    std::string joined;
    // Parts join with hyphens, so ["well", "known"] is looked up as "well-known".
    for (const auto& part : parts) joined += (joined.empty() ? "" : "-") + part;
    if (const Row* row = lookup(joined)) {
        // Homographs are tried only when the joined compound is itself in the lexicon.
        if (const std::string* pronunciation = homograph(joined, flag)) return *pronunciation;
        return formChoice(*row, context).pronunciation;
    }
    std::string result;
    // Every part but the last uses its mid form or oovPron, with no space between parts.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Row* row = lookup(parts[i]);
        result += row ? row->mid : oovPron(parts[i]);
    }
    Context last = context;
    // The last part is not at the start of the clause, even when the compound is.
    last.atStart = false;
    result += selectWord(parts.back(), std::nullopt, last).pronunciation;
    return result;
}

// An end position always takes final (or mid). Otherwise a weak form wins when one exists and
// neither a break nor a stressed word follows. After that come pause, r-linking, vowel-linking,
// start, then mid.
LuxTtsG2p::Choice LuxTtsG2p::formChoice(const Row& row, const Context& context) {
    if (context.atEnd) return {row.final.value_or(row.mid)};
    const auto& next = context.nextFirstPhone;
    if (row.unstr && !context.nextIsBreak && !context.stressedAfter) {
        const std::string& unstr = *row.unstr;
        // Checking that mid is not empty makes the dereference of lastCharacter below valid.
        if (next && isVowel(*next) && row.vowel && !row.mid.empty()) {
            // Keep the linking sound of the full form on the weak one.
            const std::string last = *lastCharacter(row.mid);
            const bool sameEnding = lastCharacter(unstr) == last;
            // When the vowel form is mid plus linking r and the weak form ends like mid, the weak
            // form gets the r too: with mid "ab", vowel "ab"+linkingR and unstr "cb", the result
            // is "cb"+linkingR.
            if (*row.vowel == row.mid + std::string(linkingR) && sameEnding) return {unstr + std::string(linkingR), true};
            // Likewise for a flap that replaces the final character: with mid "at", vowel "a"+flap
            // and unstr "ct", the result is "c"+flap.
            if (*row.vowel == droppingLastCharacter(row.mid) + std::string(flap) && sameEnding) {
                return {droppingLastCharacter(unstr) + std::string(flap), true};
            }
        }
        return {unstr, true};
    }
    if (context.nextIsBreak) return {row.pause.value_or(row.mid)};
    if (next && *next == linkingR && row.rvar) return {*row.rvar};
    if (next && isVowel(*next) && row.vowel) return {*row.vowel};
    if (context.atStart && row.start) return {*row.start};
    return {row.mid};
}

}  // namespace dorive
