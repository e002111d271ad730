// The Direct Save property (XdndDirectSave0) on the window that owns the drag's selection.
#include "ui/connection/remote_drag.h"

#include <QGuiApplication>

#ifdef TW_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace tw::ui {

#ifdef TW_HAVE_XCB
namespace {

// Null when the application runs on a platform plugin other than xcb; the functions below then
// report failure. Qt owns the connection, so it must not be closed here.
xcb_connection_t* x11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

// A round trip: the reply call blocks until the server answers. The 0 creates an atom that does
// not exist yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The drag's source window: the owner of the XdndSelection, which the drag has just taken.
xcb_window_t dragSource(xcb_connection_t* c) {
    auto cookie = xcb_get_selection_owner(c, atom(c, "XdndSelection"));
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
    xcb_window_t w = reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    return w;
}

} // namespace

bool directSaveAvailable() {
    return x11() != nullptr;
}

// Call it once the drag owns the selection, since the property goes on the owner's window. True
// means that the request was sent; the server's verdict is not awaited.
bool setDirectSaveName(const QString& name) {
    xcb_connection_t* c = x11();
    if (!c)
        return false;
    xcb_window_t source = dragSource(c);
    if (source == XCB_WINDOW_NONE)
        return false;
    const QByteArray bytes = name.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, atom(c, "XdndDirectSave0"),
                        atom(c, "text/plain"), 8, static_cast<uint32_t>(bytes.size()),
                        bytes.constData());
    // Requests are buffered in the client; without the flush this one could stay there while the
    // drag goes on.
    xcb_flush(c);
    return true;
}

QString directSaveUri() {
    xcb_connection_t* c = x11();
    if (!c)
        return {};
    xcb_window_t source = dragSource(c);
    if (source == XCB_WINDOW_NONE)
        return {};
    // The length counts 32-bit units: 4096 / 4 = 1024 units, so at most 4096 bytes are returned.
    auto cookie = xcb_get_property(c, 0, source, atom(c, "XdndDirectSave0"),
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 4096 / 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    QString uri;
    // An absent property is answered with format 0, which leaves the result empty.
    if (reply && reply->format == 8)
        uri = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                xcb_get_property_value_length(reply));
    std::free(reply);
    return uri;
}

#else

bool directSaveAvailable() {
    return false;
}
bool setDirectSaveName(const QString&) {
    return false;
}
QString directSaveUri() {
    return {};
}

#endif

} // namespace tw::ui
