/*
 * Maps each Section to its stored raw string, its localized title and its sidebar symbol, and
 * parses raw strings back into sections. Each switch covers all seven cases; the return after it
 * is reached only for a value outside the enum.
 */
#include "Quendel/UI/Main/Section.hpp"

#include "Quendel/Localization/Localization.hpp"

namespace quendel::ui {

std::string_view rawValue(Section section) {
    switch (section) {
    case Section::history: return "history";
    case Section::models: return "models";
    case Section::terms: return "terms";
    case Section::agent: return "agent";
    case Section::panel: return "panel";
    case Section::settings: return "settings";
    case Section::about: return "about";
    }
    // A value outside the enum is written as History.
    return "history";
}

// The phrase is looked up at each call, so MainView's retitle picks up a new interface language
// just by calling this again.
std::string title(Section section) {
    switch (section) {
    case Section::history: return L(Phrase::navHistory);
    case Section::models: return L(Phrase::navModels);
    case Section::terms: return L(Phrase::navTerms);
    case Section::agent: return L(Phrase::navAgent);
    case Section::panel: return L(Phrase::navPanel);
    case Section::settings: return L(Phrase::navSettings);
    case Section::about: return L(Phrase::navAbout);
    }
    return {};
}

std::string_view symbolName(Section section) {
    switch (section) {
    case Section::history: return "waveform";
    case Section::models: return "square.stack.3d.up";
    case Section::terms: return "character.book.closed";
    case Section::agent: return "";
    case Section::panel: return "rectangle.bottomthird.inset.filled";
    case Section::settings: return "slider.horizontal.3";
    case Section::about: return "info.circle";
    }
    return "";
}

}  // namespace quendel::ui

namespace quendel {

using ui::rawValue;

// The lookup runs over allSections with rawValue brought into this namespace above, so a section
// must be in allSections and have a raw string to be read back.
template <>
std::optional<ui::Section> fromRawValue<ui::Section>(std::string_view raw) {
    return caseWithRawValue(ui::allSections, raw);
}
}  // namespace quendel
