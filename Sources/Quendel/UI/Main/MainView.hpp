#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Main/Section.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace quendel::ui {

class PageTitle;
class StatusFooter;
class Toast;
class SidebarRow;

// The whole content of the main window: the sidebar of sections with the status footer, a hairline, and the
// scrolling page of the chosen section under its title, with the toast floating over the bottom. The chosen
// section starts at History, lives as long as the view and is never saved.
class MainView : public QWidget {
public:
    // Makes the page of a section from the model; the view owns what it returns.
    using PageFactory = std::function<QWidget*(const std::shared_ptr<AppModel>& model)>;
    using Pages = std::map<Section, PageFactory>;

    // The page of every section.
    static Pages defaultPages();

    explicit MainView(std::shared_ptr<AppModel> model, Pages pages = defaultPages(), QWidget* parent = nullptr);

    Section section() const { return section_; }
    // As a click on the section's sidebar row.
    void select(Section section);

    // The About row's dot: the microphone is not granted, or automatic paste is on without accessibility trust.
    static bool needsAttention(AudioDevices::Permission microphone, bool autoPaste, bool accessibilityTrusted);
    bool showsAttention() const;

    QWidget* page() const { return page_; }
    PageTitle* pageTitle() const { return title_; }
    SidebarRow* sidebarRow(Section section) const;
    QWidget* sidebar() const { return sidebar_; }
    QWidget* hairline() const { return hairline_; }
    QScrollArea* content() const { return scroll_; }
    StatusFooter* statusFooter() const { return footer_; }
    Toast* toast() const { return toast_; }

    static constexpr int sidebarWidth = 224;
    // Narrow enough for half of a small screen, where tiling desktops put a window beside another.
    static constexpr int minimumWidth = 600;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage();
    // Scrolls the page to `top` once it is that tall.
    void keepScrolledTo(int top);
    void retitle();
    void showAttention();

    std::shared_ptr<AppModel> model_;
    Pages pages_;
    Section section_ = Section::history;
    bool appeared_ = false;
    std::optional<int> scrollTarget_;
    QWidget* sidebar_;
    QWidget* hairline_;
    QScrollArea* scroll_;
    QVBoxLayout* pageStack_;
    PageTitle* title_;
    QWidget* page_ = nullptr;
    StatusFooter* footer_;
    Toast* toast_;
    std::map<Section, SidebarRow*> rows_;
};

// One row of the sidebar: the section's symbol (or the sparkles), its title, and on the About row the
// attention dot; the selected row sits on the selection fill. No hover effect.
class SidebarRow : public QWidget {
public:
    SidebarRow(Section section, std::function<void()> choose, QWidget* parent);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setAttention(bool shown);
    bool showsAttention() const { return attention_; }
    void retitle();
    QString title() const;
    const QColor iconColor() const;
    QFont::Weight titleWeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Section section_;
    std::function<void()> choose_;
    bool selected_ = false;
    bool attention_ = false;
    bool pressed_ = false;
    const DynamicColor* tint_;
    QWidget* icon_;
    class TokenLabel* title_;
    QWidget* dot_;
};

}  // namespace quendel::ui
