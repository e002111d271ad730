#pragma once
// The running transfer's percent on a connection's row in the connections list (column 1):
// 0..100, -1 while the size is unknown; no value when no transfer runs.
#include <Qt>

namespace tw::ui {

inline constexpr int kTransferPercentRole = Qt::UserRole + 2;

} // namespace tw::ui
