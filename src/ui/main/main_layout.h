#pragma once
// Where the site manager's controls go for a client area of W x H pixels.
#include <QRect>
#include <QSize>
#include <optional>
#include <utility>
#include <vector>

namespace tw::ui {

inline constexpr int kMainMinimumWidth = 306;
inline constexpr int kMainMinimumHeight = 331;

struct MainLayoutSplit {
    int left = 0; // L: five twelfths of the width
    int half = 0; // H / 2, at least 184
};

MainLayoutSplit mainLayoutSplit(int width, int height);

// (control id, rectangle) for every control placed, in placing order.
std::vector<std::pair<int, QRect>> mainLayout(int width, int height);

// The main window's frame rectangle from its stored edges, made usable: at least `minimum`, no
// larger than the available area of the screen it lies most on, and moved into that area; a
// rectangle on no screen goes to the first screen's top-left corner.
// `screens` holds the screens' available rectangles, the primary one first.
QRect placeOnScreens(long long left, long long top, long long right, long long bottom,
                     const std::vector<QRect>& screens,
                     QSize minimum = QSize(kMainMinimumWidth, kMainMinimumHeight));

// A connection window moves with the main window only when, shifted by the main window's move,
// it lies completely within the main window's new rectangle (touching edges count as within).
std::optional<QRect> shiftedIfContained(const QRect& mainRect, const QRect& windowRect, int dx,
                                        int dy);

} // namespace tw::ui
