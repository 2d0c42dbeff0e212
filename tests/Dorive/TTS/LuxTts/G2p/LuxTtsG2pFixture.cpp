/*
 * Builds the one converter the G2P tests share. It writes a raw-deflated tab-separated lexicon and
 * an auxiliary JSON document into a temporary folder, then constructs LuxTtsG2p from the two
 * paths. The lexicon rows fill only the columns the clause rules need; an empty field between two
 * tabs leaves that column unset. The JSON supplies phrases, homographs, the word-class flag sets
 * and the letter names. converter() builds the object once through a function-local static, whose
 * initialisation C++ guarantees to run once even under concurrent calls.
 */
#include "LuxTtsG2pFixture.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/System/Compression.hpp"
#include "support/TemporaryFolder.hpp"

#include <span>

namespace luxtts_g2p_fixture {

// Columns after the word are mid, final, unstr, vowel, pause, start and rvar. For example, 'so'
// leaves final, unstr and vowel empty, then sets pause to sˈoʊː and start to sˌoʊ. 'nice' and
// 'Nice' differ so lookup can be shown to try the written case first.
std::string lexiconText() {
    return "to\ttˈuː\t\ttə\n"
           "for\tfˈɔ\t\tfɔ\tfˈɔɹ\n"
           "her\thˈɜ\t\thə\thˈɜɹ\n"
           "at\tˈæt\t\tət\tˈæɾ\n"
           "the\tðə\tðˈiː\t\tði\t\t\tðɚ\n"
           "go\tɡˈoʊ\tɡˈoʊː\t\t\tɡˈoʊʊ\n"
           "so\tsˈoʊ\t\t\t\tsˈoʊː\tsˌoʊ\n"
           "um\təm\n"
           "apple\tˈæpəl\n"
           "dog\tdˈɔɡ\n"
           "cat\tkˈæt\n"
           "bee\tbˈiː\n"
           "book\tbˈʊk\n"
           "cuff\tkˈʌf\n"
           "myth\tmˈɪθ\n"
           "rose\tɹˈoʊz\n"
           "page\tpˈeɪdʒ\n"
           "use\tjˈuːs\n"
           "house\thˈaʊs\n"
           "red\tɹˈɛd\n"
           "read\tɹˈiːd\n"
           "record\tɹˈɛkɚd\n"
           "I\tˈaɪ\n"
           "he\thˈiː\t\thi\n"
           "have\thˈæv\t\thəv\n"
           "not\tnˈɑːt\n"
           "won't\twˈoʊnt\n"
           "and\tˈænd\t\tənd\n"
           "but\tbˈʌt\n"
           "nasa\tnˈæsə\n"
           "ok\toʊkˈeɪ\n"
           "new\tnˈuː\n"
           "york\tjˈɔɹk\n"
           "of\tˈʌv\t\təv\n"
           "course\tkˈɔɹs\n"
           "as\tˈæz\t\təz\n"
           "well\twˈɛl\n"
           "thank\tθˈæŋk\n"
           "you\tjˈuː\t\tjə\n"
           "up\tˈʌp\n"
           "date\tdˈeɪt\n"
           "two\ttˈuː\n"
           "mother-in-law\tmˈʌðɚɹɪnlˌɔː\n"
           "nice\tnˈaɪs\n"
           "Nice\tnˈiːs\n";
}

// Phrase entries set only some positions; for example, 'of course' has only a mid form, so it goes
// word by word at a clause end. 'up to' is a prefix of 'up to date' for longest-first matching.
// letters has no 'q', which the spelling tests rely on.
std::string auxJson() {
    return R"({
  "phrases": {
    "of course": {"mid": "əv kˈɔɹs"},
    "new york": {"midcap": "nuː jˈɔɹk", "startcap": "nˌuːjˈɔɹk"},
    "as well": {"final": "æz wˈɛl", "flags": ["$atend"]},
    "thank you": {"start": "θˈæŋkjuː"},
    "up to": {"mid": "ˈʌptʊ"},
    "up to date": {"mid": "ˈʌptədˈeɪt"}
  },
  "homographs": {
    "read": {"verb": "ɹˈiːd", "past": "ɹˈɛd"},
    "record": {"verb": "ɹɪkˈɔɹd", "noun": "ɹˈɛkɚd"},
    "uses": {"verb": "jˈuːzɪz", "noun": "jˈuːsɪz"}
  },
  "flag_sets": {
    "verbf": ["to", "will", "i"], "pastf": ["have"], "nounf": ["the"], "verbsf": ["he"], "verbextend": ["not"],
    "pause": ["but"], "brk": ["and"], "allcaps": ["nasa", "ok"], "abbrev": ["ok"]
  },
  "letters": {
    "a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "d": "dˈiː", "e": "ˈiː", "f": "ˈɛf", "g": "dʒˈiː", "h": "ˈhh",
    "i": "ˈaɪ", "k": "kˈeɪ", "l": "ˈɛl", "n": "ˈɛn", "o": "ˈoʊ", "r": "ˈɑːɹ", "s": "ˈɛs", "t": "tˈiː",
    "w": "dˈʌbəljuː", "x": "ˈɛks", "y": "wˌaɪ", "z": "zˈiː", "é": "ˈeɪ"
  }
})";
}

// Reinterprets the string's bytes as unsigned and deflates them raw, the form the converter's
// decompression expects.
std::vector<std::uint8_t> deflated(const std::string& text) {
    return platform::deflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Files write(const std::filesystem::path& folder, const std::string& lexicon, const std::string& aux) {
    // Both files get fixed names inside the given folder, so later writes to the same folder
    // overwrite them.
    Files files{folder / "luxtts_en_us_lexicon.tsv.zz", folder / "luxtts_en_us_g2p_aux.json"};
    platform::files::writeAtomically(files.lexicon, deflated(lexicon));
    platform::files::writeAtomically(files.aux, std::string_view(aux));
    return files;
}

const dorive::LuxTtsG2p& converter() {
    // The lambda runs only on the first call; every later call, from any thread, returns the same
    // object.
    static const dorive::LuxTtsG2p built = [] {
        const testsupport::TemporaryFolder folder;
        const Files files = write(folder.path(), lexiconText(), auxJson());
        return dorive::LuxTtsG2p(files.lexicon, files.aux);
    }();
    return built;
}

}  // namespace luxtts_g2p_fixture
