#pragma once

#include "Quendel/Core/Transcription/ModelOption.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/KeyedViews.hpp"

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendel::ui {

class StateFade;
class Tag;
class TokenLabel;

// The clickable header of a model family: its maker's logo, title and maker line, how many of its entries are on
// disk, how many it lists, and a chevron that points down while the family is open.
class FamilyHeader : public QAbstractButton {
public:
    explicit FamilyHeader(ModelFamily family, QWidget* parent = nullptr);

    void setCounts(int installed, int listed, bool isOpen);
    Tag* onDiskTag() const { return onDisk_; }
    TokenLabel* countLabel() const { return count_; }
    bool isOpen() const { return open_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool open_ = false;
    bool hovering_ = false;
    StateFade* hover_;
    StateFade* turn_;
    Tag* onDisk_;
    TokenLabel* count_;
    QWidget* chevron_;
};

// One model family as a card: its header and, while open, one row per entry separated by hairlines. The rows are
// made and brought up to date by the page; a row keeps its hover and detail while its entry stays listed.
class FamilySection : public Card {
public:
    using MakeRow = std::function<QWidget*(const ModelOption&)>;
    using RefreshRow = std::function<void(QWidget&, const ModelOption&)>;

    FamilySection(ModelFamily family, std::function<bool(const ModelOption&)> isInstalled, QWidget* parent = nullptr);

    void setOptions(const std::vector<ModelOption>& options, bool isOpen, std::function<void()> toggle,
                    const MakeRow& make, const RefreshRow& refresh);

    ModelFamily family() const { return family_; }
    FamilyHeader* header() const { return header_; }
    // The number of the listed entries whose files are on disk.
    int installed() const;
    // The rows on show (none while closed), in order.
    std::vector<QWidget*> rows() const;

private:
    ModelFamily family_;
    std::function<bool(const ModelOption&)> isInstalled_;
    std::vector<ModelOption> options_;
    std::function<void()> toggle_;
    FamilyHeader* header_;
    QWidget* body_;
    std::unique_ptr<KeyedViews<std::string, QWidget>> items_;
};

}  // namespace quendel::ui
