// The real tokenizer files against the peer (the Rust tokenizers library, run once by
// bench/Tokenizers/make_expected.sh; its output is committed): ids with and without special tokens and the
// decoded text, line by line over a corpus of real text. Lines may differ only for the reasons the tokenizer's
// own rules give, each listed below; every other difference fails.
#include "DadodizUroz/External/Tokenizers/PreTrainedTokenizer.hpp"

#include "TokenizerTestData.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>

namespace dadodizuroz {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus() {
    std::ifstream in(testdata::committed("corpus.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line).get<std::string>());
    }
    return lines;
}

const nlohmann::json& expected() {
    static const nlohmann::json document = [] {
        std::ifstream in(testdata::committed("expected.json"));
        return nlohmann::json::parse(in);
    }();
    return document;
}

std::shared_ptr<const PreTrainedTokenizer> load(const fs::path& folder) {
    return std::make_shared<const PreTrainedTokenizer>(testdata::configFile(folder / "tokenizer_config.json"),
                                                       testdata::configFile(folder / "tokenizer.json"), true);
}

// Where our rules and the peer's part ways.
enum class Difference {
    cleanUp,              // decoding cleans up tokenization spaces (" ." and " ' "), the peer does not
    graphemeClusters,     // byte-pair symbols are user-perceived characters, the peer's are scalars
    everyOccurrence,      // a merge pass takes every occurrence of the best pair at once, the peer one at a time
    precompiledRules,     // Precompiled applies fixed rules (ZWJ to a space) instead of the file's character map
    unigramTies,          // equal-scoring segmentations: 32-bit sums, the longer last piece first
    addedTokens,          // the text is cut at added tokens, which sentencepiece's own tool does not know
    ignoreMerges,         // the file's "ignore_merges" is not read: a piece is merged even when it is a whole entry
};

std::string nameOf(Difference difference) {
    switch (difference) {
        case Difference::cleanUp: return "decode clean-up the peer lacks";
        case Difference::graphemeClusters: return "BPE over grapheme clusters";
        case Difference::everyOccurrence: return "merge of every occurrence per pass";
        case Difference::precompiledRules: return "Precompiled's fixed rules";
        case Difference::unigramTies: return "Unigram ties";
        case Difference::addedTokens: return "added tokens";
        case Difference::ignoreMerges: return "ignore_merges not read";
    }
    return {};
}

// Corpus lines (by index) whose ids differ, and why. Clean-up differences are recognised, not listed: the ids
// agree and our clean-up of the peer's decoded text gives ours.
const std::map<std::string, std::map<std::size_t, Difference>>& listedDifferences() {
    static const std::map<std::string, std::map<std::size_t, Difference>> table = {
        // CR LF, an emoji with a skin tone or joiners, decomposed accents, Devanagari and Thai clusters.
        {"llama2", {{3, Difference::graphemeClusters}, {4, Difference::graphemeClusters}, {5, Difference::graphemeClusters},
                    {20, Difference::graphemeClusters}, {21, Difference::graphemeClusters}}},
        // A run of 33 "▁": ranks of the run merges make the two orders part.
        {"gemma3", {{4, Difference::graphemeClusters}, {5, Difference::graphemeClusters}, {577, Difference::everyOccurrence}}},
        // " качества" and " «~» " are whole entries of llama3's vocabulary that its merges do not build.
        {"llama3", {{23, Difference::ignoreMerges}, {24, Difference::ignoreMerges}}},
        // Joiners inside an emoji family become spaces; 6 + 16 underscores against 16 + 6.
        {"unigram", {{4, Difference::precompiledRules}, {694, Difference::unigramTies}}},
        {"spm_encode", {{4, Difference::precompiledRules}, {13, Difference::addedTokens}}},
    };
    return table;
}

std::string joined(const std::vector<TokenId>& ids) {
    std::string text;
    for (auto id : ids) text += std::to_string(id) + " ";
    return text;
}

struct Agreement {
    std::size_t equal = 0;
    std::size_t total = 0;
    std::map<Difference, std::size_t> prescribed;
};

std::string summary(const std::string& name, const Agreement& agreement) {
    std::string text = name + ": " + std::to_string(agreement.equal) + " / " + std::to_string(agreement.total) + " lines equal";
    for (const auto& [difference, count] : agreement.prescribed) text += "; " + nameOf(difference) + " " + std::to_string(count);
    return text;
}

Agreement compareWithPeer(const std::string& name, const fs::path& folder) {
    const auto tokenizer = load(folder);
    const auto lines = corpus();
    const auto& peer = expected().at(name);
    const auto found = listedDifferences().find(name);
    const auto listed = found == listedDifferences().end() ? std::map<std::size_t, Difference>{} : found->second;
    Agreement agreement;
    agreement.total = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(name + " line " + std::to_string(i) + ": " + nlohmann::json(lines[i]).dump());
        const auto ids = tokenizer->encode(lines[i], true);
        const auto plain = tokenizer->encode(lines[i], false);
        const auto decoded = tokenizer->decode(ids);
        const auto peerIds = peer.at("ids")[i].get<std::vector<TokenId>>();
        const auto peerPlain = peer.at("plain")[i].get<std::vector<TokenId>>();
        const auto peerDecoded = peer.at("decoded")[i].get<std::string>();
        const bool sameIds = ids == peerIds && plain == peerPlain;
        if (sameIds && decoded == peerDecoded) {
            ++agreement.equal;
            EXPECT_FALSE(listed.contains(i)) << "listed as a difference but equal";
        } else if (sameIds && decoded == tokenizer->cleanUp(peerDecoded)) {
            ++agreement.prescribed[Difference::cleanUp];
        } else if (listed.contains(i)) {
            ++agreement.prescribed[listed.at(i)];
        } else {
            ADD_FAILURE() << "ours " << joined(ids) << "\npeer " << joined(peerIds) << "\nplain ours " << joined(plain)
                          << "\nplain peer " << joined(peerPlain) << "\ndecoded ours " << nlohmann::json(decoded).dump()
                          << "\ndecoded peer " << nlohmann::json(peerDecoded).dump();
        }
    }
    std::cout << summary(name, agreement) << std::endl;
    return agreement;
}

TEST(PeerAgreement, byteLevelFilesOfTheWhisperPathAndItsRelatives) {
    for (const char* name : {"gpt2", "llama3", "qwen3", "gpt4o"}) {
        const auto agreement = compareWithPeer(name, testdata::npmTokenizerFolder(name));
        EXPECT_GT(agreement.equal, agreement.total * 99 / 100) << name;
    }
}

TEST(PeerAgreement, metaspaceFilesWithByteFallback) {
    for (const char* name : {"llama2", "gemma3"}) {
        const auto agreement = compareWithPeer(name, testdata::npmTokenizerFolder(name));
        EXPECT_GT(agreement.equal, agreement.total * 98 / 100) << name;
    }
}

TEST(PeerAgreement, trainedWordPieceAndUnigramFiles) {
    // WordPiece decodes apostrophes apart ("i ' m") where our clean-up joins them, so its bound is lower.
    EXPECT_GT(compareWithPeer("wordpiece", testdata::committed("wordpiece")).equal, 600u);
    EXPECT_GT(compareWithPeer("unigram", testdata::committed("unigram")).equal, 700u);
}

// sentencepiece's own encoder on the lines without line breaks, as a second anchor for the Unigram model.
TEST(PeerAgreement, unigramAgreesWithSentencepiece) {
    const auto tokenizer = load(testdata::committed("unigram"));
    const auto lines = corpus();
    const auto& spm = expected().at("spm_encode");
    const auto indices = spm.at("lines").get<std::vector<std::size_t>>();
    const auto& listed = listedDifferences().at("spm_encode");
    Agreement agreement;
    agreement.total = indices.size();
    for (std::size_t k = 0; k < indices.size(); ++k) {
        SCOPED_TRACE("line " + std::to_string(indices[k]) + ": " + nlohmann::json(lines[indices[k]]).dump());
        const auto plain = tokenizer->encode(lines[indices[k]], false);
        const auto spmPlain = spm.at("plain")[k].get<std::vector<TokenId>>();
        if (plain == spmPlain) {
            ++agreement.equal;
            EXPECT_FALSE(listed.contains(indices[k])) << "listed as a difference but equal";
        } else if (listed.contains(indices[k])) {
            ++agreement.prescribed[listed.at(indices[k])];
        } else {
            ADD_FAILURE() << "ours " << joined(plain) << "\nspm  " << joined(spmPlain);
        }
    }
    std::cout << summary("spm_encode", agreement) << std::endl;
}

}  // namespace
}  // namespace dadodizuroz
