#pragma once

#include "Quendel/Core/App/AppModel.hpp"
#include "Quendel/UI/Design/KeyedViews.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;

namespace quendel::ui {

class Card;
class EmptyState;
class FlatField;
class GroupTitle;
class QuietButton;
class Row;
class SearchField;
class StateFade;
class Switch;
class TermRow;

// The Dictionary page: the dictionary's switch with a status line, a form that adds a rule, the searchable list
// of rules (each switched or deleted on its own) and the restore of the built-in set. It keeps only the search
// text and the form's fields; every change goes through the model, which saves the settings.
class TermsView : public QWidget {
public:
    explicit TermsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The switch's status line for a dictionary.
    static std::string switchSubtitle(const TermDictionary& terms);
    // The entries a search text finds, in stored order: the text trimmed of spaces and tabs, lower-cased and "ё"
    // folded, found inside the heard form (folded the same way) or inside the written form (lower-cased only).
    static std::vector<TermEntry> found(const std::vector<TermEntry>& entries, const std::string& query);
    // The list's title for a search text, the number found and the number stored.
    static std::string listTitle(const std::string& query, std::size_t found, std::size_t total);
    // Whether the form may add: both fields hold more than spaces and tabs.
    static bool canAdd(const std::string& heard, const std::string& written);

    // Adds the form's rule through the model; on success empties the form and puts the focus in the heard field.
    void add();

    SearchField* search() const { return search_; }
    Switch* enableSwitch() const { return enable_; }
    Row* enableRow() const { return enableRow_; }
    FlatField* heardField() const { return heard_; }
    FlatField* writtenField() const { return written_; }
    QuietButton* addButton() const { return add_; }
    GroupTitle* listTitleLabel() const { return listTitle_; }
    Card* list() const { return list_; }
    EmptyState* emptyState() const { return empty_; }
    QuietButton* restoreButton() const { return restore_; }
    // The rows on show, in list order.
    std::vector<TermRow*> rows() const;
    // The opacity the lower section is heading for (0.5 while the dictionary is switched off).
    double lowerOpacity() const;

private:
    void showTerms();
    void showForm();
    void toggle(const TermEntry& entry);
    void remove(const TermEntry& entry);

    std::shared_ptr<AppModel> model_;
    std::string query_;
    Switch* enable_;
    Row* enableRow_;
    QWidget* lower_;
    QGraphicsOpacityEffect* dimming_;
    StateFade* dim_;
    FlatField* heard_;
    FlatField* written_;
    QuietButton* add_;
    GroupTitle* listTitle_;
    SearchField* search_;
    Card* list_;
    std::unique_ptr<KeyedViews<std::string, TermRow>> rows_;
    EmptyState* empty_;
    QuietButton* restore_;
};

}  // namespace quendel::ui
