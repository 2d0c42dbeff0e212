/*
 * Loads the pronunciation lexicon file into two word-to-tokens maps guarded by a mutex.
 * ensureLoaded parses the JSON and has decodeMember check each member's shape and filter its
 * tokens. It publishes the result by swapping in new shared pointers. lexicons hands out copies of
 * those pointers, so a caller keeps a consistent pair while a later load replaces them. Shape
 * errors are raised as std::runtime_error and turned into TTSError::processingFailed.
 */
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Shared/TTSError.hpp"
#include "Platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace dorive {

namespace fs = std::filesystem;

namespace {

const AppLogger& lexiconCacheLogger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

// One member of the file: an object of word to array of strings, filtered to the allowed tokens.
LexiconWordMap decodeMember(const nlohmann::json& root, const char* key, const std::set<std::string>& allowedTokens) {
    const auto member = root.find(key);
    // Each shape error throws std::runtime_error naming the key or the word, which ensureLoaded
    // adds to its message.
    if (member == root.end()) throw std::runtime_error(std::string("key '") + key + "' not found");
    if (!member->is_object()) throw std::runtime_error(std::string("'") + key + "' is not an object");
    LexiconWordMap words;
    words.reserve(member->size());
    for (const auto& [word, tokens] : member->items()) {
        if (!tokens.is_array()) throw std::runtime_error("'" + std::string(key) + "." + word + "' is not an array");
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string()) {
                throw std::runtime_error("'" + std::string(key) + "." + word + "' holds a value that is not a string");
            }
            const auto& text = token.get_ref<const std::string&>();
            // Tokens outside allowedTokens are dropped; a word whose tokens are all dropped stays
            // in the map with an empty list.
            if (allowedTokens.contains(text)) kept.push_back(text);
        }
        words.emplace(word, std::move(kept));
    }
    return words;
}

}  // namespace

// Starting with empty maps means the pointers handed out by lexicons are never null.
LexiconAssetCache::LexiconAssetCache()
    : wordToPhonemes_(std::make_shared<LexiconWordMap>()),
      caseSensitiveWordToPhonemes_(std::make_shared<LexiconWordMap>()) {}

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory, const std::set<std::string>& allowedTokens) {
    // The lock is held through the read and the parse, so concurrent callers wait and then see the
    // finished state.
    std::lock_guard lock(mutex_);
    // If a load left the case-sensitive map empty, every later call reads the file again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_->empty()) return;
    const fs::path file = kokoroDirectory / fileName;
    std::error_code error;
    // A missing file throws before any state is touched.
    if (!fs::exists(file, error)) {
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    }
    LexiconWordMap lower;
    LexiconWordMap caseSensitive;
    try {
        const std::string bytes = platform::files::readText(file);
        const auto root = nlohmann::json::parse(bytes);
        if (!root.is_object()) throw std::runtime_error("the top level is not an object");
        lower = decodeMember(root, "lower", allowedTokens);
        caseSensitive = decodeMember(root, "caseSensitive", allowedTokens);
    } catch (const std::exception& failure) {
        // Any read, parse or shape failure clears both maps, while pairs already handed out keep
        // the old ones.
        wordToPhonemes_ = std::make_shared<LexiconWordMap>();
        caseSensitiveWordToPhonemes_ = std::make_shared<LexiconWordMap>();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    // This check sits outside the try, so an empty "lower" leaves the maps of any earlier load in
    // place.
    if (lower.empty()) {
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    }
    // The size is taken before lower is moved away.
    const std::size_t count = lower.size();
    // New pointers rather than changes in place keep each map handed out unchanged.
    wordToPhonemes_ = std::make_shared<const LexiconWordMap>(std::move(lower));
    caseSensitiveWordToPhonemes_ = std::make_shared<const LexiconWordMap>(std::move(caseSensitive));
    isLoaded_ = true;
    lexiconCacheLogger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

}  // namespace dorive
