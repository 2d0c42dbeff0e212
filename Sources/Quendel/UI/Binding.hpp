#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quendel::ui {

// Ties a view to one published value of the model: `changed` runs with the projected value each time the
// model publishes a value whose projection differs from the last one seen, so a view repaints only for what
// it shows. The subscription ends with the owner (or does nothing once the model is gone).
template <typename T, typename Projection, typename Fn>
void watch(QObject* owner, const std::shared_ptr<AppModel>& model, const Observable<T>& (AppModel::*published)() const,
           Projection project, Fn changed) {
    using Value = std::decay_t<std::invoke_result_t<Projection, const T&>>;
    auto seen = std::make_shared<std::optional<Value>>(project(((*model).*published)().get()));
    const auto token = ((*model).*published)().subscribe(
        [seen, project = std::move(project), changed = std::move(changed)](const T& value) mutable {
            Value next = project(value);
            if (*seen && **seen == next) return;
            *seen = next;
            changed(next);
        });
    QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<AppModel>(model), published, token] {
        if (auto strong = weak.lock()) ((*strong).*published)().unsubscribe(token);
    });
}

// The same for the whole value.
template <typename T, typename Fn>
void watch(QObject* owner, const std::shared_ptr<AppModel>& model, const Observable<T>& (AppModel::*published)() const,
           Fn changed) {
    watch(owner, model, published, [](const T& value) { return value; }, std::move(changed));
}

}  // namespace quendel::ui
