#include "ui/common/window_frame.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#if defined(TW_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define TW_FRAME_EXTENTS_X11 1
#endif

namespace tw::ui {

namespace {

constexpr const char* kMarginsProperty = "tw_frameMargins";

// The decorations last seen on any window: what a window not framed yet most likely gets.
std::optional<QMargins>& lastSeenMargins() {
    static std::optional<QMargins> margins;
    return margins;
}

// The window's own (QWindow's) margins are asked of the platform each time; the widget's copy
// may lag behind a frame that came after the first show.
std::optional<QMargins> qtMargins(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    if (!w->isVisible() || !handle)
        return std::nullopt;
    const QMargins m = handle->frameMargins();
    if (m.isNull())
        return std::nullopt; // not framed (yet), or no window manager at all
    return m;
}

void remember(const QWidget* w, const QMargins& m) {
    const_cast<QWidget*>(w)->setProperty(kMarginsProperty, QVariant::fromValue(m));
    lastSeenMargins() = m;
}

#ifdef TW_FRAME_EXTENTS_X11

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool wmSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
    const xcb_atom_t supported = internAtom(c, "_NET_SUPPORTED");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    if (!reply)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
    std::free(reply);
    return found;
}

std::optional<QMargins> readExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> margins;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        margins = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return margins;
}

// Asks an EWMH window manager which frame it would give the (not yet mapped) window; it
// answers by setting _NET_FRAME_EXTENTS on it, normally within a millisecond or two.
std::optional<QMargins> askWindowManager(const QWidget* w) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return std::nullopt;
    const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !wmSupports(c, screen->root, request))
        return std::nullopt;
    // The native window exists from here on (Qt would make it at the first show anyway).
    const auto window = static_cast<xcb_window_t>(const_cast<QWidget*>(w)->winId());
    if (auto known = readExtents(c, window, extents))
        return known;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = request;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    // A busy window manager may take a while; one that never answers costs a second, once
    // per window, and the window is then placed again when it is framed.
    for (int i = 0; i < 500; ++i) {
        if (auto answer = readExtents(c, window, extents))
            return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(i < 20 ? 1 : 2));
    }
    return std::nullopt;
}

bool& requestsEnabled() {
    static bool enabled = true;
    return enabled;
}

// The window manager counts device pixels; Qt's geometry is in device-independent ones.
std::optional<QMargins> askWindowManagerScaled(const QWidget* w) {
    if (!requestsEnabled())
        return std::nullopt;
    std::optional<QMargins> m = askWindowManager(w);
    if (!m)
        return m;
    const QWindow* handle = w->windowHandle();
    const qreal ratio = handle ? handle->devicePixelRatio() : qGuiApp->devicePixelRatio();
    if (ratio <= 0 || ratio == 1.0)
        return m;
    return QMargins(qRound(m->left() / ratio), qRound(m->top() / ratio), qRound(m->right() / ratio),
                    qRound(m->bottom() / ratio));
}

#else

std::optional<QMargins> askWindowManagerScaled(const QWidget*) {
    return std::nullopt;
}

#endif

// Places a window again when its first frame differs from the one it was placed by, unless
// something else has moved or sized it meanwhile. The window manager may carry out a request
// that came during the mapping late or not at all: the placement is repeated a few times, as
// long as the window is still where this code put it.
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* window, const QRect& frame, const QRect& client)
        : QObject(window), window_(window) {
        setObjectName(QStringLiteral("tw_frameKeeper"));
        connect(&timer_, &QTimer::timeout, this, &FrameKeeper::check);
        timer_.setInterval(10);
        window->installEventFilter(this);
        retarget(frame, client);
    }
    void retarget(const QRect& frame, const QRect& client) {
        target_ = frame;
        ours_ = {client};
        ticks_ = tries_ = settled_ = 0;
        if (window_->isVisible())
            timer_.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && !timer_.isActive()) {
            ticks_ = 0;
            timer_.start();
        }
        return false;
    }

private:
    void check() {
        if (!window_ || !window_->isVisible() || window_->isMaximized() || window_->isMinimized() ||
            window_->isFullScreen() || ++ticks_ > 300)
            return finish(); // gone, or never framed in 3 s (no window manager)
        const std::optional<QMargins> m = qtMargins(window_);
        if (!m)
            return; // not framed yet
        const QRect client = window_->geometry();
        if (client.marginsAdded(*m) == target_) {
            if (++settled_ >= 5) // and it stays there
                finish();
            return;
        }
        settled_ = 0;
        if (std::find(ours_.begin(), ours_.end(), client) == ours_.end() || tries_ >= 5)
            return finish(); // moved or sized by something else
        if (tries_ > 0 && ticks_ - lastTry_ < 10)
            return; // give the window manager time for the last request
        remember(window_, *m);
        window_->setGeometry(target_.marginsRemoved(*m));
        ours_.push_back(window_->geometry());
        ++tries_;
        lastTry_ = ticks_;
    }
    void finish() {
        timer_.stop();
        if (window_)
            window_->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> window_;
    QRect target_;
    std::vector<QRect> ours_; // client rectangles this code gave the window
    QTimer timer_;
    int ticks_ = 0;
    int tries_ = 0;
    int settled_ = 0;
    int lastTry_ = 0;
};

} // namespace

void setFrameRequestsEnabled(bool enabled) {
#ifdef TW_FRAME_EXTENTS_X11
    requestsEnabled() = enabled;
#else
    (void)enabled;
#endif
}

void forgetSeenFrames() {
    lastSeenMargins().reset();
}

QMargins frameMargins(const QWidget* w) {
    if (auto m = qtMargins(w)) {
        remember(w, *m);
        return *m;
    }
    const QVariant known = w->property(kMarginsProperty);
    if (known.isValid())
        return known.value<QMargins>();
    if (auto m = askWindowManagerScaled(w)) {
        remember(w, *m);
        return *m;
    }
    return lastSeenMargins().value_or(QMargins());
}

QRect restoredFrame(const QWidget* w) {
    if (!w->isMaximized() && !w->isMinimized() && !w->isFullScreen())
        return w->geometry().marginsAdded(frameMargins(w));
    const QRect normal = w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry();
    return normal.marginsAdded(frameMargins(w));
}

void placeFrame(QWidget* window, const QRect& frame) {
    const QMargins m = frameMargins(window);
    const bool framed = qtMargins(window).has_value();
    const QRect client = frame.marginsRemoved(m);
    window->setGeometry(client);
    if (framed)
        return;
    if (auto* keeper = window->findChild<FrameKeeper*>(QStringLiteral("tw_frameKeeper"),
                                                       Qt::FindDirectChildrenOnly))
        keeper->retarget(frame, window->geometry());
    else
        new FrameKeeper(window, frame, window->geometry());
}

QRect fitIntoArea(QRect frame, const QRect& area) {
    if (area.isEmpty())
        return frame;
    frame.setWidth(std::min(frame.width(), area.width()));
    frame.setHeight(std::min(frame.height(), area.height()));
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame;
}

QRect availableAreaFor(const QRect& frame) {
    QScreen* best = nullptr;
    long long bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry() & frame;
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect();
}

QRect fittedToScreen(const QRect& frame) {
    return fitIntoArea(frame, availableAreaFor(frame));
}

} // namespace tw::ui
