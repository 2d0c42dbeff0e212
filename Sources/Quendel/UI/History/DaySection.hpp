#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/KeyedViews.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace quendel::ui {

class EntryCard;
class TokenLabel;

// One day of the history list: a header with the day's title, the number of its entries on show and a hairline,
// then one card per entry, newest first.
class DaySection : public QWidget {
public:
    DaySection(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    void setDay(const std::string& title, const std::vector<HistoryEntry>& entries);

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* countLabel() const { return count_; }
    std::vector<EntryCard*> cards() const;

private:
    std::shared_ptr<AppModel> model_;
    TokenLabel* title_;
    TokenLabel* count_;
    std::unique_ptr<KeyedViews<Uuid, EntryCard>> cards_;
};

}  // namespace quendel::ui
