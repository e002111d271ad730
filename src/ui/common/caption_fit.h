#pragma once
// Captions stay whole at the user's font. The pixel tables of the windows were drawn for a small
// dialog font; where a tabled rectangle cannot hold its control's caption at the font in use, the
// window grows all of its rectangles by one factor, so that its layout keeps its proportions.
// At a font the tables hold, the factor is 1 and every rectangle is exactly as tabled.
#include <QRect>
#include <QSize>
#include <utility>
#include <vector>

class QWidget;

namespace tw::ui {

// Whether the caption of `control` (a button, check box, label or group box) shows whole in a
// control of `size`, drawn as its style draws it at its font. Controls without a caption fit.
bool captionFits(const QWidget* control, const QSize& size);

// The smallest factor of at least 1 (in steps of 1/32) by which every tabled rectangle must grow
// for its control's caption to fit.
double captionScale(const std::vector<std::pair<const QWidget*, QRect>>& tabled);

// A tabled rectangle grown by `scale` from the client area's origin (exact at 1).
QRect scaledRect(const QRect& rect, double scale);
QSize scaledSize(const QSize& size, double scale);

// A client size in the table's pixels: the size divided by the factor.
int unscaled(int pixels, double scale);

// The layout factor a window has published (for the windows placed over it), 1 for none.
double layoutScaleOf(const QWidget* window);
void publishLayoutScale(QWidget* window, double scale);

} // namespace tw::ui
