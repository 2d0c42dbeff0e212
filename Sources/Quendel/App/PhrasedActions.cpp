/*
 * Each action keeps its phrase as an int in a Qt dynamic property. retranslate walks a menu tree,
 * submenus first, and sets again the text of every action that carries one.
 */
#include "Quendel/App/PhrasedActions.hpp"

#include "Quendel/Localization/Localization.hpp"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace quendel {

namespace {

constexpr const char* phraseProperty = "quendelPhrase";

}  // namespace

void PhrasedActions::setPhrase(QAction* action, Phrase phrase) {
    action->setProperty(phraseProperty, static_cast<int>(phrase));
    action->setText(QString::fromStdString(L(phrase)));
}

void PhrasedActions::retranslate(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) retranslate(submenu);
        // Actions never given a phrase lack the property, so the QVariant is invalid and their
        // text stays as it is.
        const QVariant phrase = action->property(phraseProperty);
        if (phrase.isValid()) action->setText(QString::fromStdString(L(static_cast<Phrase>(phrase.toInt()))));
    }
}

}  // namespace quendel
