#pragma once
// The pixel layouts were made for a small dialog font. Where the desktop's font is larger, a
// window shrinks it in half-point steps until its texts fit their tabled places.
#include <QFont>
#include <functional>

namespace tw::ui {

QFont fitFont(QFont font, const std::function<bool(const QFont&)>& fits);

} // namespace tw::ui
