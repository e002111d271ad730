// ConnectionWindow: placement, views, the upper half and the default position.
#include "ui/connection/connection_window.h"

#include "ui/common/caption_fit.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_frame.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/connection_layout.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/status_line.h"
#include <QButtonGroup>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

namespace tw::ui {

namespace {

constexpr int kMinimumFrame = 300; // the frame's smallest width and height while dragged

} // namespace

void ConnectionWindow::layOut() {
    layOutFor(client_->width(), client_->height());
}

void ConnectionWindow::layOutFor(int width, int height) {
    if (!laidOut_)
        return;
    for (const auto& [id, tabled] : computeLayout(unscaled(width, scale_), unscaled(height, scale_),
                                                  currentView_, connection_->connected())) {
        // Heights of S - 49 or H - S - 64 can be negative in a tiny window: an empty control.
        const QRect rect = scaledRect(tabled, scale_);
        QRect r(rect.x(), rect.y(), std::max(0, rect.width()), std::max(0, rect.height()));
        if (QWidget* w = control(id))
            w->setGeometry(r);
    }
    client_->update();
}

void ConnectionWindow::setView(ViewMode view) {
    currentView_ = view;
    {
        const QSignalBlocker quiet(viewGroup_); // the check follows the view, not the reverse
        viewButtons_[static_cast<int>(view)]->setChecked(true);
    }
    applyView();
}

void ConnectionWindow::applyView() {
    for (int id : {cid::ViewTitle, cid::ActivityPane, cid::QueueList, cid::UploadListing,
                   cid::UploadDirButton, cid::RemoveButton, cid::MoveUpButton, cid::MoveDownButton,
                   cid::ClearButton, cid::SendQueuePriority, cid::RemoteUploadDirField})
        control(id)->hide();
    layOut();
    auto showAll = [this](std::initializer_list<int> ids) {
        for (int id : ids)
            control(id)->show();
    };
    switch (currentView_) {
    case ViewMode::NormalView:
        showAll({cid::SendQueuePriority});
        break;
    case ViewMode::ActivityView:
        viewTitle_->setText(QStringLiteral("Activity Text View"));
        showAll({cid::ViewTitle, cid::ActivityPane, cid::ClearButton});
        activity_->scrollToEnd();
        break;
    case ViewMode::ReceiveQueueView:
    case ViewMode::SendQueueView:
        refillQueueList();
        viewTitle_->setText(currentView_ == ViewMode::ReceiveQueueView
                                ? QStringLiteral("Receive Queue View")
                                : QStringLiteral("Send Queue View"));
        showAll({cid::ViewTitle, cid::QueueList, cid::RemoveButton, cid::MoveUpButton,
                 cid::MoveDownButton});
        break;
    case ViewMode::UploadView:
        upload_->listing().clear();
        showAll({cid::ViewTitle, cid::UploadDirButton, cid::RemoteUploadDirField});
        client_->update();
        listLocalDirectory();
        showAll({cid::UploadListing});
        break;
    }
    updateDescriptions(); // the queue list's description follows the view
}

void ConnectionWindow::showConnectionControls() {
    for (int id : {cid::RemoteListing, cid::DirectoryField, cid::ConnectGroup, cid::ConnectButton,
                   cid::StopButton, cid::AttemptsField, cid::TimesLabel, cid::AttemptLabel})
        control(id)->hide();
    layOut();
    if (connection_->connected()) {
        for (int id : {cid::RemoteListing, cid::DirectoryField})
            control(id)->show();
        status_->setPadlockShown(securityReported_);
    } else {
        securityReported_ = false;
        status_->setPadlockShown(false);
        for (int id : {cid::ConnectGroup, cid::ConnectButton, cid::StopButton, cid::AttemptsField,
                       cid::TimesLabel, cid::AttemptLabel})
            control(id)->show();
    }
}

QWidget* ConnectionWindow::ownerWindow() const {
    return parentWidget() ? parentWidget()->window() : nullptr;
}

void ConnectionWindow::computeLayoutScale() {
    // Every caption of every view, at its rectangle in the smallest window the drag allows.
    std::vector<std::pair<const QWidget*, QRect>> tabled;
    for (ViewMode view : {ViewMode::NormalView, ViewMode::ActivityView, ViewMode::ReceiveQueueView,
                          ViewMode::SendQueueView, ViewMode::UploadView})
        for (bool connected : {false, true})
            for (const auto& [id, rect] :
                 computeLayout(kMinimumFrame, kMinimumFrame, view, connected))
                if (id != cid::SummaryLine && id != cid::StatusLine && id != cid::ViewTitle)
                    tabled.emplace_back(control(id), rect); // those three show content
    captionScale_ = captionScale(tabled);
    // Placed over the main window, it grows at least as much as the main window did.
    scale_ = std::max(captionScale_, layoutScaleOf(ownerWindow()));
    remote_->setLayoutScale(scale_);
    upload_->setLayoutScale(scale_);
}

double ConnectionWindow::captionScaleAtAppFont() {
    // Measured on a window that is never shown, once per font.
    static QFont measured;
    static double scale = 0;
    if (scale == 0 || measured != QApplication::font()) {
        ConnectionWindow probe(std::make_shared<engine::Connection>());
        measured = QApplication::font();
        scale = probe.captionScale_;
    }
    return scale;
}

void ConnectionWindow::moveToDefaultPosition() {
    QWidget* main = ownerWindow();
    if (!main)
        return; // standalone: keep the size and place the window manager chose

    // Frame rectangles, as the restored placement of both windows.
    const QRect mainFrame = restoredFrame(main);
    int left = mainFrame.left() + 3;
    int top = mainFrame.top() + 25;
    int right = mainFrame.left() + mainFrame.width() - 3;
    int bottom = mainFrame.top() + mainFrame.height() - 3;
    // The rule's pixels are those of the main window's layout; where this window's captions
    // need more room than the main window's, it grows by the difference.
    const double mainScale = layoutScaleOf(main);
    const int minimumHeight = scaledSize(QSize(0, kMinimumFrame), mainScale).height();
    if (bottom - top < minimumHeight)
        bottom = top + minimumHeight;
    const QSize size = scaledSize(QSize(right - left, bottom - top), scale_ / mainScale);
    const QRect frame = fittedToScreen(QRect(QPoint(left, top), size));

    applyDragLimit();
    if (isMaximized()) {
        // A maximised window stays so; the rectangle is used when it is restored.
        pendingRestoredGeometry_ = frame.marginsRemoved(frameMargins(this));
        return;
    }
    placeFrame(this, frame); // a hidden window is placed without being shown
}

void ConnectionWindow::applyDragLimit() {
    // The frame (not the client area) stays at least 300 x 300 while the user drags it.
    const QMargins m = frameMargins(this);
    const QSize frame = scaledSize(QSize(kMinimumFrame, kMinimumFrame), scale_);
    setMinimumSize(std::max(0, frame.width() - m.left() - m.right()),
                   std::max(0, frame.height() - m.top() - m.bottom()));
}

} // namespace tw::ui
