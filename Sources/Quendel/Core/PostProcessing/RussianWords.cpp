/*
 * Decides whether a word is Russian by spell-checking it with Hunspell against the first Russian
 * dictionary found in the configured folders. The first isWord() call finds and loads the
 * dictionary, under the mutex that also guards the per-word answer cache. The load is tried once,
 * and without a dictionary every word counts as known. check() rescans the folders on each call to
 * choose between isWord() and an accept-everything test.
 */
#include "Quendel/Core/PostProcessing/RussianWords.hpp"

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <optional>
#include <system_error>

namespace quendel {

namespace {

// Matches "ru" and region forms such as "ru_RU", but not a name that merely begins with "ru", such
// as "rue".
bool isRussian(const std::string& language) { return language == "ru" || language.starts_with("ru_"); }

}  // namespace

RussianWords::RussianWords(std::vector<std::filesystem::path> dictionaryFolders)
    : folders_(std::move(dictionaryFolders)) {}

RussianWords::~RussianWords() = default;

RussianWords& RussianWords::shared() {
    // Built with the system folders on first use; the function-local static keeps one instance for
    // the program's life.
    static RussianWords words;
    return words;
}

std::vector<std::filesystem::path> RussianWords::systemDictionaryFolders() {
    return {"/usr/share/hunspell", "/usr/share/myspell", "/usr/share/myspell/dicts"};
}

std::vector<std::string> RussianWords::availableLanguages() const {
    std::vector<std::string> languages;
    for (const auto& folder : folders_) {
        std::error_code error;
        // A missing or unreadable folder sets error and ends only that folder's loop; the other
        // folders are still scanned.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path& file = it->path();
            if (file.extension() != ".dic") continue;
            std::filesystem::path affix = file;
            affix.replace_extension(".aff");
            std::error_code affixError;
            if (!std::filesystem::is_regular_file(affix, affixError)) continue;
            std::string name = file.stem().string();
            if (std::find(languages.begin(), languages.end(), name) == languages.end()) languages.push_back(name);
        }
    }
    // Sorting makes isWord() pick Russian dictionaries in name order, so "ru" is tried before
    // "ru_RU".
    std::sort(languages.begin(), languages.end());
    return languages;
}

bool RussianWords::knowsRussian() const {
    auto languages = availableLanguages();
    return std::any_of(languages.begin(), languages.end(), isRussian);
}

bool RussianWords::isWord(const std::string& word) {
    if (word.empty()) return false;
    std::lock_guard lock(mutex_);
    if (auto it = known_.find(word); it != known_.end()) return it->second;
    if (!loaded_) {
        // Set before searching so that a failed search is not repeated for every word.
        loaded_ = true;
        for (const auto& language : availableLanguages()) {
            if (!isRussian(language)) continue;
            for (const auto& folder : folders_) {
                auto affix = folder / (language + ".aff");
                auto dictionary = folder / (language + ".dic");
                std::error_code error;
                if (std::filesystem::is_regular_file(affix, error) && std::filesystem::is_regular_file(dictionary, error)) {
                    speller_ = std::make_unique<Hunspell>(affix.c_str(), dictionary.c_str());
                    break;
                }
            }
            if (speller_) break;
        }
    }
    // Without a Russian dictionary nothing is known to be misspelled.
    bool answer = speller_ ? speller_->spell(word) : true;
    // Every distinct word stays cached for the object's life, including the answers given without
    // a dictionary.
    known_.emplace(word, answer);
    return answer;
}

TermDictionary::WordTest RussianWords::check() {
    if (knowsRussian()) return [this](const std::string& word) { return isWord(word); };
    return [](const std::string&) { return true; };
}

}  // namespace quendel
