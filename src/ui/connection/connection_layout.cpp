/*
 * Computes the rectangles of the connection window's controls as plain data, without touching a
 * widget. The button column hangs off the right edge, the command row and the status line off the
 * bottom edge, and the controls of the lower view off the split height s from lowerViewTop. A
 * caller has to treat an id missing from the result as a control that has no place in this view
 * and state.
 */
#include "ui/connection/connection_layout.h"

#include "ui/connection/control_ids.h"

namespace tw::ui {

int lowerViewTop(int h, ViewMode view) {
    // A height of 480 gives 438 in NormalView and 266 in the other views (266.67 cut). At 300 the
    // other views would get 166, which the minimum raises to 170.
    int s = view == ViewMode::NormalView ? h - 42 : static_cast<int>(h * 0.5555555555555556);
    return s < 170 ? 170 : s;
}

std::vector<std::pair<int, QRect>> computeLayout(int w, int h, ViewMode view, bool connected) {
    const int s = lowerViewTop(h, view);
    std::vector<std::pair<int, QRect>> out;
    auto put = [&](int id, int x, int y, int width, int height) {
        out.push_back({id, QRect(x, y, width, height)});
    };

    put(cid::SummaryLine, 3, 3, w - 6, 16);
    if (connected) {
        put(cid::DirectoryField, 3, 22, w - 79, 19);
        // The listing ends four pixels above the split: with s = 438 it is 389 high and runs from
        // y 45 up to 434.
        put(cid::RemoteListing, 3, 45, w - 79, s - 49);
    } else {
        put(cid::ConnectGroup, 3, 22, w - 79, s - 26);
        put(cid::ConnectButton, 13, 69, 70, 25);
        put(cid::StopButton, 86, 69, 70, 25);
        put(cid::AttemptLabel, 13, 45, 92, 20);
        put(cid::AttemptsField, 110, 43, 50, 20);
        put(cid::TimesLabel, 166, 45, 32, 20);
    }
    put(cid::ViewsLabel, w - 72, 28, 69, 14);
    put(cid::NormalButton, w - 71, 45, 68, 20);
    put(cid::ActivityButton, w - 71, 66, 68, 20);
    put(cid::RecvQueueButton, w - 71, 87, 68, 20);
    put(cid::SendQueueButton, w - 71, 108, 68, 20);
    put(cid::UploadViewButton, w - 71, 129, 68, 20);
    put(cid::HoldXfers, w - 61, 155, 58, 32);
    put(cid::StatusLine, 3, h - 19, w - 6, 16);
    put(cid::DownloadButton, 3, h - 43, 65, 20);
    put(cid::UploadButton, 68, h - 43, 50, 20);
    put(cid::ReadButton, 118, h - 43, 50, 20);
    put(cid::RenameButton, 168, h - 43, 50, 20);
    put(cid::MakeDirButton, 218, h - 43, 50, 20);
    put(cid::DeleteButton, 268, h - 43, 50, 20);

    switch (view) {
    case ViewMode::NormalView:
        put(cid::SendQueuePriority, w - 61, 190, 58, 42);
        [[fallthrough]]; // the activity controls are placed too, and stay hidden
    case ViewMode::ActivityView:
        put(cid::ViewTitle, 3, s, w - 79, 16);
        // The height cancels s out, so the pane's lower edge is at h - 46, three pixels above the
        // command row.
        put(cid::ActivityPane, 3, s + 18, w - 79, h - s - 64);
        put(cid::ClearButton, w - 71, s + 18, 68, 20);
        break;
    case ViewMode::ReceiveQueueView:
    case ViewMode::SendQueueView:
        put(cid::ViewTitle, 3, s, w - 79, 16);
        put(cid::QueueList, 3, s + 18, w - 79, h - s - 64);
        put(cid::RemoveButton, w - 71, s + 18, 68, 20);
        put(cid::MoveUpButton, w - 71, s + 39, 68, 20);
        put(cid::MoveDownButton, w - 71, s + 60, 68, 20);
        break;
    case ViewMode::UploadView:
        put(cid::ViewTitle, 3, s, w - 79, 16);
        put(cid::UploadListing, 3, s + 18, w - 79, h - s - 64);
        put(cid::UploadDirButton, w - 71, s + 18, 68, 50);
        put(cid::RemoteUploadDirField, w - 71, s + 70, 68, 20);
        break;
    }
    return out;
}

} // namespace tw::ui
