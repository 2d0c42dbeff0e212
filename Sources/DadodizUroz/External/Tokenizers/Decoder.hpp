#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"
#include "DadodizUroz/External/Tokenizers/Normalizer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace dadodizuroz {

// Turns token texts back into pieces of readable text. Immutable; any thread.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual std::vector<std::string> decode(const std::vector<std::string>& tokens) const = 0;
    std::vector<std::string> operator()(const std::vector<std::string>& tokens) const { return decode(tokens); }
};

namespace DecoderFactory {
// None without a configuration or a text "type"; an unknown or empty type is the configuration error
// "Unsupported Decoder type: <type>". The added-token texts reach a "ByteLevel" decoder at the top level only.
std::shared_ptr<const Decoder> fromConfig(const std::optional<Config>& config,
                                          const std::optional<std::unordered_set<std::string>>& addedTokens = std::nullopt);
}  // namespace DecoderFactory

class WordPieceDecoder : public Decoder {
public:
    explicit WordPieceDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::string prefix_;
    bool cleanup_;
    std::shared_ptr<const platform::text::Regex> re_;
};

class DecoderSequence : public Decoder {
public:
    explicit DecoderSequence(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::vector<std::shared_ptr<const Decoder>> decoders_;
};

class ByteLevelDecoder : public Decoder {
public:
    explicit ByteLevelDecoder(std::unordered_set<std::string> addedTokens) : addedTokens_(std::move(addedTokens)) {}
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::unordered_set<std::string> addedTokens_;
};

class ReplaceDecoder : public Decoder {
public:
    explicit ReplaceDecoder(const Config& config) : pattern_(StringReplacePattern::from(config)) {}
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::optional<StringReplacePattern> pattern_;
};

class ByteFallbackDecoder : public Decoder {
public:
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
    // The byte of a token "<0xNN>" (two hexadecimal digits), or nothing.
    static std::optional<std::uint8_t> byteOf(const std::string& token);
};

class FuseDecoder : public Decoder {
public:
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

class StripDecoder : public Decoder {
public:
    explicit StripDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::string content_;
    std::int64_t start_;
    std::int64_t stop_;
};

class MetaspaceDecoder : public Decoder {
public:
    explicit MetaspaceDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    bool addPrefixSpace_;
    std::string replacement_;
};

// Bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8Decoded(const std::string& bytes);

}  // namespace dadodizuroz
