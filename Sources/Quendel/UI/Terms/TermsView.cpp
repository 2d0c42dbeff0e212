/*
 * Builds the dictionary page and turns edits on it into settings changes, keeping the shown list
 * in step with the model. Static helpers compute the switch subtitle, the search matches, the list
 * title and whether the add form is complete, so they work without widgets. The constructor lays
 * out the switch and a dimmable lower section with the add form, search field, list and footer,
 * then fills them and watches the settings' terms. showTerms is the one path that redraws: it sets
 * the switch, dims the lower section, filters entries by query_ and syncs one TermRow per match by
 * key, while toggle and remove edit the stored entries matched by identity.
 */
#include "Quendel/UI/Terms/TermsView.hpp"

#include "Quendel/Core/PostProcessing/TextEdges.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/EmptyState.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/SearchField.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/StateFade.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/Symbols.hpp"
#include "Quendel/UI/Design/TextField.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Terms/FlatField.hpp"
#include "Quendel/UI/Terms/TermRow.hpp"

#include "Platform/Text/Unicode.hpp"

#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <map>

namespace quendel::ui {

namespace {

// A word-wrapped footer paragraph in the tertiary colour at the given point size.
TokenLabel* paragraph(Phrase key, double points, QWidget* parent) {
    auto* label = new TokenLabel(text(key), systemFont(points), &Palette::tertiary(), parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// ---- What the page shows

std::string TermsView::switchSubtitle(const TermDictionary& terms) {
    // Off gives the off hint whatever the count; on with no enabled entries gives its own phrase;
    // otherwise three enabled entries, say, give "3 " and the countTerm form plural picks for 3,
    // put into termsInUse.
    if (!terms.isEnabled) return L(Phrase::termsOffHint);
    const auto on = static_cast<std::int64_t>(terms.enabledCount());
    if (on < 1) return L(Phrase::termsNoneEnabled);
    const std::string count =
        std::to_string(on) + " " + std::string(plural(on, Phrase::countTermOne, Phrase::countTermFew, Phrase::countTermMany));
    return L(Phrase::termsInUse, count);
}

std::vector<TermEntry> TermsView::found(const std::vector<TermEntry>& entries, const std::string& query) {
    // The trimmed query goes through the same identity function as the entries, so both compare in
    // one form; a blank query returns the whole list unchanged.
    const std::string key = TermEntry::identity(textedges::trimmedHorizontal(query));
    if (key.empty()) return entries;
    std::vector<TermEntry> result;
    for (const TermEntry& entry : entries) {
        // An entry matches when the key lies inside its identity or inside its lowercased written
        // form; the entries keep their order.
        if (entry.id().find(key) != std::string::npos ||
            platform::text::lowercased(entry.written).find(key) != std::string::npos) {
            result.push_back(entry);
        }
    }
    return result;
}

std::string TermsView::listTitle(const std::string& query, std::size_t found, std::size_t total) {
    // A query that is not blank shows found of total even when it matches everything; otherwise
    // the title counts all entries, or has no count when there are none.
    if (!textedges::trimmedHorizontal(query).empty()) return L(Phrase::termsFoundOf, found, total);
    if (total == 0) return L(Phrase::termsListGroup);
    return L(Phrase::termsListGroupCount, total);
}

bool TermsView::canAdd(const std::string& heard, const std::string& written) {
    // Only horizontal whitespace is trimmed, so each field needs some other character for Add to
    // be enabled.
    return !textedges::trimmedHorizontal(heard).empty() && !textedges::trimmedHorizontal(written).empty();
}

// ---- Page

TermsView::TermsView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* page = verticalStack(this, 10);

    auto* explanation = new TokenLabel(text(Phrase::termsExplanation), systemFont(12.5), &Palette::secondary(), this);
    explanation->setWordWrap(true);
    explanation->setContentsMargins(4, 0, 4, 2);
    page->addWidget(explanation);

    page->addWidget(new GroupTitle(text(Phrase::termsReplaceGroup), this));
    auto* switchCard = new Card(this);
    enable_ = new Switch();
    // showTerms blocks this switch while setting it, so only a user's toggle writes isEnabled.
    QObject::connect(enable_, &QAbstractButton::toggled, this,
                     [this](bool on) { model_->updateSettings([&](Settings& s) { s.terms.isEnabled = on; }); });
    enableRow_ = new Row(text(Phrase::termsFixTerms), {}, false, enable_);
    switchCard->add(enableRow_);
    page->addWidget(switchCard);

    // Everything below dims with the switch, yet stays usable.
    lower_ = new QWidget(this);
    auto* lower = verticalStack(lower_, 10);
    // The effect dims the whole lower section at once while its controls still take input; dim_
    // animates its opacity towards the target showTerms sets.
    dimming_ = new QGraphicsOpacityEffect(lower_);
    dimming_->setOpacity(1);
    lower_->setGraphicsEffect(dimming_);
    dim_ = new StateFade(lower_, 1, 160);
    dim_->onValue([this](double opacity) { dimming_->setOpacity(opacity); });
    page->addWidget(lower_);

    lower->addWidget(new GroupTitle(text(Phrase::termsNewGroup), lower_));
    auto* formCard = new Card(lower_);
    auto* form = new QWidget(formCard);
    auto* formRow = horizontalStack(form, 10, {14, 11, 14, 11});
    heard_ = new FlatField(text(Phrase::termsHeardPlaceholder), false, form);
    formRow->addWidget(heard_, 1);
    formRow->addWidget(new SymbolView("arrow.right", 10, QFont::DemiBold, &Palette::tertiary(), form), 0, Qt::AlignVCenter);
    written_ = new FlatField(QStringLiteral("useEffect"), true, form);
    formRow->addWidget(written_, 1);
    add_ = new QuietButton(text(Phrase::termsAdd), QuietButton::Role::prominent, form);
    formRow->addWidget(add_, 0, Qt::AlignVCenter);
    formCard->add(form);
    lower->addWidget(formCard);
    // Return in the heard field moves on to the written field; Return there adds, the same as the
    // button.
    heard_->field()->onSubmit([this] { written_->field()->setFocus(Qt::OtherFocusReason); });
    written_->field()->onSubmit([this] { add(); });
    QObject::connect(add_, &QAbstractButton::clicked, this, [this] { add(); });
    for (FlatField* field : {heard_, written_}) {
        // A change in either field rechecks whether Add is enabled.
        QObject::connect(field->field(), &QLineEdit::textChanged, this, [this] { showForm(); });
    }

    listTitle_ = new GroupTitle({}, lower_);
    lower->addWidget(listTitle_);
    search_ = new SearchField(text(Phrase::termsSearch), {11, 12.5, true}, lower_);
    search_->onChange([this](const QString& typed) {
        // Kept as typed; found and listTitle trim it themselves.
        query_ = typed.toStdString();
        showTerms();
    });
    lower->addWidget(search_);

    list_ = new Card(lower_);
    // Rows are kept by key in the list card's stack, so a sync reuses the row of a key still
    // shown.
    rows_ = std::make_unique<KeyedViews<std::string, TermRow>>(list_->stack());
    lower->addWidget(list_);
    auto* emptyDetail = new TokenLabel({}, Typography::subtitle(), &Palette::secondary());
    // The detail is a TokenLabel, which showTerms relies on when it casts the empty state's detail
    // to set its text.
    empty_ = new EmptyState("character.book.closed", {}, emptyDetail, lower_);
    lower->addWidget(empty_);

    auto* footer = new QWidget(lower_);
    auto* footerStack = verticalStack(footer, 10, {4, 6, 4, 0});
    footerStack->addWidget(paragraph(Phrase::termsFooterRules, 12, footer));
    footerStack->addWidget(paragraph(Phrase::termsFooterForms, 12, footer));
    auto* restoreRow = new QWidget(footer);
    auto* restoreLayout = horizontalStack(restoreRow, 8);
    restore_ = new QuietButton(text(Phrase::termsRestoreDefaults), QuietButton::Role::normal, restoreRow);
    QObject::connect(restore_, &QAbstractButton::clicked, this, [this] { model_->resetTerms(); });
    restoreLayout->addWidget(restore_, 0, Qt::AlignVCenter);
    restoreLayout->addWidget(new TokenLabel(text(Phrase::termsRestoreWarning), Typography::caption(),
                                            &Palette::tertiary(), restoreRow),
                             0, Qt::AlignVCenter);
    restoreLayout->addStretch(1);
    footerStack->addWidget(restoreRow);
    lower->addWidget(footer);

    // Fills the form state and the list once, then redraws the list whenever the watch reports the
    // settings' terms.
    showForm();
    showTerms();
    watch(this, model_, &AppModel::settings, [](const Settings& s) { return s.terms; },
          [this](const TermDictionary&) { showTerms(); });
}

void TermsView::showForm() {
    add_->setEnabled(canAdd(heard_->field()->text().toStdString(), written_->field()->text().toStdString()));
}

void TermsView::add() {
    // The model trims and refuses blank fields itself.
    if (!model_->addTerm(heard_->field()->text().toStdString(), written_->field()->text().toStdString())) return;
    heard_->field()->clear();
    written_->field()->clear();
    // Focus goes back to the heard field for the next entry.
    heard_->field()->setFocus(Qt::OtherFocusReason);
}

void TermsView::toggle(const TermEntry& entry) {
    // The new state is the opposite of what the row showed; it goes to the first stored entry with
    // the same identity, and nothing changes if none is left.
    const bool switchedOn = !entry.isEnabled;
    model_->updateSettings([&](Settings& s) {
        auto& entries = s.terms.entries;
        const auto stored = std::find_if(entries.begin(), entries.end(),
                                         [&](const TermEntry& e) { return e.id() == entry.id(); });
        if (stored != entries.end()) stored->isEnabled = switchedOn;
    });
}

void TermsView::remove(const TermEntry& entry) {
    model_->updateSettings([&](Settings& s) {
        // Every stored entry with the same identity is removed, not only the one the row showed.
        std::erase_if(s.terms.entries, [&](const TermEntry& e) { return e.id() == entry.id(); });
    });
}

std::vector<TermRow*> TermsView::rows() const {
    std::vector<TermRow*> shown;
    for (const auto& [key, row] : rows_->views()) shown.push_back(row);
    return shown;
}

double TermsView::lowerOpacity() const {
    // Returns where the fade is heading rather than its current value, so it reads 0.5 as soon as
    // the switch is off.
    return dim_->target();
}

void TermsView::showTerms() {
    const TermDictionary& terms = model_->settings().get().terms;
    {
        // Scoped so that only setChecked is blocked; otherwise the toggled handler would write
        // isEnabled back into the settings.
        const QSignalBlocker block(enable_);
        enable_->setChecked(terms.isEnabled);
    }
    enableRow_->setSubtitle(q(switchSubtitle(terms)));
    dim_->setTarget(terms.isEnabled ? 1.0 : 0.5);

    const std::vector<TermEntry> shown = found(terms.entries, query_);
    listTitle_->setText(q(listTitle(query_, shown.size(), terms.entries.size())));

    // Rows are known by the entry's identity (and, for a repeated identity, by how often it came before).
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (const TermEntry& entry : shown) {
        const int repeat = seen[entry.id()]++;
        // A repeated identity gets "\x1f" and its repeat count appended so every key is unique:
        // three entries with identity a give the keys a, a\x1f1 and a\x1f2.
        keys.push_back(repeat == 0 ? entry.id() : entry.id() + '\x1f' + std::to_string(repeat));
    }
    // sync makes a row through the first lambda for each new key and calls the second for every
    // key with its position, which indexes shown because keys was built from it in order.
    rows_->sync(
        keys,
        [this](const std::string&) {
            return new TermRow([this](const TermEntry& entry) { toggle(entry); },
                               [this](const TermEntry& entry) { remove(entry); }, list_);
        },
        [&](TermRow& row, const std::string&, std::size_t position) {
            const TermEntry& entry = shown[position];
            // An entry whose identity is not among the defaults is marked as the user's own; every
            // row but the first gets a hairline.
            row.setEntry(entry, TermDictionary::defaultIdentifiers().count(entry.id()) == 0, position > 0);
        });
    // With no matches the list card hides and the empty state shows instead.
    list_->setVisible(!shown.empty());

    // Tells a search without matches from a dictionary without entries, which picks the empty
    // state's title and detail.
    const bool any = !terms.entries.empty();
    empty_->setVisible(shown.empty());
    empty_->title()->setText(text(any ? Phrase::termsNothingFound : Phrase::termsEmptyDictionary));
    static_cast<TokenLabel*>(empty_->detail())
        ->setText(text(any ? Phrase::termsNothingFoundDetail : Phrase::termsEmptyDictionaryDetail));
}

}  // namespace quendel::ui
