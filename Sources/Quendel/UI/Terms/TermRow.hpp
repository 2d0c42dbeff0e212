#pragma once

#include "Quendel/Core/PostProcessing/TermDictionary.hpp"

#include "Quendel/UI/Design/HoverArea.hpp"

#include <functional>

class QMenu;

namespace quendel::ui {

class Hairline;
class SymbolButton;
class Tag;
class TokenLabel;

// One rule of the dictionary list: its state icon (a click switches it), what is heard, an arrow, what gets
// written, the "yours" tag on the user's own entries, and a trash button that shows while the pointer is over the
// row (it keeps its place when hidden). A click anywhere else on the row switches the entry too; a switched-off
// entry is drawn at 0.45 opacity. A hairline above separates it from the row before.
class TermRow : public HoverArea {
public:
    // The actions get the entry the row shows at the moment of the click.
    using Action = std::function<void(const TermEntry&)>;
    TermRow(Action toggle, Action remove, QWidget* parent = nullptr);

    // The entry as the page has it now, whether it is the user's own, and whether a hairline goes above it.
    void setEntry(const TermEntry& entry, bool isCustom, bool hairlineAbove);

    const TermEntry& entry() const { return entry_; }
    bool isCustom() const { return custom_; }
    double contentOpacity() const { return entry_.isEnabled ? 1.0 : 0.45; }
    SymbolButton* stateButton() const { return state_; }
    SymbolButton* trashButton() const { return trash_; }
    TokenLabel* heardLabel() const { return heard_; }
    TokenLabel* writtenLabel() const { return written_; }
    Tag* ownTag() const { return own_; }
    Hairline* hairline() const { return hairline_; }
    // The row's context menu: switch on or off, then delete.
    QMenu* makeContextMenu(QWidget* parent) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;
    void resizeEvent(QResizeEvent* event) override;

private:

    Action toggle_;
    Action remove_;
    TermEntry entry_;
    bool custom_ = false;
    Hairline* hairline_;
    QWidget* line_;
    SymbolButton* state_;
    TokenLabel* heard_;
    QWidget* arrow_;
    TokenLabel* written_;
    Tag* own_;
    SymbolButton* trash_;
};

}  // namespace quendel::ui
