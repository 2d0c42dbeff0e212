#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/KeyedViews.hpp"
#include "Quendel/UI/Models/ModelRow.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;

namespace quendel::ui {

class Card;
class FamilySection;
class GroupTitle;
class ModelCard;
class ModelRow;
class PathRow;
class Row;
class SearchField;
class Switch;

// The models page: the spoken language, the selected model in its card, and every other catalogue entry in
// collapsible family sections, narrowed to the models that know the spoken language (unless the user asks for the
// others too) and to a search text. Downloads, removals and the choice happen in the rows and the card; the page
// itself changes only the spoken language and its own view state.
class ModelsView : public QWidget {
public:
    explicit ModelsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The entries other than the selected one, in catalogue order.
    std::vector<ModelOption> candidates() const;
    // The candidates that do not know the spoken language (none when the model works the language out).
    std::vector<ModelOption> foreign() const;
    // The candidates on the list: knowing the spoken language (unless the others are asked for) and matching the
    // search in their display name, strength or summary.
    std::vector<ModelOption> listed() const;
    // The listed entries by family, in the families' order, empty families left out.
    std::vector<std::pair<ModelFamily, std::vector<ModelOption>>> families() const;
    std::string catalogTitle() const;
    std::string foreignSubtitle() const;
    bool isOpen(ModelFamily family) const;
    void toggle(ModelFamily family);
    void setShowsForeign(bool shows);

    QComboBox* languagePicker() const { return language_; }
    ModelCard* card() const { return card_; }
    GroupTitle* cardTitle() const { return cardTitle_; }
    GroupTitle* catalogTitleLabel() const { return catalogTitle_; }
    SearchField* search() const { return search_; }
    std::vector<FamilySection*> sections() const;
    FamilySection* section(ModelFamily family) const;
    ModelRow* row(const std::string& id) const;
    Card* foreignCard() const { return foreignCard_; }
    Row* foreignRow() const { return foreignRow_; }
    Switch* foreignSwitch() const { return foreignSwitch_; }
    QWidget* filesBlock() const { return files_; }
    PathRow* folderRow() const { return folderRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showModels();
    void showProgress();
    void showCard();
    ModelRow::State rowState(const ModelOption& option) const;

    std::shared_ptr<AppModel> model_;
    std::set<ModelFamily> expanded_;
    bool showsForeign_ = false;
    std::string query_;

    QComboBox* language_;
    GroupTitle* cardTitle_;
    ModelCard* card_;
    GroupTitle* catalogTitle_;
    SearchField* search_;
    std::unique_ptr<KeyedViews<ModelFamily, FamilySection>> sections_;
    Card* foreignCard_;
    Row* foreignRow_;
    Switch* foreignSwitch_;
    QWidget* files_;
    Card* filesCard_;
    PathRow* folderRow_ = nullptr;
    std::string folderFor_;
};

}  // namespace quendel::ui
