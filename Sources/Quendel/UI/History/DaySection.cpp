/*
 * Builds a day's header, with the title, the entry count and a hairline filling the rest, above a
 * vertical list of entry cards. setDay reconciles the cards with the entries by their ids through
 * KeyedViews, creating a card only for a new id and refreshing every card with its entry. New
 * cards are created without a parent and get one when the list's layout receives them.
 */
#include "Quendel/UI/History/DaySection.hpp"

#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/History/EntryCard.hpp"

namespace quendel::ui {

DaySection::DaySection(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* stack = verticalStack(this, 9);
    auto* header = new QWidget(this);
    auto* headerRow = horizontalStack(header, 10, {4, 0, 4, 0});
    // The title and count start empty until setDay fills them.
    title_ = new TokenLabel({}, systemFont(12.5, QFont::DemiBold), &Palette::secondary(), header);
    count_ = new TokenLabel({}, systemFont(11, QFont::Normal, FontDesign::rounded), &Palette::tertiary(), header);
    headerRow->addWidget(title_, 0, Qt::AlignVCenter);
    headerRow->addWidget(count_, 0, Qt::AlignVCenter);
    // A stretch of 1 gives the hairline all the header width left over.
    headerRow->addWidget(new Hairline(14, header), 1, Qt::AlignVCenter);
    stack->addWidget(header);

    auto* list = new QWidget(this);
    auto* listStack = verticalStack(list, 10);
    cards_ = std::make_unique<KeyedViews<Uuid, EntryCard>>(listStack);
    stack->addWidget(list);
}

void DaySection::setDay(const std::string& title, const std::vector<HistoryEntry>& entries) {
    title_->setText(QString::fromStdString(title));
    // The count is the number of entries passed in.
    count_->setText(QString::number(entries.size()));
    std::vector<Uuid> keys;
    keys.reserve(entries.size());
    for (const HistoryEntry& entry : entries) keys.push_back(entry.id);
    // A new card finds its place (and parent) in the list's layout.
    cards_->sync(
        keys,
        [this](const Uuid&) { return new EntryCard(model_); },
        [&](EntryCard& card, const Uuid&, std::size_t position) { card.setEntry(entries[position]); });
}

std::vector<EntryCard*> DaySection::cards() const {
    std::vector<EntryCard*> shown;
    for (const auto& [id, card] : cards_->views()) shown.push_back(card);
    return shown;
}

}  // namespace quendel::ui
