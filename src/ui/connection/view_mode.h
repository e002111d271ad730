/*
 * Numbers the connection window's views with consecutive int values, 0 to 4.
 */
#pragma once

namespace tw::ui {

enum class ViewMode : int {
    NormalView = 0,
    ActivityView = 1,
    ReceiveQueueView = 2,
    SendQueueView = 3,
    UploadView = 4,
};

} // namespace tw::ui
