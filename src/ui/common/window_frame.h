#pragma once
// Windows are placed and stored by their frame rectangles (the window manager's decorations
// included), as the desktop's window placement gives them. Qt places a top-level widget by its
// client area, and learns the frame only after the window manager has framed the window; these
// helpers learn it before the first show where the desktop can tell, and place again when the
// frame turns out different.
//
// On Wayland the compositor owns the frames and the positions: the client rectangle is the best
// there is there, and a position asked for may be ignored.
#include <QMargins>
#include <QRect>
#include <vector>

class QWidget;

namespace tw::ui {

// The widths of the decorations around `window`: Qt's own once the window is framed; before
// that the ones it last had, else asked of the window manager (X11: _NET_REQUEST_FRAME_EXTENTS),
// else the ones last seen on any window, else none.
QMargins frameMargins(const QWidget* window);

// `w`'s frame rectangle as it is when restored (neither minimised nor maximised).
QRect restoredFrame(const QWidget* w);

// Gives `window` the frame rectangle `frame`. A window not framed yet is watched for a while:
// should the frame it gets differ from the one assumed, it is placed once more.
void placeFrame(QWidget* window, const QRect& frame);

// `frame` no larger than `area` and moved into it (an empty area changes nothing).
QRect fitIntoArea(QRect frame, const QRect& area);

// The available area of the screen `frame` lies most on (the primary one when it lies on none).
QRect availableAreaFor(const QRect& frame);

// fitIntoArea with availableAreaFor.
QRect fittedToScreen(const QRect& frame);

// For the tests of the second placement: no requests to the window manager, and no memory of
// the frames seen so far.
void setFrameRequestsEnabled(bool enabled);
void forgetSeenFrames();

} // namespace tw::ui
