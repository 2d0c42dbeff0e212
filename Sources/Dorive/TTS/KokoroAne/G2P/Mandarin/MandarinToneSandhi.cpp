/*
 * Changes the tones of a syllable list in place, so that later stages speak the changed tones. A
 * bu4 before a fourth tone becomes bu2, and a yi1 changes according to the tone after it. In a run
 * of third tones, every syllable but the last becomes a second tone. MandarinToneSandhi applies
 * these rules over the whole list with no word boundaries. MandarinToneSandhiPOS first checks its
 * word ranges and tags. It then handles bu and yi with two exceptions, and resolves third tones
 * inside each word and once at each seam between neighbouring words. Only tone fields are written;
 * bases and order stay as given.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <optional>

namespace dorive {

using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {

// In syllables [begin, end), every maximal run of two or more third tones gets the second tone on all but
// its last syllable.
void resolveThirdToneRuns(std::vector<Syllable>& syllables, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end) {
        if (syllables[i].tone != 3) {
            ++i;
            continue;
        }
        // Example: tones 3 3 3 1 give the run [0, 3); syllables 0 and 1 become tone 2 and syllable
        // 2 keeps 3. A lone third tone has runEnd == i + 1, so the loop below changes nothing.
        std::size_t runEnd = i;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        for (std::size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
        i = runEnd;
    }
}

// yi1 before a tone 1-3 becomes yi4, before a tone 4 yi2; before the neutral tone it stays.
void yiBefore(Syllable& yi, const Syllable& next) {
    // Any tone outside 1 to 4, such as the neutral tone, falls through both branches and leaves
    // yi1 as it is.
    if (next.tone >= 1 && next.tone <= 3) {
        yi.tone = 4;
    } else if (next.tone == 4) {
        yi.tone = 2;
    }
}

}  // namespace

void MandarinToneSandhi::apply(std::vector<Syllable>& syllables) {
    // Fewer than two syllables have no neighbour, so no rule can apply.
    if (syllables.size() < 2) return;
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        Syllable& previous = syllables[j];
        const Syllable& next = syllables[j + 1];
        // Each step reads the next syllable's original tone, because that syllable is changed only
        // when it becomes previous in the following step.
        if (previous.base == "bu" && previous.tone == 4 && next.tone == 4) {
            previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1) {
            yiBefore(previous, next);
        }
    }
    // Runs span the whole list, so two third tones in different words are resolved the same way as
    // inside one word.
    resolveThirdToneRuns(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
    if (syllables.size() < 2) return;
    if (words.empty() || words.size() != tags.size()) return;
    for (const auto& [begin, end] : words) {
        // Ranges may be empty (begin == end), overlap or leave gaps; only the order inside a range
        // and the upper bound are checked.
        if (begin > end || end > syllables.size()) return;
    }
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

void MandarinToneSandhiPOS::applyBuYiSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                            const std::vector<std::string>& tags) {
    // Maps each syllable to the index of its word. Syllables outside every range stay empty, and
    // where ranges overlap the later word wins.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w) {
        for (std::size_t k = words[w].first; k < words[w].second && k < syllables.size(); ++k) wordOf[k] = w;
    }
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        Syllable& current = syllables[j];
        const Syllable& next = syllables[j + 1];
        if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
            // An A-bu-A question is found when the syllable before bu has the same base as the one
            // after it, for example shi bu shi. Bases are compared without tones. At j == 0 there
            // is no A before bu, so bu changes.
            const bool questionForm = j > 0 && syllables[j - 1].base == next.base;
            if (!questionForm) current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            const auto word = wordOf[j];
            const bool standaloneNumeral =
                word && words[*word].second - words[*word].first == 1 && tags[*word] == "m";
            if (!standaloneNumeral) yiBefore(current, next);
        }
    }
}

void MandarinToneSandhiPOS::applyThirdToneSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words) {
    for (const auto& [begin, end] : words) resolveThirdToneRuns(syllables, begin, end);
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const auto& first = words[w];
        const auto& second = words[w + 1];
        // Empty ranges are skipped, so a word followed by an empty range is not joined to the word
        // after it.
        if (first.first >= first.second || second.first >= second.second) continue;
        Syllable& last = syllables[first.second - 1];
        // This runs after the in-word pass. A first word that ended 3 3 is now 2 3, so its last
        // syllable can still drop here: 3 3 | 3 becomes 2 2 | 3.
        if (last.tone == 3 && syllables[second.first].tone == 3) last.tone = 2;
    }
}

}  // namespace dorive
