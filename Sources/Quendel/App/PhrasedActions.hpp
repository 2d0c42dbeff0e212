#pragma once

#include "Quendel/Localization/Phrase.hpp"

class QAction;
class QMenu;

namespace quendel {

// Menu commands whose texts follow the interface language: each action keeps the phrase it shows, and a
// language change reads every kept phrase again.
struct PhrasedActions {
    // Shows the phrase in the current interface language and keeps it on the action.
    static void setPhrase(QAction* action, Phrase phrase);
    // Reads the kept phrase of every action of the menu (and of its submenus) again.
    static void retranslate(QMenu* menu);
};

}  // namespace quendel
