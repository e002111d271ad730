#pragma once
// Tool tip texts of the connection window's controls, by control id. Two depend on the moment
// of the request: the upload-directory button (is a remote upload directory set?) and the queue
// list (which queue view is shown; none outside the queue views).
#include "ui/connection/view_mode.h"
#include <QString>

namespace tw::ui {

// Empty when the control has no tool tip (at this moment).
QString connectionToolTip(int controlId, bool remoteUploadDirSet, ViewMode view);

} // namespace tw::ui
