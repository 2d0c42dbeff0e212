#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fst/Grammar.hpp"

// The grammar normalisers of seven languages. Each language binds its tagging, verbalising and (English, Hindi)
// post-processing grammars and its token separator to the driver. The grammars are archives read beside the
// program, "<code>_<classify|verbalize|postprocess>.fst.gz", each loaded on first use and kept; a language whose
// archives are missing or damaged is unavailable and gives no result.
namespace textnorm::grammar {

enum class Language { en, zh, ja, fr, es, de, hi };

// The exact two-letter code ("en", "zh", "ja", "fr", "es", "de", "hi"); any other text gives nothing.
std::optional<Language> language_for_code(std::string_view code);
std::string_view code_of(Language language);

enum class Role { classify, verbalize, postprocess };

// The grammars of every language, read from one folder.
class GrammarStore {
public:
    explicit GrammarStore(std::filesystem::path folder);

    // The folder in $TEXTNORM_GRAMMARS, else "share/textnorm/grammars" of the installation (beside the program's
    // "bin" folder).
    static GrammarStore& shared();
    static std::filesystem::path defaultFolder();

    // The spoken form of `text`; nothing when the language's grammars are unavailable.
    std::optional<std::string> normalize(Language language, std::string_view text);

    // How many archive files this store has read so far (each at most once).
    std::size_t archivesRead() const { return archivesRead_.load(); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Slot {
        std::once_flag once;
        std::shared_ptr<const Grammar> grammar;
    };

    const Grammar* grammar(Language language, Role role);

    std::filesystem::path folder_;
    std::array<std::array<Slot, 3>, 7> slots_;
    std::atomic<std::size_t> archivesRead_{0};
};

}  // namespace textnorm::grammar
