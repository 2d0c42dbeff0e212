/*
 * Writes a tokenizer folder derived from the gpt2 tokenizer.json. Its end-of-text entry is
 * removed, an optional filler takes id 50256, and special tokens follow with consecutive ids in a
 * fixed order, each also listed in added_tokens. The order of the special calls therefore fixes
 * every id, and tokenizer_config.json and config.json are written alongside.
 */
#include "support/WhisperTokenizerFiles.hpp"
#include "Platform/Text/Format.hpp"

#include "support/FileWriting.hpp"
#include "support/TestData.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Whisper's language tokens in their order; large-v3 adds Cantonese at the end.
const char* const languageCodes[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
    "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk",
    "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo",
    "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su",
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened throws runtime_error naming the
    // path.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

void writeWhisperTokenizer(const fs::path& folder, WhisperVocabulary vocabulary) {
    const fs::path gpt2 = npmTokenizerFolder("gpt2");
    nlohmann::json definition = nlohmann::json::parse(readText(gpt2 / "tokenizer.json"));
    nlohmann::json& vocab = definition["model"]["vocab"];
    vocab.erase("<|endoftext|>");  // 50256 in GPT-2; Whisper puts it after its ordinary entries
    std::int64_t next = 50256;
    // Every vocabulary except englishOnly gets the filler, which shifts the specials by one:
    // <|endoftext|> lands at 50257 and <|startoftranscript|> at 50258, against 50256 and 50257 for
    // englishOnly.
    if (vocabulary != WhisperVocabulary::englishOnly) vocab["\u0120quendelfiller"] = next++;

    nlohmann::json added = nlohmann::json::array();
    // Each special token takes the next id in both the vocab map and added_tokens, so the two
    // lists agree.
    auto special = [&](const std::string& content) {
        vocab[content] = next;
        added.push_back({{"id", next}, {"content", content}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                         {"normalized", false}, {"special", true}});
        ++next;
    };
    special("<|endoftext|>");
    special("<|startoftranscript|>");
    for (const char* code : languageCodes) special(std::string("<|") + code + "|>");
    if (vocabulary == WhisperVocabulary::largeV3) special("<|yue|>");
    // large-v3 calls its no-speech token by that name; the earlier vocabularies call it "no captions".
    const char* noSpeech = vocabulary == WhisperVocabulary::largeV3 ? "<|nospeech|>" : "<|nocaptions|>";
    for (const char* name : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", noSpeech, "<|notimestamps|>"})
        special(name);
    // 1,501 timestamp tokens in steps of 0.02: step 51 formats as <|1.02|> and step 1500 as
    // <|30.00|>.
    for (int step = 0; step <= 1500; ++step) {
        special(platform::format("<|%d.%02d|>", step / 50, (step % 50) * 2));
    }
    definition["added_tokens"] = added;
    fs::create_directories(folder);
    writeFileText(folder / "tokenizer.json", definition.dump());
    writeFileText(folder / "tokenizer_config.json",
                  nlohmann::json{{"bos_token", "<|endoftext|>"}, {"eos_token", "<|endoftext|>"}, {"unk_token", "<|endoftext|>"},
                                 {"tokenizer_class", "WhisperTokenizer"}}
                      .dump());
    writeFileText(folder / "config.json", R"({"model_type": "whisper"})");
}

}  // namespace testsupport
