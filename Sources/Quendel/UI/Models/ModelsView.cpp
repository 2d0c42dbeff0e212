/*
 * Builds the models page and keeps it in step with the app model. The constructor lays out the
 * language picker, the selected model's card, the search field, the family sections, the switch
 * for models that do not know the spoken language, and the files block. It then watches settings,
 * the models revision, downloads and failures. Most changes call showModels, which recomputes the
 * list through candidates, listed and families and syncs one section per family. A download's new
 * fraction alone goes to showProgress, which only restates the existing rows and the card. The
 * open families, the search text and the foreign switch are kept in the view itself.
 */
#include "Quendel/UI/Models/ModelsView.hpp"

#include "Quendel/Core/PostProcessing/TextEdges.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/PathRow.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Models/FamilySection.hpp"
#include "Quendel/UI/Models/ModelCard.hpp"
#include "Quendel/UI/Models/ModelPresentation.hpp"
#include "Quendel/UI/QtText.hpp"

#include "Platform/Text/Unicode.hpp"

#include <QComboBox>

namespace quendel::ui {

namespace {

// An exact match on the language code in the option's supported set.
bool knows(const ModelOption& option, const std::string& language) {
    return option.supportedLanguages.count(language) != 0;
}

// Builds the small wrapped grey footnotes at the bottom of the page.
TokenLabel* note(Phrase key, QWidget* parent) {
    auto* label = new TokenLabel(text(key), systemFont(12), &Palette::tertiary(), parent);
    label->setWordWrap(true);
    label->setContentsMargins(4, 2, 4, 0);
    return label;
}

}  // namespace

ModelsView::ModelsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), expanded_(allModelFamilies.begin(), allModelFamilies.end()) {
    auto* page = verticalStack(this, 10);

    page->addWidget(new GroupTitle(text(Phrase::modelsSpeechGroup), this));
    auto* languageCard = new Card(this);
    language_ = new QComboBox();
    // The detect item carries an invalid QVariant, and each language carries its raw code; the
    // handler below maps the item data back to a setting.
    language_->addItem(text(Phrase::modelsDetectLanguage), QVariant());
    for (AppLanguage language : allAppLanguages) {
        language_->addItem(q(std::string(nativeName(language))), q(std::string(rawValue(language))));
    }
    language_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    language_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(language_, &QComboBox::activated, this, [this](int index) {
        const QVariant code = language_->itemData(index);
        model_->updateSettings([&](Settings& s) {
            // An invalid variant, from the detect item, stores nullopt, which turns off language
            // filtering in foreign and listed.
            s.speechLanguage = code.isValid() ? std::optional<std::string>(code.toString().toStdString()) : std::nullopt;
        });
    });
    languageCard->add(new Row(text(Phrase::modelsSpeechQuestion), text(Phrase::modelsSpeechHint), false, language_));
    page->addWidget(languageCard);

    cardTitle_ = new GroupTitle({}, this);
    page->addWidget(cardTitle_);
    card_ = new ModelCard(model_, this);
    page->addWidget(card_);

    catalogTitle_ = new GroupTitle({}, this);
    page->addWidget(catalogTitle_);
    search_ = new SearchField(text(Phrase::modelsSearch), {11, 12.5, true}, this);
    search_->onChange([this](const QString& typed) {
        // Every edit rebuilds the list with the new text.
        query_ = typed.toStdString();
        showModels();
    });
    page->addWidget(search_);

    auto* list = new QWidget(this);
    // One FamilySection per family, added to and removed from the list's vertical stack as
    // families appear and vanish.
    sections_ = std::make_unique<KeyedViews<ModelFamily, FamilySection>>(verticalStack(list, 10));
    page->addWidget(list);

    foreignCard_ = new Card(this);
    foreignSwitch_ = new Switch();
    // setShowsForeign returns early on an unchanged value, so the programmatic setChecked in
    // showModels cannot loop.
    QObject::connect(foreignSwitch_, &QAbstractButton::toggled, this, [this](bool on) { setShowsForeign(on); });
    foreignRow_ = new Row(text(Phrase::modelsForeignTitle), {}, false, foreignSwitch_);
    foreignCard_->add(foreignRow_);
    page->addWidget(foreignCard_);

    files_ = new QWidget(this);
    auto* filesStack = verticalStack(files_, 10);
    filesStack->addWidget(new GroupTitle(text(Phrase::modelsFilesGroup), files_));
    filesCard_ = new Card(files_);
    filesStack->addWidget(filesCard_);
    page->addWidget(files_);

    page->addWidget(note(Phrase::modelsBarsNote, this));
    page->addWidget(note(Phrase::modelsTimingsNote, this));

    // The first drawing, made before any watch exists.
    showModels();
    // The selector narrows the watch to the spoken language and the model ID.
    watch(this, model_, &AppModel::settings,
          [](const Settings& s) { return std::make_pair(s.speechLanguage, s.modelID); },
          [this](const auto&) { showModels(); });
    watch(this, model_, &AppModel::modelsRevision, [this](std::int64_t) { showModels(); });
    // A new or finished download changes rows and actions; a new fraction only moves its bar.
    watch(this, model_, &AppModel::downloads,
          [](const std::map<std::string, double>& downloads) {
              // Only the set of running ids is compared, so a moving fraction leaves this watch
              // quiet.
              std::set<std::string> running;
              for (const auto& [id, fraction] : downloads) running.insert(id);
              return running;
          },
          [this](const std::set<std::string>&) { showModels(); });
    // Every downloads change, fraction included, restates the rows without rebuilding the
    // sections.
    watch(this, model_, &AppModel::downloads, [this](const std::map<std::string, double>&) { showProgress(); });
    watch(this, model_, &AppModel::downloadFailures, [this](const auto&) { showModels(); });
}

// ---- What the page lists

std::vector<ModelOption> ModelsView::candidates() const {
    std::vector<ModelOption> result;
    const std::string& selected = model_->settings().get().modelID;
    for (const ModelOption& option : model_->catalogue().all()) {
        // The selected entry is left out because the card above shows it.
        if (option.id != selected) result.push_back(option);
    }
    return result;
}

std::vector<ModelOption> ModelsView::foreign() const {
    const auto& spoken = model_->settings().get().speechLanguage;
    // With no spoken language the model detects it, so no entry counts as foreign.
    if (!spoken) return {};
    std::vector<ModelOption> result;
    for (const ModelOption& option : candidates()) {
        if (!knows(option, *spoken)) result.push_back(option);
    }
    return result;
}

std::vector<ModelOption> ModelsView::listed() const {
    const auto& spoken = model_->settings().get().speechLanguage;
    // For example, "  Whisper " becomes "whisper"; a query that is empty after trimming matches
    // every entry.
    const std::string lowered = platform::text::lowercased(textedges::trimmedHorizontal(query_));
    std::vector<ModelOption> result;
    for (const ModelOption& option : candidates()) {
        // Foreign entries are dropped only when a language is set and the switch is off.
        if (!showsForeign_ && spoken && !knows(option, *spoken)) continue;
        if (!lowered.empty()) {
            const bool found = [&] {
                // Each of the three texts is lowercased and searched for the query as a substring.
                for (const std::string& shown : {option.displayName(), L(option.strengthKey), L(option.summaryKey)}) {
                    if (platform::text::lowercased(shown).find(lowered) != std::string::npos) return true;
                }
                return false;
            }();
            if (!found) continue;
        }
        result.push_back(option);
    }
    return result;
}

std::vector<std::pair<ModelFamily, std::vector<ModelOption>>> ModelsView::families() const {
    const std::vector<ModelOption> shown = listed();
    std::vector<std::pair<ModelFamily, std::vector<ModelOption>>> result;
    // Sections follow the order of allModelFamilies, not the catalogue's order.
    for (ModelFamily family : allModelFamilies) {
        std::vector<ModelOption> members;
        for (const ModelOption& option : shown) {
            if (option.family() == family) members.push_back(option);
        }
        if (!members.empty()) result.emplace_back(family, std::move(members));
    }
    return result;
}

std::string ModelsView::catalogTitle() const {
    const std::size_t count = listed().size();
    // With no entries listed, the title drops its count.
    return count >= 1 ? L(Phrase::modelsOthersGroupCount, count) : L(Phrase::modelsOthersGroup);
}

std::string ModelsView::foreignSubtitle() const {
    const std::size_t count = foreign().size();
    return count >= 1 ? L(Phrase::modelsForeignCount, count) : L(Phrase::modelsForeignAllFit);
}

bool ModelsView::isOpen(ModelFamily family) const {
    // While searching every section is open, whatever the user left closed.
    if (!textedges::trimmedHorizontal(query_).empty()) return true;
    return expanded_.count(family) != 0;
}

void ModelsView::toggle(ModelFamily family) {
    // erase returns 0 for a closed family, which is then opened instead.
    if (!expanded_.erase(family)) expanded_.insert(family);
    showModels();
}

void ModelsView::setShowsForeign(bool shows) {
    if (showsForeign_ == shows) return;
    showsForeign_ = shows;
    showModels();
}

// ---- Drawing

ModelRow::State ModelsView::rowState(const ModelOption& option) const {
    ModelRow::State state;
    state.isSelected = option.id == model_->settings().get().modelID;
    state.selectable = model_->canSelect(option);
    const auto& downloads = model_->downloads().get();
    // Progress is set only for an entry with a running download; the row uses its presence to show
    // stop.
    if (const auto running = downloads.find(option.id); running != downloads.end()) state.progress = running->second;
    // The revision is copied into each row's state at each drawing.
    state.revision = model_->modelsRevision().get();
    return state;
}

std::vector<FamilySection*> ModelsView::sections() const {
    std::vector<FamilySection*> shown;
    for (const auto& [family, section] : sections_->views()) shown.push_back(section);
    return shown;
}

FamilySection* ModelsView::section(ModelFamily family) const {
    return sections_->find(family);
}

ModelRow* ModelsView::row(const std::string& id) const {
    for (FamilySection* section : sections()) {
        for (QWidget* row : section->rows()) {
            // Rows are made only by the factory in showModels, which creates ModelRows, so the
            // cast holds.
            auto* modelRow = static_cast<ModelRow*>(row);
            if (modelRow->option().id == id) return modelRow;
        }
    }
    return nullptr;
}

void ModelsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Files may have come or gone meanwhile.
    showModels();
}

void ModelsView::showCard() {
    const ModelOption& selected = model_->catalogue().option(model_->settings().get().modelID);
    // A model runs only once its files are on disk; before that it is only the chosen one.
    cardTitle_->setText(text(model_->catalogue().isInstalled(selected) ? Phrase::modelsRunningGroup
                                                                        : Phrase::modelsChosenGroup));
    ModelRow::State state = rowState(selected);
    // The card always shows its entry as selected and selectable, whatever canSelect says.
    state.isSelected = state.selectable = true;
    card_->setOption(selected, state);
}

void ModelsView::showProgress() {
    showCard();
    for (FamilySection* section : sections()) {
        for (QWidget* row : section->rows()) {
            auto* modelRow = static_cast<ModelRow*>(row);
            modelRow->setState(rowState(modelRow->option()));
        }
    }
}

void ModelsView::showModels() {
    const Settings& settings = model_->settings().get();
    {
        // No signal goes out while the picker is set to match the settings. A code not among the
        // items gives -1, which leaves no item shown.
        const QSignalBlocker block(language_);
        language_->setCurrentIndex(settings.speechLanguage ? language_->findData(q(*settings.speechLanguage)) : 0);
    }
    catalogTitle_->setText(q(catalogTitle()));

    std::vector<ModelFamily> keys;
    const auto grouped = families();
    for (const auto& [family, options] : grouped) keys.push_back(family);
    // Sections are created, kept or removed so that they match the families that have listed
    // entries.
    sections_->sync(
        keys,
        [this](ModelFamily family) {
            return new FamilySection(family, [model = model_](const ModelOption& o) { return model->catalogue().isInstalled(o); });
        },
        [&](FamilySection& section, ModelFamily family, std::size_t position) {
            section.setOptions(
                grouped[position].second, isOpen(family), [this, family] { toggle(family); },
                [this](const ModelOption& option) { return new ModelRow(option, model_); },
                [this](QWidget& row, const ModelOption& option) {
                    static_cast<ModelRow&>(row).setState(rowState(option));
                });
        });

    const bool anyForeign = !foreign().empty();
    // The card stays visible while the switch is on, even with nothing foreign, so the user can
    // turn it off again.
    foreignCard_->setVisible(anyForeign || showsForeign_);
    foreignRow_->setSubtitle(q(foreignSubtitle()));
    {
        const QSignalBlocker block(foreignSwitch_);
        foreignSwitch_->setChecked(showsForeign_);
    }

    const ModelOption& selected = model_->catalogue().option(settings.modelID);
    const bool installed = model_->catalogue().isInstalled(selected);
    files_->setVisible(installed);
    // The folder row is rebuilt only when the selected ID changes. When the selection is not
    // installed, the old row stays but its block is hidden.
    if (installed && folderFor_ != selected.id) {
        // Deleting the null pointer on the first pass does nothing.
        delete folderRow_;
        folderRow_ = new PathRow(selected.cacheDirectory(), text(Phrase::modelsFolder), text(Phrase::modelsFolderNote),
                                 false, [model = model_] {
                                     // Looked up again: the selection may have moved since the row was made.
                                     ModelPresentation::revealFiles(
                                         model->catalogue().option(model->settings().get().modelID));
                                 });
        filesCard_->add(folderRow_);
        folderFor_ = selected.id;
    }
    // The card is refreshed last, after the settings it reads have been applied to the rest of the
    // page.
    showCard();
}

}  // namespace quendel::ui
