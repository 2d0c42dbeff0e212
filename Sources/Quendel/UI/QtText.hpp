#pragma once

#include "Quendel/Localization/Localization.hpp"

#include <QString>

#include <string_view>

namespace quendel::ui {

// The model's UTF-8 text as Qt text.
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A phrase in the current language, formatted without arguments, as Qt text.
inline QString text(Phrase key) { return q(L(key)); }

}  // namespace quendel::ui
