/*
 * Ties each language's code, separator and need for post-processing to the driver, and loads its
 * grammar archives from one folder on first use. GrammarStore keeps one slot per language and
 * role, and grammar() fills a slot at most once. normalize fetches the grammars a language needs
 * before handing them to the driver, and gives nothing when any of them is missing or damaged.
 */
#include "fst/languages.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/Files/Bundle.hpp"
#include "Platform/Log/Log.hpp"
#include "fst/archive.hpp"
#include "fst/driver.hpp"

namespace textnorm::grammar {

namespace {

struct LanguageInfo {
    Language language;
    std::string_view code;
    bool post;
    std::string_view separator;
};

// Indexed by the Language enum's value, so entries must keep the enum's order; zh and ja join
// tokens with no separator.
constexpr std::array<LanguageInfo, 7> kLanguages = {{
    {Language::en, "en", true, " "},
    {Language::zh, "zh", false, ""},
    {Language::ja, "ja", false, ""},
    {Language::fr, "fr", false, " "},
    {Language::es, "es", false, " "},
    {Language::de, "de", false, " "},
    {Language::hi, "hi", true, " "},
}};

const LanguageInfo& info(Language language) { return kLanguages[static_cast<std::size_t>(language)]; }

// Indexed by Role in the same way, giving names such as `de_verbalize.fst.gz`.
constexpr std::array<std::string_view, 3> kRoleNames = {"classify", "verbalize", "postprocess"};

const platform::Logger& logger() {
    static const platform::Logger log("textnorm", "grammar");
    return log;
}

// Anything but a regular file, or a path whose status cannot be read, counts as absent.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Language> language_for_code(std::string_view code) {
    for (const auto& entry : kLanguages) {
        if (entry.code == code) return entry.language;
    }
    return std::nullopt;
}

std::string_view code_of(Language language) { return info(language).code; }

GrammarStore::GrammarStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path GrammarStore::defaultFolder() {
    if (const char* folder = std::getenv("TEXTNORM_GRAMMARS"); folder != nullptr && *folder != '\0') return folder;
    return platform::files::Bundle::main().bundleURL().parent_path() / "share" / "textnorm" / "grammars";
}

GrammarStore& GrammarStore::shared() {
    // The folder is fixed on the first call; later changes to the variable do not move it.
    static GrammarStore store(defaultFolder());
    return store;
}

const Grammar* GrammarStore::grammar(Language language, Role role) {
    Slot& slot = slots_[static_cast<std::size_t>(language)][static_cast<std::size_t>(role)];
    // Concurrent first calls wait for one load. A GrammarError is caught, so call_once completes
    // with the slot null. Any other exception escapes call_once and leaves the flag unset, so a
    // later call tries again.
    std::call_once(slot.once, [&] {
        const std::string name = std::string(code_of(language)) + "_" + std::string(kRoleNames[static_cast<std::size_t>(role)]) +
                                  ".fst.gz";
        const std::filesystem::path path = folder_ / name;
        auto bytes = read_file(path);
        if (!bytes) return;  // no archive: the language is unavailable
        // Counted once read, whether or not the archive then loads.
        ++archivesRead_;
        try {
            slot.grammar = load_gz(*bytes);
        } catch (const GrammarError& error) {
            // Logged once: the slot is never tried again.
            logger().error(std::string(error.what()) + " (" + path.string() + ")");
        }
    });
    // Nothing here resets a filled slot, so the pointer lives as long as the store.
    return slot.grammar.get();
}

std::optional<std::string> GrammarStore::normalize(Language language, std::string_view text) {
    // All of a language's grammars are loaded before any text is processed.
    const Grammar* classify = grammar(language, Role::classify);
    if (classify == nullptr) return std::nullopt;
    const Grammar* verbalize = grammar(language, Role::verbalize);
    if (verbalize == nullptr) return std::nullopt;
    const Grammar* post = nullptr;
    // Languages without post-processing never read that archive.
    if (info(language).post) {
        post = grammar(language, Role::postprocess);
        if (post == nullptr) return std::nullopt;
    }
    return driver::normalize(*classify, *verbalize, post, text, info(language).separator);
}

}  // namespace textnorm::grammar
