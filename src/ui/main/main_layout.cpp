/*
 * Does the window geometry as plain arithmetic on rectangles and touches no widget, so results
 * depend on the arguments alone. One part divides the client area between the controls, one makes
 * stored window edges usable on the present screens, and one decides whether a connection window
 * follows the main window.
 */
#include "ui/main/main_layout.h"

#include "ui/common/window_frame.h"
#include "ui/main/main_ids.h"

#include <algorithm>

namespace tw::ui {

MainLayoutSplit mainLayoutSplit(int width, int height) {
    // 600 x 400 gives 250 and 200. Below a height of 368 the floor of 184 holds, which keeps the
    // Go button, ending at y 176, above the connections label at 187.
    return {(5 * width) / 12, std::max(height / 2, 184)};
}

std::vector<std::pair<int, QRect>> mainLayout(int W, int H) {
    const auto [L, Half] = mainLayoutSplit(W, H);
    std::vector<std::pair<int, QRect>> rects = {
        {kSiteCountLabel, QRect(3, 0, L - 6, 16)},
        {kSiteInfoLabel, QRect(L + 3, 0, W - L - 6, 16)},
        {kSiteList, QRect(3, 18, L - 6, Half - 21)},
        {kSiteInfoFrame, QRect(L + 3, 18, W - L - 6, Half - 21)},
    };
    for (int i = 0; i < 6; ++i)
        rects.emplace_back(kFieldLabels[i], QRect(L + 6, 26 + 21 * i, 60, 16));
    for (int i = 0; i < 5; ++i)
        rects.emplace_back(kFieldEdits[i], QRect(L + 69, 24 + 21 * i, W - L - 140, 20));
    // Sixth row of the same 21-pixel grid: 24 + 21 * 5 = 129.
    rects.emplace_back(kDefaultDirEdit, QRect(L + 69, 129, W - L - 140, 20));
    rects.emplace_back(kClearButton, QRect(W - 65, 24, 55, 30));
    rects.emplace_back(kAnonButton, QRect(W - 65, 58, 55, 30));
    rects.emplace_back(kSaveButton, QRect(W - 65, 92, 55, 30));
    rects.emplace_back(kGoButton, QRect(W - 65, 126, 55, 50));
    rects.emplace_back(kConnectionsLabel, QRect(3, Half + 3, W - 6, 16));
    // At the minimum of 306 x 331 the split is 127 and 184, so this list is still 123 high.
    rects.emplace_back(kConnectionsList, QRect(3, Half + 21, W - 6, H - Half - 24));
    return rects;
}

QRect placeOnScreens(long long left, long long top, long long right, long long bottom,
                     const std::vector<QRect>& screens, QSize minimum) {
    // Far beyond any desktop, sizes and positions only have to stay clear of overflow.
    constexpr long long kFar = 1 << 24;
    // Reversed or equal edges give zero or less here, which the clamp raises to the minimum.
    const int width = int(std::clamp<long long>(right - left, minimum.width(), kFar));
    const int height = int(std::clamp<long long>(bottom - top, minimum.height(), kFar));
    QRect rect(int(std::clamp(left, -kFar, kFar)), int(std::clamp(top, -kFar, kFar)), width,
               height);
    if (screens.empty())
        return rect;
    const QRect* home = nullptr;
    long long homeArea = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen & rect;
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        // Strictly greater, so on equal overlap the earlier screen wins, and a screen without
        // overlap is never chosen.
        if (area > homeArea) {
            home = &screen;
            homeArea = area;
        }
    }
    if (!home) {
        home = &screens.front();
        rect.moveTopLeft(home->topLeft());
    }
    return fitIntoArea(rect, *home);
}

std::optional<QRect> shiftedIfContained(const QRect& mainRect, const QRect& windowRect, int dx,
                                        int dy) {
    // mainRect is already the rectangle after the move, so the window is shifted before comparing.
    // Main 800 x 600 now at (150, 100) after dx 50: a 200 x 200 window at (700, 100) shifts to x
    // 750, its right edge 950 touches 150 + 800, and it moves along.
    const QRect shifted = windowRect.translated(dx, dy);
    // QRect's right() and bottom() are inclusive; compare exclusive edges as the design does.
    const bool within = shifted.left() >= mainRect.left() && shifted.top() >= mainRect.top() &&
                        shifted.x() + shifted.width() <= mainRect.x() + mainRect.width() &&
                        shifted.y() + shifted.height() <= mainRect.y() + mainRect.height();
    if (!within)
        return std::nullopt;
    return shifted;
}

} // namespace tw::ui
