#pragma once

#include "Quendel/UI/Design/Stacks.hpp"

#include <QBoxLayout>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace quendel::ui {

// Keeps the views of a list in step with its keys: one view per key, made once and kept while the key stays (so
// its hover and open states live on), laid out in key order from a position of a layout on, and taken away when
// its key goes. A view that goes is hidden at once and deleted once the events under way have returned (it may
// be the one whose button started the change); keyboard focus in it stays with the list.
template <typename Key, typename View>
class KeyedViews {
public:
    explicit KeyedViews(QBoxLayout* layout, int first = 0) : layout_(layout), first_(first) {}

    // `make(key)` creates the view of a new key; `refresh(view, key, position)` brings every view up to date.
    template <typename Make, typename Refresh>
    void sync(const std::vector<Key>& keys, Make make, Refresh refresh) {
        std::vector<std::pair<Key, View*>> next;
        next.reserve(keys.size());
        for (const Key& key : keys) {
            const auto kept = std::find_if(views_.begin(), views_.end(), [&](const auto& e) { return e.first == key; });
            if (kept != views_.end()) {
                next.emplace_back(key, kept->second);
                views_.erase(kept);
            } else {
                next.emplace_back(key, make(key));
            }
        }
        for (auto& [key, view] : views_) retireView(layout_, view);
        for (std::size_t i = 0; i < next.size(); ++i) {
            View* view = next[i].second;
            const int wanted = first_ + static_cast<int>(i);
            if (layout_->indexOf(view) != wanted) {
                layout_->removeWidget(view);
                layout_->insertWidget(wanted, view);
            }
            refresh(*view, next[i].first, i);
            view->show();
        }
        views_ = std::move(next);
    }

    const std::vector<std::pair<Key, View*>>& views() const { return views_; }
    View* find(const Key& key) const {
        for (const auto& [k, view] : views_)
            if (k == key) return view;
        return nullptr;
    }

private:
    QBoxLayout* layout_;
    int first_;
    std::vector<std::pair<Key, View*>> views_;
};

}  // namespace quendel::ui
