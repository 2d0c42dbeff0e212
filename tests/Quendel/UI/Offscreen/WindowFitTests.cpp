#include "Quendel/Core/History/HistoryStore.hpp"
#include "Quendel/UI/Design/PathRow.hpp"
#include "Quendel/UI/Design/Tag.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Main/MainView.hpp"
#include "Quendel/UI/Models/FamilySection.hpp"
#include "Quendel/UI/Models/ModelRow.hpp"
#include "Quendel/UI/Models/ModelsView.hpp"

#include "Quendel/UI/UITesting.hpp"

#include "Platform/System/Calendar.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>

#include <iostream>
#include <set>

namespace quendel::ui {
namespace {

using testing::AppModelHarness;

std::string describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (const auto* picker = qobject_cast<const QComboBox*>(widget)) text = picker->currentText();
    return std::string(widget->metaObject()->className()) + " \"" + text.left(40).toStdString() + "\"";
}

// What does not fit the page's viewport: a page wider than the viewport or scrolling sideways (unless the page
// may scroll, when all of it must be in reach of the scroll bar); a visible view outside the viewport (the page)
// or cut by its parent; a button, tag or pop-up narrower than it needs to be whole; a one-line text cut or
// elided, unless it is one of the texts made to be shortened (`mayShorten`, and those that elide by design).
// What lies in a scrolling part of the page (the history's figures) is in reach of that part's own scrolling.
std::vector<std::string> misfits(QScrollArea* scroll, const std::set<const QWidget*>& mayShorten,
                                 bool mayScroll = false) {
    std::vector<std::string> found;
    QWidget* viewport = scroll->viewport();
    QWidget* page = scroll->widget();
    const int overhang = page->width() - viewport->width();
    if (!mayScroll && overhang > 0) {
        found.push_back("the page is " + std::to_string(page->width()) + " wide in a viewport of " +
                        std::to_string(viewport->width()));
    }
    if (!mayScroll && scroll->horizontalScrollBar()->maximum() > 0) found.push_back("the page scrolls sideways");
    if (mayScroll && scroll->horizontalScrollBar()->maximum() < overhang) {
        found.push_back("the page is " + std::to_string(page->width()) + " wide in a viewport of " +
                        std::to_string(viewport->width()) + " and scrolls only " +
                        std::to_string(scroll->horizontalScrollBar()->maximum()));
    }
    QWidget* area = mayScroll ? page : viewport;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || w->width() == 0 || w->height() == 0) continue;
        bool inScrollingPart = false;
        for (QWidget* above = w->parentWidget(); above && above != page; above = above->parentWidget()) {
            inScrollingPart = inScrollingPart || qobject_cast<QScrollArea*>(above);
        }
        if (inScrollingPart) continue;
        const QRect inArea(w->mapTo(area, QPoint(0, 0)), w->size());
        if (inArea.left() < 0 || inArea.right() >= area->width()) {
            found.push_back(describe(w) + " reaches out of the " + (mayScroll ? "page" : "viewport"));
            continue;
        }
        const QRect place = w->geometry();
        const QWidget* parent = w->parentWidget();
        if (!QRect(QPoint(0, 0), parent->size()).contains(place)) {
            found.push_back(describe(w) + " is cut by " + describe(parent));
            continue;
        }
        if (qobject_cast<QAbstractButton*>(w) || dynamic_cast<Tag*>(w) || qobject_cast<QComboBox*>(w)) {
            const int needed = w->minimumSizeHint().isValid() ? w->minimumSizeHint().width() : w->sizeHint().width();
            if (w->width() < needed) {
                found.push_back(describe(w) + " is " + std::to_string(w->width()) + " wide of " + std::to_string(needed));
            }
        }
        const auto* label = dynamic_cast<TokenLabel*>(w);
        if (label && !label->wordWrap() && !label->elides() && !label->text().isEmpty() && !mayShorten.count(label) &&
            label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
            found.push_back(describe(w) + " is cut");
        }
    }
    return found;
}

class WindowFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureApplication(); }
    AppModelHarness h;
};

// Every page at a window width, in every interface language, with the real catalogue and a model in each state
// a row can show (installed, downloading, not downloaded, too new for the chip, foreign, open detail). At the
// default size everything fits; at half of a 1440-pixel screen (a window tiled beside another) a page may
// scroll sideways, but nothing is cut. Returns the pages that scroll.
std::vector<std::string> checkEveryPage(AppModelHarness& h, QSize windowSize, bool mayScroll) {
    const std::vector<ModelOption>& catalogue = ModelOption::all();
    h.catalogue->entries = catalogue;
    h.catalogue->installed = {catalogue[1].id, catalogue[3].id};
    h.chipGeneration = 1;
    h.inputs->devices = {{1, "usb-headset", "Monitor of Built-in Audio Analog Stereo (USB Headset)"}};
    h.inputs->defaultInput = h.inputs->devices.front();
    h.settings.microphoneUID = "usb-headset";
    h.settings.polish.isEnabled = true;
    {
        QImage image(160, 100, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(QString::fromStdString((h.folder / "shot.png").string()));
        const auto now = platform::calendar::dateOf(std::chrono::system_clock::now());
        HistoryStore store(h.folder.path());
        store.add({Uuid::random(), now - std::chrono::hours(30),
                   "Открой файл настроек и посмотри, что там с таймаутом, потому что он явно слишком короткий",
                   {}});
        store.add({Uuid::random(), now, "Ship it", {h.folder / "shot.png", h.folder / "shot.png"}});
    }
    h.start();
    const_cast<Observable<std::map<std::string, double>>&>(h.model->downloads()).set({{catalogue[2].id, 0.4}});
    MainView view(h.model);
    view.resize(windowSize);
    view.show();
    std::vector<std::string> scrolling;
    for (AppLanguage language : allAppLanguages) {
        h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = std::string(rawValue(language)); });
        for (Section section : allSections) {
            SCOPED_TRACE(std::string(rawValue(language)) + " " + std::string(rawValue(section)));
            view.select(section);
            if (auto* models = dynamic_cast<ModelsView*>(view.page())) {
                models->setShowsForeign(true);
                models->row(catalogue[4].id)->setShowsDetail(true);
            }
            // Texts that wrap settle their heights over a few rounds of layout.
            for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();

            // The trial's sample is made to be cut at its end, folder paths in their middle.
            std::set<const QWidget*> mayShorten;
            // Found by their types: neither has a meta-object of its own for findChildren to tell it by.
            for (auto* widget : view.page()->findChildren<QWidget*>()) {
                auto* label = dynamic_cast<TokenLabel*>(widget);
                if (label && label->text() == QString::fromStdString(L(Phrase::agentSample))) mayShorten.insert(label);
                if (auto* row = dynamic_cast<PathRow*>(widget)) mayShorten.insert(row->pathLabel());
            }
            EXPECT_EQ(view.width(), windowSize.width());
            for (const std::string& misfit : misfits(view.content(), mayShorten, mayScroll)) ADD_FAILURE() << misfit;
            const std::string page = std::string(rawValue(language)) + " " + std::string(rawValue(section));
            const bool scrolls = view.content()->horizontalScrollBar()->maximum() > 0;
            if (scrolls) scrolling.push_back(page);
            // A narrow window's pages in English, and those that scroll, for a person to look at.
            if (mayScroll && (language == AppLanguage::english || scrolls)) {
                testing::saveScreen(&view, "narrow-" + std::string(rawValue(section)) + "-" +
                                               std::string(rawValue(language)));
            }
        }
    }
    return scrolling;
}

TEST_F(WindowFit, EveryPageFitsTheDefaultWindowInEveryLanguage) { checkEveryPage(h, QSize(900, 620), false); }

TEST_F(WindowFit, EveryPageReflowsOrScrollsInHalfOfAWideScreen) {
    const auto scrolling = checkEveryPage(h, QSize(720, 620), true);
    for (const std::string& page : scrolling) std::cout << "scrolls sideways at 720: " << page << "\n";
}

// Half of a 1280-pixel screen, as sway tiles a window beside another.
TEST_F(WindowFit, EveryPageReflowsOrScrollsInHalfOfASmallScreen) {
    const auto scrolling = checkEveryPage(h, QSize(640, 620), true);
    for (const std::string& page : scrolling) std::cout << "scrolls sideways at 640: " << page << "\n";
    // The pages whose buttons and switches stood past the window's edge reflow instead, in every language but
    // German's long words on the models page, which scrolls at 720 as well.
    for (const std::string& page : scrolling) {
        EXPECT_TRUE(page.find("panel") == std::string::npos && page.find("settings") == std::string::npos &&
                    (page.find("models") == std::string::npos || page == "de models"))
            << page;
    }
}

// With room to spare, as in a maximised window, the rows keep to one line and nothing of theirs is shortened.
TEST_F(WindowFit, ModelRowsTakeOneLineWhenThereIsRoom) {
    h.catalogue->entries = ModelOption::all();
    h.start();
    MainView view(h.model);
    view.resize(1600, 900);
    view.show();
    for (AppLanguage language : allAppLanguages) {
        SCOPED_TRACE(std::string(rawValue(language)));
        h.model->updateSettings([&](Settings& s) { s.interfaceLanguage = std::string(rawValue(language)); });
        view.select(Section::history);
        view.select(Section::models);
        auto* page = dynamic_cast<ModelsView*>(view.page());
        ASSERT_NE(page, nullptr);
        page->setShowsForeign(true);
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
        for (FamilySection* section : page->sections()) {
            for (QWidget* row : section->rows()) {
                EXPECT_FALSE(static_cast<ModelRow*>(row)->statusWraps()) << static_cast<ModelRow*>(row)->option().id;
            }
        }
        for (const std::string& misfit : misfits(view.content(), {})) ADD_FAILURE() << misfit;
    }
}

}  // namespace
}  // namespace quendel::ui
