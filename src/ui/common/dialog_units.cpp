/*
 * Derives an average letter width and a height from a font, then converts horizontal measures in
 * quarters of that width and vertical ones in eighths of that height.
 */
#include "ui/common/dialog_units.h"

#include <QFontMetrics>

namespace tw::ui {

namespace {

// a * b / c rounded half away from zero, as MulDiv does.
int mulDiv(int a, int b, int c) {
    // The product is formed in 64 bits so that it cannot overflow. Division truncates towards
    // zero, so the half takes the product's sign: 42 / 4 gives 11 and -42 / 4 gives -11.
    long long p = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

} // namespace

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits base;
    // Dividing by 26 gives twice the average, and the rest rounds the half up: 338 pixels give 13,
    // then 7.
    base.averageCharWidth = (letters / 26 + 1) / 2;
    base.charHeight = metrics.height();
    return base;
}

QRect dialogUnitsToPixels(const DialogBaseUnits& base, const QRect& dlu) {
    return QRect(mulDiv(dlu.x(), base.averageCharWidth, 4), mulDiv(dlu.y(), base.charHeight, 8),
                 mulDiv(dlu.width(), base.averageCharWidth, 4),
                 mulDiv(dlu.height(), base.charHeight, 8));
}

QSize dialogUnitsToPixels(const DialogBaseUnits& base, const QSize& dlu) {
    return QSize(mulDiv(dlu.width(), base.averageCharWidth, 4),
                 mulDiv(dlu.height(), base.charHeight, 8));
}

} // namespace tw::ui
