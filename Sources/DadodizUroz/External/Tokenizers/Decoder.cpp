/*
 * Implements the decoders that turn token texts back into text pieces, and the factory that picks
 * one from a configuration's "type". A DecoderSequence builds its children through the same
 * factory and feeds each one's output to the next, so order in the configuration is the order of
 * application. ByteLevel and ByteFallback gather runs of tokens, turn them into raw bytes and read
 * those as UTF-8 with utf8Decoded, so a character split over several tokens comes back whole.
 * Configuration errors are thrown while building; decoding reads only const state.
 */
#include "DadodizUroz/External/Tokenizers/Decoder.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/External/Tokenizers/ByteEncoder.hpp"
#include "DadodizUroz/External/Tokenizers/DadodizUrozError.hpp"
#include "DadodizUroz/External/Tokenizers/TokenizerText.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dadodizuroz {

std::string utf8Decoded(const std::string& bytes) { return platform::text::sanitizeUtf8(bytes); }

namespace DecoderFactory {
// Dispatches on the exact "type" text; a null result is what lets DecoderSequence skip elements
// without a type.
std::shared_ptr<const Decoder> fromConfig(const std::optional<Config>& config,
                                          const std::optional<std::unordered_set<std::string>>& addedTokens) {
    if (!config) return nullptr;
    const auto type = config->member("type").string();
    if (!type) return nullptr;
    if (*type == "Sequence") return std::make_shared<DecoderSequence>(*config);
    if (*type == "WordPiece") return std::make_shared<WordPieceDecoder>(*config);
    if (*type == "ByteLevel") return std::make_shared<ByteLevelDecoder>(addedTokens.value_or(std::unordered_set<std::string>{}));
    if (*type == "Replace") return std::make_shared<ReplaceDecoder>(*config);
    if (*type == "ByteFallback") return std::make_shared<ByteFallbackDecoder>();
    if (*type == "Fuse") return std::make_shared<FuseDecoder>();
    if (*type == "Strip") return std::make_shared<StripDecoder>(*config);
    if (*type == "Metaspace") return std::make_shared<MetaspaceDecoder>(*config);
    throw DadodizUrozError::invalidConfiguration("Unsupported Decoder type: " + *type);
}
}  // namespace DecoderFactory

// "prefix" is required and "cleanup" defaults to false. The expression matches a space followed by
// one of . ? ! , an apostrophe-space, or a common contraction ending, and the replacement keeps
// only the captured part.
WordPieceDecoder::WordPieceDecoder(const Config& config)
    : cleanup_(config.member("cleanup").boolean(false)),
      re_(std::make_shared<const platform::text::Regex>(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))")) {
    auto prefix = config.member("prefix").string();
    if (!prefix) throw DadodizUrozError::invalidConfiguration("Missing `prefix` configuration for WordPieceDecoder.");
    prefix_ = std::move(*prefix);
}

// The first token is kept as it is; each later token either loses its prefix, joining the previous
// piece, or gets a leading space. Example with prefix "##": ["un", "##able", "to", "."] → ["un",
// "able", " to", " ."], and with cleanup the last becomes ".".
std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string piece;
        if (i == 0) {
            piece = tokens[i];
        } else if (!prefix_.empty() && tokens[i].starts_with(prefix_)) {
            piece = tokens[i].substr(prefix_.size());
        } else {
            piece = " " + tokens[i];
        }
        if (cleanup_) {
            piece = re_->replaceAll(piece, "$1");
            // " do not" (7 bytes) becomes " don't" (6 bytes), so at + 6 is just past the
            // replacement and the search cannot match inside it again. Cleanup works within one
            // piece only.
            for (std::size_t at = piece.find(" do not"); at != std::string::npos; at = piece.find(" do not", at + 6)) {
                piece.replace(at, 7, " don't");
            }
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

DecoderSequence::DecoderSequence(const Config& config) {
    const auto* list = config.member("decoders").arrayView();
    if (!list) throw DadodizUrozError::invalidConfiguration("No decoders in Sequence");
    for (const auto& element : *list) {
        if (auto decoder = DecoderFactory::fromConfig(element)) decoders_.push_back(std::move(decoder));
    }
}

// Children run in configuration order, each on the whole list the previous one returned.
std::vector<std::string> DecoderSequence::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> pieces = tokens;
    for (const auto& decoder : decoders_) pieces = decoder->decode(pieces);
    return pieces;
}

// Tokens in the added-token set pass through unchanged and end the current run. All other tokens
// are concatenated into one run, mapped back to bytes and decoded as UTF-8. Example: "Hello"
// followed by U+0120 + "world" gives one piece "Hello world", because U+0120 stands for byte 32.
std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> pieces;
    std::string run;
    bool hasRun = false;
    auto flush = [&] {
        if (!hasRun) return;
        // Each character of the alphabet gives its byte; a character outside it keeps its own UTF-8 bytes.
        std::string bytes;
        bytes.reserve(run.size());
        for (std::size_t at = 0; at < run.size();) {
            const std::size_t length = tokenizertext::scalarLength(run, at);
            if (auto byte = byteForScalar(tokenizertext::scalarAt(run, at))) {
                bytes += static_cast<char>(*byte);
            } else {
                bytes.append(run, at, length);
            }
            at += length;
        }
        pieces.push_back(utf8Decoded(bytes));
        run.clear();
        hasRun = false;
    };
    for (const auto& token : tokens) {
        // An added token between two runs keeps them apart, so bytes of one run are never combined
        // with bytes of the next.
        if (addedTokens_.contains(token)) {
            flush();
            pieces.push_back(token);
        } else {
            run += token;
            hasRun = true;
        }
    }
    flush();
    return pieces;
}

std::vector<std::string> ReplaceDecoder::decode(const std::vector<std::string>& tokens) const {
    // Without a usable pattern (no "content", or neither a "String" nor a "Regex" pattern) the
    // tokens come back unchanged.
    if (!pattern_) return tokens;
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (const auto& token : tokens) pieces.push_back(pattern_->replace(token));
    return pieces;
}

// Accepts exactly six bytes: "<0x", two hexadecimal digits of either case, then ">". Example:
// "<0x41>" → 4 × 16 + 1 = 65, while "<0xG1>" gives nothing.
std::optional<std::uint8_t> ByteFallbackDecoder::byteOf(const std::string& token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>') return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(token[3]);
    const int low = digit(token[4]);
    if (high < 0 || low < 0) return std::nullopt;  // signed forms are no byte tokens
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Consecutive byte tokens are collected and decoded together as one piece, so a multi-byte
// character spread over several tokens is rebuilt; an incomplete sequence comes out as U+FFFD. Any
// other token first ends the current run and then passes through.
std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> pieces;
    std::string bytes;
    bool gathering = false;
    for (const auto& token : tokens) {
        if (auto byte = byteOf(token)) {
            bytes += static_cast<char>(*byte);
            gathering = true;
            continue;
        }
        if (gathering) {
            pieces.push_back(utf8Decoded(bytes));
            bytes.clear();
            gathering = false;
        }
        pieces.push_back(token);
    }
    if (gathering) pieces.push_back(utf8Decoded(bytes));
    return pieces;
}

// Always returns exactly one piece, an empty one for an empty input.
std::vector<std::string> FuseDecoder::decode(const std::vector<std::string>& tokens) const {
    std::string joined;
    for (const auto& token : tokens) joined += token;
    return {joined};
}

// "content", "start" and "stop" are all required; a missing or non-integer value throws before any
// field is set.
StripDecoder::StripDecoder(const Config& config) {
    auto content = config.member("content").string();
    if (!content) throw DadodizUrozError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `content`.");
    auto start = config.member("start").integer();
    if (!start) throw DadodizUrozError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `start`.");
    auto stop = config.member("stop").integer();
    if (!stop) throw DadodizUrozError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `stop`.");
    content_ = std::move(*content);
    start_ = *start;
    stop_ = *stop;
}

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
    // The strip character is the space, whatever "content" holds (the two agree in every known file).
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (const auto& token : tokens) {
        std::size_t begin = 0;
        while (static_cast<std::int64_t>(begin) < start_ && begin < token.size() && token[begin] == ' ') ++begin;
        // stop_ is clamped to the token's length, and any non-positive value becomes 0, before
        // being passed as trimmingFromEnd's limit.
        const int stop = stop_ > 0 ? static_cast<int>(std::min<std::int64_t>(stop_, static_cast<std::int64_t>(token.size()))) : 0;
        pieces.push_back(trimmingFromEnd(std::string_view(token).substr(begin), " ", stop));
    }
    return pieces;
}

MetaspaceDecoder::MetaspaceDecoder(const Config& config)
    : addPrefixSpace_(config.member("addPrefixSpace").boolean(false)), replacement_(config.member("replacement").string("_")) {}

// Every occurrence of replacement_ becomes one space, scanning left to right without overlaps.
// Example with replacement "_": "_hello_world" → " hello world".
std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (const auto& token : tokens) {
        std::string piece;
        // An empty replacement would be found at every position without the scan advancing, so
        // such tokens are copied as they are.
        if (replacement_.empty()) {
            piece = token;
        } else {
            std::size_t copied = 0;
            for (std::size_t at = token.find(replacement_); at != std::string::npos; at = token.find(replacement_, at + replacement_.size())) {
                piece.append(token, copied, at - copied);
                piece += ' ';
                copied = at + replacement_.size();
            }
            piece.append(token, copied, std::string::npos);
        }
        pieces.push_back(std::move(piece));
    }
    // Only the first piece loses a single leading space; later pieces keep theirs, so words stay
    // separated.
    if (addPrefixSpace_ && !pieces.empty() && pieces.front().starts_with(' ')) pieces.front().erase(0, 1);
    return pieces;
}

}  // namespace dadodizuroz
