/*
 * Turns Mandarin characters into the input arrays of a BERT-style model. load reads a vocabulary
 * with one token per line and uses the line number as the id. The constructor stores every key in
 * canonical form and looks up the four special-token ids, throwing when any is absent. encode
 * looks up each character under the same canonical form, so the vocabulary and the input agree on
 * equivalent Unicode spellings.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <limits>

namespace dorive {

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError(Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'", token);
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& url) {
    return LoadError(Kind::emptyVocab, "BERT vocab at " + url.string() + " is empty", url.string());
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab) {
    // Tokens compare canonically: keys are kept composed.
    vocab_.reserve(vocab.size());
    // When two tokens share a canonical form, only one id survives.
    for (auto& [token, id] : vocab) vocab_[MandarinText::canonical(token)] = id;
    const auto id = [&](const std::string& token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = id("[CLS]");
    sepId_ = id("[SEP]");
    padId_ = id("[PAD]");
    unkId_ = id("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string content = platform::files::readText(vocabURL);
    if (!platform::text::isValidUtf8(content)) {
        throw platform::files::FileError("decode as UTF-8", vocabURL, "the file is not valid UTF-8");
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = content.find('\n', start);
        // Splits on "\n": "a\nb\n" yields "a", "b" and a final empty piece, which is dropped
        // below.
        lines.emplace_back(std::string_view(content).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.empty()) throw LoadError::emptyVocab(vocabURL);
    if (lines.back().empty()) lines.pop_back();  // the piece after a final line break
    // Ids run from 0 to the int32 maximum, so up to that maximum plus one lines fit.
    if (lines.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
        throw platform::files::FileError("read", vocabURL, "more tokens than 32-bit ids can number");
    }
    std::unordered_map<std::string, std::int32_t> vocab;
    vocab.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view token = lines[i];
        // A line ending in CRLF loses its "\r", so files with Windows line endings give the same
        // tokens.
        if (token.ends_with('\r')) token.remove_suffix(1);
        // A later line with the same canonical token overwrites the earlier id.
        vocab[MandarinText::canonical(token)] = static_cast<std::int32_t>(i);
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, int maxLength) const {
    // A maxLength below 2 is treated as 2, which leaves room only for CLS and SEP. With maxLength
    // 5 and four characters, three are kept: CLS, c0, c1, c2, SEP. With two characters, the result
    // is CLS, c0, c1, SEP, PAD, with the mask 1, 1, 1, 1, 0.
    const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.inputIds.push_back(clsId_);
    encoded.tokenPositionForChar.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        // The position is recorded before the push, so it is the index of this character's id, and
        // the first character sits at 1, after CLS.
        encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(encoded.inputIds.size()));
        const auto found = vocab_.find(MandarinText::canonical(chars[i]));
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId_);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

}  // namespace dorive
