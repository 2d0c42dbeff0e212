#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// Options passed to a pre-tokenizer; the tokenizer sets firstSection for the first section of its input.
struct PreTokenizerOptions {
    bool firstSection = false;
};

// Cuts a normalized text into the pieces the vocabulary model encodes one by one. Immutable; any thread.
class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const = 0;
    std::vector<std::string> preTokenize(const std::vector<std::string>& texts, PreTokenizerOptions options) const;
    std::vector<std::string> operator()(const std::vector<std::string>& texts, PreTokenizerOptions options = {}) const {
        return preTokenize(texts, options);
    }
    std::vector<std::string> operator()(const std::string& text, PreTokenizerOptions options = {}) const {
        return preTokenize(text, options);
    }
};

namespace PreTokenizerFactory {
// None without a configuration or a text "type"; an unknown or empty type is the configuration error
// "Unsupported PreTokenizer type: <type>". Expressions are compiled here: one that does not compile is the
// configuration error "Cannot build regexp from <pattern>".
std::shared_ptr<const PreTokenizer> fromConfig(const std::optional<Config>& config);
}  // namespace PreTokenizerFactory

// The pieces are the matches of one fixed expression; text between matches is dropped.
class MatchingPreTokenizer : public PreTokenizer {
public:
    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const override;
    const std::string& re() const { return search_.text(); }

protected:
    explicit MatchingPreTokenizer(const std::string& expression);

private:
    TextSearch search_;
};

class BertPreTokenizer : public MatchingPreTokenizer {
public:
    BertPreTokenizer();
};

class WhitespacePreTokenizer : public MatchingPreTokenizer {
public:
    WhitespacePreTokenizer();
};

class PunctuationPreTokenizer : public MatchingPreTokenizer {
public:
    PunctuationPreTokenizer();
};

class DigitsPreTokenizer : public MatchingPreTokenizer {
public:
    explicit DigitsPreTokenizer(const Config& config);
};

class PreTokenizerSequence : public PreTokenizer {
public:
    explicit PreTokenizerSequence(const Config& config);
    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const override;

private:
    std::vector<std::shared_ptr<const PreTokenizer>> preTokenizers_;
};

class MetaspacePreTokenizer : public PreTokenizer {
public:
    enum class PrependScheme { first, never, always };
    explicit MetaspacePreTokenizer(const Config& config);
    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const override;

private:
    bool addPrefixSpace_;
    std::string replacement_;
    std::string stringReplacement_;
    PrependScheme prependScheme_;
    std::optional<TextSearch> replacementSearch_;  // the replacement as an expression
};

// The Whisper path: pieces by the GPT-2 expression, each written in the byte-level alphabet.
class ByteLevelPreTokenizer : public PreTokenizer {
public:
    static const char* const RE;
    explicit ByteLevelPreTokenizer(const Config& config);
    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const override;

private:
    bool addPrefixSpace_;
    bool trimOffsets_;
    bool useRegex_;
};

class SplitPreTokenizer : public PreTokenizer {
public:
    explicit SplitPreTokenizer(const Config& config);
    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const override;

private:
    std::optional<TextSearch> pattern_;
    bool invert_;
};

}  // namespace dadodizuroz
