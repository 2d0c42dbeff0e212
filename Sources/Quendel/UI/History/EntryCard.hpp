#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include "Quendel/UI/Design/HoverArea.hpp"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

class QMenu;

namespace quendel::ui {

class FlowLayout;
class SelectableText;
class StateFade;
class TokenLabel;

// A small icon button of a history card: its symbol in a 24 × 24 frame, on the selection fill while pressed and
// at 75 % of it while hovered.
class IconButton : public QAbstractButton {
public:
    IconButton(std::string symbol, const QString& help, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    bool hovering() const { return hovering_; }
    // The opacity it is drawn at; it keeps its place and takes clicks at every opacity.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string symbol_;
    bool hovering_ = false;
    double opacity_ = 1;
    StateFade* hover_;
    StateFade* press_;
};

// The preview of one screenshot: the image filling 96 × 60 (cropped), which reveals the file when clicked. A file
// that is missing or is no image gets no preview and takes no space.
class Thumbnail : public QAbstractButton {
public:
    explicit Thumbnail(std::filesystem::path url, QWidget* parent = nullptr);

    const std::filesystem::path& url() const { return url_; }
    // Reads the file again (the card was drawn again).
    void reload();
    bool hasImage() const { return !image_.isNull(); }
    QSize sizeHint() const override { return {96, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::filesystem::path url_;
    QImage image_;
    StateFade* hover_;
};

// One past dictation: its whole text (selectable), previews of its screenshots, and a meta line with the time,
// the word count and the screenshot count, with copy and remove buttons that show while the pointer is over the
// card. The context menu copies and removes too.
class EntryCard : public HoverArea {
public:
    EntryCard(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    void setEntry(const HistoryEntry& entry);
    const HistoryEntry& entry() const { return entry_; }

    void copy();
    void remove();
    QMenu* makeContextMenu(QWidget* parent) override;

    // The time of day a card shows: hour and minute in the system's own locale.
    static std::string timeText(HistoryEntry::Date date);

    SelectableText* textLabel() const { return text_; }
    TokenLabel* timeLabel() const { return time_; }
    TokenLabel* wordsLabel() const { return words_; }
    QWidget* shotsItem() const { return shotsItem_; }
    TokenLabel* shotsLabel() const { return shots_; }
    QWidget* thumbnailRow() const { return thumbnails_; }
    std::vector<Thumbnail*> thumbnailViews() const;
    IconButton* copyButton() const { return copy_; }
    IconButton* removeButton() const { return remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;

private:
    std::shared_ptr<AppModel> model_;
    HistoryEntry entry_;
    SelectableText* text_;
    QWidget* thumbnails_;
    FlowLayout* flow_;
    TokenLabel* time_;
    TokenLabel* words_;
    QWidget* shotsItem_;
    TokenLabel* shots_;
    IconButton* copy_;
    IconButton* remove_;
};

}  // namespace quendel::ui
