// A remote row dragged onto a file manager on a real X server: once onto a window of the test's
// own that plays the file manager's side of XDND and X Direct Save (a window that takes drops,
// the answer with the folder's URI, the conversion of the selection), and once onto pcmanfm
// itself; each time the file must arrive in that folder through the receive queue.
#include "desktop_fixture.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/remote_drag.h"
#include <QDrag>
#include <QMouseEvent>
#include <QUrl>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Drags the remote row a.bin onto a drop target on the X display and checks that the 5000-byte
// file ends up in the target's folder. startRemoteDrag() returns only when the drag is over, so
// each test first starts a 10 ms timer whose ticks move the pointer, watch for acceptance, and
// then release the button or cancel a drag that lasts too long. In the first test the ticks also
// answer the XDND messages through step(); in the second a separate process does that, and the
// ticks only see its answer through QDrag. Both helper classes talk to the server over an xcb
// connection of their own, apart from Qt's.
extern char** environ;

namespace tw::ui {
namespace {

using test::rowOf;
using test::waitFor;

// A drop target driven by hand: nothing happens on its side until step() is called, so the test
// has to keep calling it both during the drag and afterwards, until answered is set. The flags
// over, asked and answered only ever go from false to true, so one object serves one drag.
class FileManagerWindow {
public:
    FileManagerWindow() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(c_);
        // The values must stand in the order of their mask bits, override-redirect before the
        // event mask. Override-redirect keeps a window manager from moving or framing the window,
        // so it stays at 900,700 with size 300x250, where pointerOver() expects it.
        const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 900, 700, 300, 250, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        // A drag source looks for this property to learn that a window takes drops and up to which
        // protocol version. It is set before the window is mapped, so the window is never visible
        // without it.
        const uint32_t version = 5;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("XdndAware"), XCB_ATOM_ATOM,
                            32, 1, &version);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    ~FileManagerWindow() { xcb_disconnect(c_); }

    xcb_atom_t atom(const char* name) {
        // Waits for the server's reply each time. The 0 lets the server create a name it does not
        // know yet, so XCB_ATOM_NONE comes back only when the request fails. The reply belongs to
        // the caller and has to be freed.
        auto reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    // Reads at most 1024 four-byte units, which is 4096 bytes. A property that is not set and a
    // failed request both give an empty string.
    std::string property(xcb_window_t w, xcb_atom_t name) {
        auto reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        std::string value;
        if (reply)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
        return value;
    }
    void pointerOver() {
        // With no source window the coordinates count from the root's corner. 1000,800 lies inside
        // the window, which covers x 900 to 1199 and y 700 to 949.
        xcb_warp_pointer(c_, XCB_WINDOW_NONE, root_, 0, 0, 0, 0, 1000, 800);
        xcb_flush(c_);
    }
    void send(xcb_window_t to, const char* type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = to;
        m.type = atom(type);
        // The first data word of a target's message names the target, so the source can tell who
        // is answering; d1 to d4 mean something different for each message type.
        m.data.data32[0] = window_;
        m.data.data32[1] = d1;
        m.data.data32[2] = d2;
        m.data.data32[3] = d3;
        m.data.data32[4] = d4;
        // With an empty event mask the server hands the event to the client that created the
        // window `to`, here the drag's source.
        xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }
    // One step of the file manager's side, as such targets do it: the drop is taken, and then
    // the source is given the place and asked to save there.
    void step(const std::string& dropUri) {
        // Handles what has already arrived and never blocks, since it runs inside a timer tick of
        // the same thread that runs the drag; waiting here would stall the source it is waiting
        // for.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // The top bit marks events made with SendEvent, as XDND messages are; without the mask
            // they would not compare equal to XCB_CLIENT_MESSAGE.
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                source = m->data.data32[0];
                if (m->type == atom("XdndEnter"))
                    types = {m->data.data32[2], m->data.data32[3], m->data.data32[4]};
                if (m->type == atom("XdndPosition")) {
                    over = true; // accepted, as a copy
                    // The 1 accepts the drop, and the two zeros give an empty rectangle, so the
                    // source goes on reporting moves inside the window.
                    send(source, "XdndStatus", 1, 0, 0, atom("XdndActionCopy"));
                }
                if (m->type == atom("XdndDrop") && !asked) {
                    // The order matters. The source's window first holds the file name it
                    // proposes, which has to be read before the same property is overwritten with
                    // the full URI. Only then is the selection converted, because that request
                    // makes the source look up the URI and save there. The conversion carries the
                    // timestamp from the drop message, and `asked` keeps a second drop from
                    // starting another save.
                    proposed = property(source, atom("XdndDirectSave0"));
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, source, atom("XdndDirectSave0"),
                                        atom("text/plain"), 8,
                                        static_cast<uint32_t>(dropUri.size()), dropUri.data());
                    xcb_convert_selection(c_, window_, atom("XdndSelection"),
                                          atom("XdndDirectSave0"), atom("TW_XDS_ANSWER"),
                                          m->data.data32[2]);
                    xcb_flush(c_);
                    asked = true;
                }
            } else if (type == XCB_SELECTION_NOTIFY) {
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                // A property of None means the source refused the conversion. Otherwise the answer
                // lies on this window under the property named in the request, TW_XDS_ANSWER.
                answer = n->property == XCB_ATOM_NONE ? "none" : property(window_, n->property);
                answered = true;
                // Sent only after the answer has been read, as it tells the source that the target
                // needs nothing more from the drag.
                send(source, "XdndFinished", 1, atom("XdndActionCopy"), 0, 0);
            }
            free(e);
        }
    }

    std::vector<uint32_t> types;
    std::string proposed, answer;
    xcb_window_t source = 0;
    bool over = false, asked = false, answered = false;

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0, window_ = 0;
};

class DirectSaveTest : public test::DesktopTest {};

TEST_F(DirectSaveTest, ARowDroppedOnAFileManagerFolderIsDownloadedThere) {
    ASSERT_TRUE(directSaveAvailable());
    test::TempDir folder;
    const std::string uri =
        QUrl::fromLocalFile(QString::fromStdString(folder.file("a.bin"))).toString().toStdString();
    FileManagerWindow fm;
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "a.bin"));

    // Runs on through startRemoteDrag() and the wait after it, because `answered` can only be set
    // by fm.step(); stopping it earlier would leave the request unanswered.
    QTimer pump;
    int ticks = 0;
    bool released = false;
    int overSince = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (++ticks % 5 == 1 && !fm.over)
            fm.pointerOver(); // the user moves over the file manager's folder
        fm.step(uri);
        if (fm.over && overSince == 0)
            overSince = ticks;
        // ... and lets go of the button there, once the file manager has said it takes it.
        if (fm.over && !released && ticks > overSince + 5) {
            // Warping moves the pointer but presses no button on the server, so the release is
            // handed to Qt directly. If the target accepts at tick 3, this happens at tick 9,
            // about 60 ms later, and only once.
            released = true;
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1000, 800),
                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(w(), &up);
        }
        if (ticks > 1000)
            QDrag::cancel();
    });
    pump.start(10);
    w()->startRemoteDrag(); // returns when the drop is done; the file manager asks after it
    ASSERT_TRUE(waitFor([&] { return fm.answered; }, 10000))
        << "asked: " << fm.asked << ", types offered: " << fm.types.size();
    pump.stop();

    ASSERT_TRUE(fm.answered) << "no answer to the Direct Save request; types offered: "
                             << fm.types.size();
    EXPECT_EQ(fm.proposed, "a.bin");
    EXPECT_EQ(fm.answer, "S");
    // The file alone proves little, as it may exist while data is still coming in; an idle
    // connection and an empty receive queue show that the transfer is over, so the size can be
    // checked.
    ASSERT_TRUE(waitFor([&] {
        return c().getState() == engine::ConnectionState::Idle &&
               c().queueCount(engine::QueueKind::Receive) == 0 &&
               test::fs::exists(folder.file("a.bin"));
    })) << activity();
    EXPECT_EQ(test::fs::file_size(folder.file("a.bin")), 5000u);
}

// pcmanfm showing `folder`, on the test's display, with settings, caches and its single-instance
// socket in folders of its own; ended by its id.
class Pcmanfm {
public:
    static constexpr const char* kPath = "/usr/bin/pcmanfm";

    explicit Pcmanfm(const std::string& folder) : c_(xcb_connect(nullptr, nullptr)) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_", 4) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
                vars.emplace_back(*e);
        for (const char* dir : {"config", "cache", "data", "runtime"})
            std::filesystem::create_directory(home_.file(dir));
        std::filesystem::permissions(home_.file("runtime"), std::filesystem::perms::owner_all);
        vars.push_back("HOME=" + home_.path());
        vars.push_back("XDG_CONFIG_HOME=" + home_.file("config"));
        vars.push_back("XDG_CACHE_HOME=" + home_.file("cache"));
        vars.push_back("XDG_DATA_HOME=" + home_.file("data"));
        vars.push_back("XDG_RUNTIME_DIR=" + home_.file("runtime"));
        vars.push_back("NO_AT_BRIDGE=1");
        // Holds pointers into the strings of `vars`, so it is filled only after the last push_back
        // there: a growing vector would move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = kPath, where = folder;
        char* argv[] = {program.data(), where.data(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the pid unset; -1 makes started()
        // false and keeps the destructor from signalling anything.
        if (posix_spawn(&pid_, kPath, &quiet, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
    }
    ~Pcmanfm() {
        if (pid_ > 0) {
            // A file manager stuck in a drag may not heed SIGTERM: the test must not hang on it.
            kill(pid_, SIGTERM);
            // Gives it up to 40 x 50 ms, about 2 s. If it ends in that time the loop reaps it, the
            // next waitpid returns -1 rather than 0, and no SIGKILL goes to a pid that is no
            // longer ours.
            for (int i = 0; i < 40 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(50000);
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        xcb_disconnect(c_);
    }

    // Its main window on the screen, once it shows one (empty until then).
    QRect window() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen->root), nullptr);
        QRect found;
        if (!tree)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Stops at the first match. Without a window manager the main window is a direct child of
        // the root, so its geometry is already in screen coordinates. A window may vanish between
        // these requests, so each reply may be null.
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found.isEmpty(); ++i) {
            auto* cls = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                nullptr);
            const std::string name =
                cls ? std::string(static_cast<const char*>(xcb_get_property_value(cls)),
                                  size_t(xcb_get_property_value_length(cls)))
                    : std::string();
            free(cls);
            auto* attributes = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
            // WM_CLASS holds two strings separated by a zero byte, hence a search instead of a
            // comparison. The width limit passes over small windows of the same program.
            if (g && shown && name.find("pcmanfm") != std::string::npos && g->width > 200)
                found = QRect(g->x, g->y, g->width, g->height);
            free(g);
        }
        free(tree);
        return found;
    }
    void pointerTo(QPoint p) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_warp_pointer(c_, XCB_WINDOW_NONE, screen->root, 0, 0, 0, 0, int16_t(p.x()),
                         int16_t(p.y()));
        xcb_flush(c_);
    }
    bool started() const { return pid_ > 0; }

private:
    // Members are destroyed after the destructor's body, so these folders last until the process
    // has been ended.
    test::TempDir home_;
    xcb_connection_t* c_;
    pid_t pid_ = -1;
};

TEST_F(DirectSaveTest, ARowDroppedOnAPcmanfmFolderIsDownloadedThere) {
    ASSERT_TRUE(directSaveAvailable());
    if (access(Pcmanfm::kPath, X_OK) != 0)
        GTEST_SKIP() << "needs pcmanfm (scripts/deps installs it)";
    test::TempDir folder;
    Pcmanfm fm(folder.path());
    ASSERT_TRUE(fm.started());
    QRect place;
    ASSERT_TRUE(waitFor([&] { return !(place = fm.window()).isEmpty(); }, 20000))
        << "pcmanfm showed no window";
    // Beside it (no window manager here: the place asked for is the place), so the pointer can
    // go from one to the other.
    w()->move(place.right() + 40, 40);
    QCoreApplication::processEvents();
    // Two thirds across and halfway down: a 600x400 window at 0,0 gives 400,200.
    const QPoint overFolder(place.x() + place.width() * 2 / 3, place.y() + place.height() / 2);
    w()->remoteListing()->selectRow(rowOf(w()->remoteListing(), "a.bin"));

    QTimer pump;
    int ticks = 0, acceptedAt = 0;
    bool released = false;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        ++ticks;
        // The drag object exists only once startRemoteDrag() has made it, so each tick looks for
        // it; the tw_watched property makes sure it is connected just once.
        QDrag* drag = w()->findChild<QDrag*>();
        if (drag && !drag->property("tw_watched").isValid()) {
            drag->setProperty("tw_watched", true);
            QObject::connect(drag, &QDrag::actionChanged, [&](Qt::DropAction a) {
                // Zero stands for not accepted yet, which works because ticks is at least 1 by the
                // time this can run. Later changes of action do not move the mark.
                if (a == Qt::CopyAction && acceptedAt == 0)
                    acceptedAt = ticks;
            });
        }
        // The user moves over the folder's view, a pixel this way and that ...
        if (!released)
            fm.pointerTo(overFolder + QPoint(ticks % 2, 0));
        // ... and lets go once pcmanfm has said it takes the drop.
        if (acceptedAt && !released && ticks > acceptedAt + 5) {
            released = true;
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(overFolder),
                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(w(), &up);
        }
        // After about 15 s the drag is cancelled so that startRemoteDrag() returns and the test
        // fails on `released` instead of hanging.
        if (ticks > 1500)
            QDrag::cancel();
    });
    pump.start(10);
    w()->startRemoteDrag();
    // Can stop at once, unlike in the first test, since pcmanfm carries on its side of the save in
    // its own process.
    pump.stop();
    EXPECT_TRUE(released) << "pcmanfm never accepted the drag";
    // A status that begins with "Get failed" ends the wait too, so a failed transfer is reported
    // by the next check with its status text instead of running into the timeout.
    ASSERT_TRUE(waitFor([&] {
        return w()->statusText().rfind("Get failed", 0) == 0 ||
               (c().getState() == engine::ConnectionState::Idle &&
                c().queueCount(engine::QueueKind::Receive) == 0 &&
                test::fs::exists(folder.file("a.bin")));
    }));
    ASSERT_TRUE(test::fs::exists(folder.file("a.bin"))) << w()->statusText() << "\n" << activity();
    EXPECT_EQ(test::fs::file_size(folder.file("a.bin")), 5000u);
}

} // namespace
} // namespace tw::ui
