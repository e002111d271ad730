#pragma once
// Dialog units to pixels, computed from a font the way Windows computes dialog base units: the
// average width of the 52 Latin letters (rounded) and the font's height.
#include <QFont>
#include <QRect>
#include <QSize>

namespace tw::ui {

struct DialogBaseUnits {
    int averageCharWidth = 0;
    int charHeight = 0;
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

QRect dialogUnitsToPixels(const DialogBaseUnits& base, const QRect& dlu);
QSize dialogUnitsToPixels(const DialogBaseUnits& base, const QSize& dlu);

} // namespace tw::ui
