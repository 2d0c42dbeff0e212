#pragma once

#include "Quendel/Core/PostProcessing/TermDictionary.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Hunspell;

namespace quendel {

// The Russian word test of the term dictionary, answered by Hunspell with the system's Russian dictionary.
// Answers are cached per word for the life of the object.
class RussianWords {
public:
    // Dictionaries are looked for, as <name>.aff with <name>.dic, in these folders (first hit wins).
    explicit RussianWords(std::vector<std::filesystem::path> dictionaryFolders = systemDictionaryFolders());
    ~RussianWords();
    RussianWords(const RussianWords&) = delete;
    RussianWords& operator=(const RussianWords&) = delete;

    // The one used by the dictation road.
    static RussianWords& shared();
    static std::vector<std::filesystem::path> systemDictionaryFolders();

    // The spell checker's languages: the names of the dictionaries found ("ru_RU", "en_US", ...).
    std::vector<std::string> availableLanguages() const;
    // Whether a Russian dictionary ("ru" or "ru_*") is installed.
    bool knowsRussian() const;

    // Whether the spell checker knows the word as Russian. The empty word is not a word (and is not looked up).
    bool isWord(const std::string& word);

    // The word test to hand to the term dictionary, chosen afresh at each call: isWord() when a Russian
    // dictionary is installed, otherwise a test that calls every word a word, so that only exact matches
    // rewrite anything. The test refers to this object and must not outlive it.
    TermDictionary::WordTest check();

private:
    std::vector<std::filesystem::path> folders_;
    std::mutex mutex_;
    std::unique_ptr<Hunspell> speller_;
    bool loaded_ = false;
    std::map<std::string, bool> known_;
};

}  // namespace quendel
