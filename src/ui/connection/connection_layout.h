#pragma once
// Where every control of the connection window goes for a client size, a view and the
// connection state: pixel rectangles of the client area, applied with setGeometry.
#include "ui/connection/view_mode.h"
#include <QRect>
#include <utility>
#include <vector>

namespace tw::ui {

// Top of the lower view: H - 42 in NormalView, else floor(5H/9); at least 170.
int lowerViewTop(int clientHeight, ViewMode view);

// (control id, rectangle) for every control placed; controls of other views are left out.
std::vector<std::pair<int, QRect>> computeLayout(int width, int height, ViewMode view,
                                                 bool connected);

} // namespace tw::ui
