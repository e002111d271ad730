/*
 * Hands out shared icons by reference; the listing set is built on first use and indexed by
 * enumerator value, so its order must match ListIcon.
 */
#include "ui/connection/list_icons.h"

#include "ui/common/icons.h"
#include <array>

namespace tw::ui {

const QIcon& listIcon(ListIcon which) {
    static const std::array<QIcon, 5> icons = {resourceIcon(132), resourceIcon(134),
                                               resourceIcon(135), resourceIcon(136),
                                               resourceIcon(137)};
    return icons[static_cast<size_t>(which)];
}

const QIcon& connectionRowIcon(bool connected) {
    return statusImage(connected ? kConnectedImage : kNotConnectedImage);
}

} // namespace tw::ui
