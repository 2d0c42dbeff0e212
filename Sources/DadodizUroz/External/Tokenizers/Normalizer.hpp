#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"
#include "DadodizUroz/External/Tokenizers/StringSplitting.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// A replacement: a literal text or a regular expression with a template ("$1" is the first group).
class StringReplacePattern {
public:
    static StringReplacePattern regexp(std::string pattern, std::string replacement);  // throws RegexError
    static StringReplacePattern string(std::string pattern, std::string replacement);
    // From a "Replace" configuration: "content" is the replacement, "pattern" holds "String" (tried first)
    // or "Regex". No content or no pattern: nothing. A regex that does not compile is a configuration error
    // "Cannot build regexp from <pattern>".
    static std::optional<StringReplacePattern> from(const Config& config);

    bool isRegexp() const { return regex_ != nullptr; }
    const std::string& pattern() const { return pattern_; }
    const std::string& replacement() const { return replacement_; }
    // A regexp that backtracks beyond its matching budget throws DadodizUrozError (regexpOverBudget).
    std::string replace(const std::string& text) const;

private:
    std::string pattern_;
    std::string replacement_;
    std::shared_ptr<const platform::text::Regex> regex_;
};

// The first stage of the pipeline: rewrites a text before it is pre-tokenized. Immutable; any thread.
class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual std::string normalize(const std::string& text) const = 0;
    std::string operator()(const std::string& text) const { return normalize(text); }
};

namespace NormalizerFactory {
// The normalizer of a "normalizer" object: none without a configuration or a text "type"; an unknown or
// empty type is a configuration error "Unsupported Normalizer type: <type>".
std::shared_ptr<const Normalizer> fromConfig(const std::optional<Config>& config);
}  // namespace NormalizerFactory

class NormalizerSequence : public Normalizer {
public:
    explicit NormalizerSequence(const Config& config);
    std::string normalize(const std::string& text) const override;
    const std::vector<std::shared_ptr<const Normalizer>>& normalizers() const { return normalizers_; }

private:
    std::vector<std::shared_ptr<const Normalizer>> normalizers_;
};

class PrependNormalizer : public Normalizer {
public:
    explicit PrependNormalizer(const Config& config);
    std::string normalize(const std::string& text) const override { return prepend_ + text; }

private:
    std::string prepend_;
};

class ReplaceNormalizer : public Normalizer {
public:
    explicit ReplaceNormalizer(const Config& config) : pattern_(StringReplacePattern::from(config)) {}
    std::string normalize(const std::string& text) const override { return pattern_ ? pattern_->replace(text) : text; }

private:
    std::optional<StringReplacePattern> pattern_;
};

class LowercaseNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class NFDNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class NFCNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class NFKDNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class NFKCNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class BertNormalizer : public Normalizer {
public:
    explicit BertNormalizer(const Config& config);
    std::string normalize(const std::string& text) const override;

private:
    bool shouldCleanText_;
    bool shouldHandleChineseChars_;
    bool shouldStripAccents_;
    bool shouldLowercase_;
};

// Fixed character rules (control characters dropped, some spaces unified), then NFKC; the configuration's
// character map is not read.
class PrecompiledNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

// Removes the nonspacing marks (general category Mn) of the text as given; configurations put NFD first.
class StripAccentsNormalizer : public Normalizer {
public:
    std::string normalize(const std::string& text) const override;
};

class StripNormalizer : public Normalizer {
public:
    explicit StripNormalizer(const Config& config);
    std::string normalize(const std::string& text) const override;

private:
    bool leftStrip_;
    bool rightStrip_;
};

// Shared with the WordPiece model: whether a scalar is a CJK ideograph that is set apart by spaces.
bool isChineseCharacter(char32_t scalar);
// Each character whose first scalar is a CJK ideograph surrounded by spaces.
std::string spacedChineseCharacters(const std::string& text);

}  // namespace dadodizuroz
