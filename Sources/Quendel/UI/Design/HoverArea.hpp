#pragma once

#include <QWidget>

#include <functional>

class QMenu;

namespace quendel::ui {

class StateFade;

// A view that knows when the pointer is over it, with an eased amount of that for its hover fill; that takes a
// single click anywhere on it outside its own controls (they take their own clicks), when given a click action;
// and that shows the context menu it makes, unless that menu is empty.
class HoverArea : public QWidget {
public:
    explicit HoverArea(QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    // From 0 (not hovered) to 1, easing with the state animation.
    double hoverAmount() const;
    void onClick(std::function<void()> action) { click_ = std::move(action); }
    // A new menu for the view (owned by `parent`), or nothing; the base makes none.
    virtual QMenu* makeContextMenu(QWidget* parent);

protected:
    // Runs after every change of `hovering`.
    virtual void hoverChanged() {}
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);

    bool hovering_ = false;
    bool pressed_ = false;
    StateFade* hover_;
    std::function<void()> click_;
};

}  // namespace quendel::ui
