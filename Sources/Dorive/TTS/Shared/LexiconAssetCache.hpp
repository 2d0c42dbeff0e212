#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorive {

// A pronunciation lexicon: word to its phoneme tokens.
using LexiconWordMap = std::unordered_map<std::string, std::vector<std::string>>;

// The English pronunciation lexicon "us_lexicon_cache.json" of one engine, loaded once and reduced to the
// phoneme tokens the engine's model can consume. Calls are serialised; any thread may call.
class LexiconAssetCache {
public:
    static inline const std::string fileName = "us_lexicon_cache.json";

    struct Lexicons {
        std::shared_ptr<const LexiconWordMap> word;           // keyed by the lower-cased word
        std::shared_ptr<const LexiconWordMap> caseSensitive;  // keyed by the word as written
    };

    LexiconAssetCache();

    // Reads <kokoroDirectory>/us_lexicon_cache.json ({"lower": {...}, "caseSensitive": {...}}) unless
    // loaded with a non-empty case-sensitive map, keeping of every word only the tokens in allowedTokens.
    // Throws TTSError::processingFailed: file missing or "lower" empty (state kept), or unreadable or
    // malformed (state cleared).
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens);

    // The maps as they stand, loaded or not; later loads do not change a pair already handed out.
    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LexiconWordMap> wordToPhonemes_;
    std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace dorive
