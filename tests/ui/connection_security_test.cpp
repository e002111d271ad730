// The connection window's side of secure connections: the "Server Certificate" question asked
// by a worker through the real view bridge, and the padlock beside the status line.
#include "connection_fixture.h"
#include "pyftpd_server.h"
#include "ui/common/icons.h"
#include "ui/connection/connection_layout.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/status_line.h"
#include "ui/connection/view_bridge.h"
#include <QCheckBox>
#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tw::ui {
namespace {

using test::buttonNamed;
using test::waitFor;
using test::WindowHarness;

// Subject and issuer are equal, as in a self-signed certificate. The "changed" mark is left at its
// default; the test that needs it sets it.
net::CertificateInfo selfSigned() {
    net::CertificateInfo info;
    info.host = "ftp.example.test";
    info.port = 21;
    info.problem = "The certificate is self-signed";
    info.subject = "CN=ftp.example.test, O=Example";
    info.issuer = "CN=ftp.example.test, O=Example";
    info.notBefore = "2026-01-01 00:00:00 UTC";
    info.notAfter = "2027-01-01 00:00:00 UTC";
    info.sha256 = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                  "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    return info;
}

// Gives null while no such box is open, so callers poll it with waitFor() to see the question
// appear or go.
QMessageBox* openQuestion() {
    return test::openBoxCaptioned("Server Certificate");
}

// A worker thread asking through the bridge, as the connect does.
class Asker {
public:
    // The thread starts inside the initialiser list and uses the two members declared before it,
    // which are built by then. The view is captured by value, so the worker keeps it alive even if
    // the window goes away.
    Asker(std::shared_ptr<engine::ConnectionView> view, net::CertificateInfo info)
        : thread_([this, view, info] {
              answer = view->askCertificate(info);
              // Set after the answer is stored. Whoever reads true from this atomic may then read
              // the answer without a lock.
              done = true;
          }) {}
    ~Asker() {
        // The question is shown on the test's thread, so joining at once could block the very
        // thread that has to answer. The wait comes first and the join follows when the worker has
        // finished.
        if (!waitFor([&] { return done.load(); }, 20000))
            ADD_FAILURE() << "the worker still waits";
        thread_.join();
    }
    std::atomic<bool> done{false};
    // Written by the worker; read it only after "done" has become true.
    engine::CertificateAnswer answer;

private:
    // Must stay the last member: members are initialised in the order they are declared, and the
    // thread touches the others as soon as it starts.
    std::thread thread_;
};

class ConnectionBridgeCertificateTest : public ::testing::Test {
protected:
    // The harness starts its own connect, so each test waits for that to end before asking a
    // question of its own.
    void SetUp() override { ASSERT_TRUE(h.idle()); }
    std::shared_ptr<engine::ConnectionView> view() { return h.window->bridge(); }
    WindowHarness h;
};

// Ticking the box matters only together with Connect: ticked and cancelled gives neither connect
// nor remember. Each round answers one question from a new worker.
TEST_F(ConnectionBridgeCertificateTest, AnswersReachTheWaitingWorker) {
    enum class Press { Connect, Cancel, Escape, Default };
    struct Case {
        Press press;
        bool tick;
        bool connect, remember;
    };
    for (Case c : {Case{Press::Connect, false, true, false}, Case{Press::Connect, true, true, true},
                   Case{Press::Cancel, true, false, false}, Case{Press::Escape, false, false, false},
                   // What TIDEWELL_AUTO_ANSWER=1 does: the default refuses, even when ticked.
                   Case{Press::Default, true, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.press));
        // An Asker holds an atomic and cannot be moved, so it is built in place. The optional lets
        // the round end it early, joining the thread before the next question is asked.
        std::optional<Asker> asker(std::in_place, view(), selfSigned());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
        QTest::qWait(30);
        EXPECT_FALSE(asker->done.load()); // the worker waits while the user thinks
        EXPECT_EQ(box->parentWidget(), h.window.data());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        QAbstractButton* connect = buttonNamed(box, "Connect");
        QAbstractButton* cancel = buttonNamed(box, "Cancel");
        ASSERT_TRUE(connect && cancel);
        EXPECT_EQ(box->buttons().size(), 2);
        // Cancel is both the default and the escape button, so neither a hasty Enter nor Escape
        // accepts a certificate.
        EXPECT_EQ(box->defaultButton(), cancel);
        EXPECT_EQ(box->escapeButton(), cancel);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Always trust this certificate for this server");
        EXPECT_FALSE(box->checkBox()->isChecked());
        box->checkBox()->setChecked(c.tick);
        switch (c.press) {
        case Press::Connect: connect->click(); break;
        case Press::Cancel: cancel->click(); break;
        case Press::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Press::Default: box->defaultButton()->click(); break;
        }
        ASSERT_TRUE(waitFor([&] { return asker->done.load(); }, 10000));
        EXPECT_EQ(asker->answer.connect, c.connect);
        EXPECT_EQ(asker->answer.remember, c.remember);
        asker.reset();
        // The box may go a little after the answer. The next round must not start while it is
        // still open, or it would find the old question instead of its own.
        EXPECT_TRUE(waitFor([] { return openQuestion() == nullptr; }, 5000));
    }
}

TEST_F(ConnectionBridgeCertificateTest, MainTextNamesTheCertificateAndAChange) {
    for (bool changed : {false, true}) {
        net::CertificateInfo info = selfSigned();
        info.changed = changed;
        Asker asker(view(), info);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
        const QString text = box->text(); // the main text, not only the details
        for (const char* part :
             {"The certificate is self-signed", "ftp.example.test:21",
              "Subject: CN=ftp.example.test, O=Example", "Issuer: CN=ftp.example.test, O=Example",
              "2026-01-01 00:00:00 UTC", "2027-01-01 00:00:00 UTC", "SHA-256", info.sha256.c_str()})
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
        // Compared with the flag itself, so the warning must appear for a changed certificate and
        // must be absent for one that is not.
        EXPECT_EQ(text.contains("has changed"), changed);
        if (changed) {
            EXPECT_TRUE(text.startsWith("WARNING:"));
        }
        // The worker waits until the question is answered, and the Asker's destructor at the end
        // of the round waits for the worker.
        box->defaultButton()->click();
    }
}

// The fields are the server's: markup stays text and a line break cannot forge a line of ours.
TEST_F(ConnectionBridgeCertificateTest, HostileFieldsStayInTheirLine) {
    net::CertificateInfo info = selfSigned();
    // The line break would start a second "Issuer:" line if it were shown as it is. It has to
    // appear as the four characters \x0a within the subject's own line.
    info.subject = "CN=<b>evil</b>\nIssuer: CN=Trusted Root CA";
    Asker asker(view(), info);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
    // As plain text the <b> is shown letter by letter; with automatic detection Qt could take the
    // message for rich text.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const QStringList lines = box->text().split('\n');
    // After the split each line is a string of its own, so the anchor means the start of a line,
    // and only the genuine issuer line may match.
    EXPECT_EQ(lines.filter(QRegularExpression("^Issuer: ")).size(), 1);
    EXPECT_TRUE(box->text().contains("Subject: CN=<b>evil</b>\\x0aIssuer: CN=Trusted Root CA"));
    box->defaultButton()->click();
}

TEST_F(ConnectionBridgeCertificateTest, RefusedWhenTheWindowGoesOrCloses) {
    { // destroyed while asking
        Asker asker(view(), selfSigned());
        ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }, 10000));
        // Nobody presses a button here: destroying the window has to release the worker with a
        // refusal, or it would wait for good.
        h.destroyWindow();
        ASSERT_TRUE(waitFor([&] { return asker.done.load(); }, 10000));
        EXPECT_FALSE(asker.answer.connect);
    }
    // A worker asking a window that is gone is refused at once.
    std::shared_ptr<ViewBridge> bridge = std::make_shared<ViewBridge>(nullptr);
    bridge->windowGone();
    Asker late(bridge, selfSigned());
    ASSERT_TRUE(waitFor([&] { return late.done.load(); }, 5000));
    EXPECT_FALSE(late.answer.connect);
}

TEST(ConnectionBridgeCertificateClose, ACloseRequestDoesNotWaitForTheAnswer) {
    WindowHarness h;
    ASSERT_TRUE(h.idle());
    // Declared after the harness, so it is destroyed first and its thread has ended before the
    // window and connection go.
    Asker asker(h.window->bridge(), selfSigned());
    ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }, 10000));
    // The request must be accepted while the question is still open. It then ends the question
    // itself: the worker gets a refusal and the box closes without a click.
    ASSERT_TRUE(h.connection->requestClose(false));
    ASSERT_TRUE(waitFor([&] { return asker.done.load(); }, 10000));
    EXPECT_FALSE(asker.answer.connect);
    EXPECT_TRUE(waitFor([] { return openQuestion() == nullptr; }, 5000));
}

// ---- the padlock

bool samePixmap(const QPixmap& a, const QPixmap& b) {
    // Both images are brought to one pixel format first, so that two pictures with the same pixels
    // do not differ merely in how they are stored.
    return a.toImage().convertToFormat(QImage::Format_ARGB32) ==
           b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Makes the call from another thread, as the engine does, and waits on this one so that events can
// be handled meanwhile. The lambda may use locals by reference because the thread is joined before
// the function returns.
void runOnWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 10000));
    t.join();
}

class PadlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
        ASSERT_TRUE(server->ok());
        test::SiteFields site;
        site.port = std::to_string(server->port());
        h = std::make_unique<WindowHarness>(site);
        // Being idle is not enough; the completed listing shows that the login and first transfer
        // are over, so later status changes come from the test itself.
        ASSERT_TRUE(waitFor([&] {
            return h->connection->getState() == engine::ConnectionState::Idle &&
                   h->window->statusText() == "Dir list complete!";
        }));
    }
    StatusLine* status() { return h->window->statusLine(); }
    QLabel* padlock() { return status()->padlock(); }
    QString toolTip() { return h->window->toolTipText(cid::SecurityIcon); }

    // The order matters on the way out: the window and connection go first, then the server, and
    // the directory it serves last.
    test::TempDir root;
    std::unique_ptr<test::PyFtpdServer> server;
    std::unique_ptr<WindowHarness> h;
};

TEST_F(PadlockTest, SaysWhetherTheConnectionIsEncrypted) {
    std::shared_ptr<engine::ConnectionView> view = h->window->bridge();
    EXPECT_EQ(h->window->control(cid::SecurityIcon), padlock());
    // The icon is drawn as a square of the label's height, so the expected pictures are requested
    // at the same size.
    const int side = padlock()->height();
    ASSERT_GT(side, 8);

    runOnWorker([&] { view->showSecurity(false, ""); });
    EXPECT_TRUE(padlock()->isVisibleTo(h->window));
    EXPECT_EQ(padlock()->accessibleName(), "Not encrypted");
    EXPECT_EQ(toolTip(), "Not encrypted");
    EXPECT_TRUE(samePixmap(padlock()->pixmap(), resourcePixmap(143, side)));

    const std::string detail = "TLSv1.3, TLS_AES_256_GCM_SHA384, certificate trusted by you";
    runOnWorker([&] { view->showSecurity(true, detail); });
    EXPECT_TRUE(padlock()->isVisibleTo(h->window));
    EXPECT_EQ(padlock()->accessibleName().toStdString(), "Encrypted connection (TLS): " + detail);
    EXPECT_EQ(toolTip(), padlock()->accessibleName());
    EXPECT_TRUE(samePixmap(padlock()->pixmap(), resourcePixmap(142, side)));
    // Makes the picture checks above worth something: if both resources looked alike, they would
    // pass with the wrong padlock.
    EXPECT_FALSE(samePixmap(resourcePixmap(142, side), resourcePixmap(143, side)));

    // The tool tip is answered when asked, over the padlock.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), padlock()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(padlock(), &tip);
    EXPECT_EQ(QToolTip::text(), padlock()->accessibleName());
    QToolTip::hideText();

    // Gone with the connection.
    h->connection->requestDisconnect();
    // finishDisconnect() is called repeatedly until it reports success, since the disconnect needs
    // time after the request.
    ASSERT_TRUE(waitFor([&] { return h->connection->finishDisconnect(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return !h->connection->connected(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return !padlock()->isVisibleTo(h->window); }, 10000));
    runOnWorker([&] { view->showSecurity(false, ""); }); // a late report in clear shows nothing
    EXPECT_FALSE(padlock()->isVisibleTo(h->window));
}

// The padlock takes its room inside the status line's tabled rectangle, at its right end.
TEST_F(PadlockTest, SitsInsideTheStatusLineRectangle) {
    h->window->showSecurity(true, "TLSv1.2");
    const QWidget* client = h->window->clientArea();
    QRect tabled;
    // Computes the table afresh for the present client size, as connected, and picks out the
    // status line for comparison with the real widget.
    for (auto& [id, r] : computeLayout(client->width(), client->height(),
                                       h->window->currentView(), true))
        if (id == cid::StatusLine)
            tabled = r;
    EXPECT_EQ(status()->geometry(), tabled);
    const QRect lock = padlock()->geometry();
    EXPECT_TRUE(status()->rect().contains(lock));
    // QRect::right() is the last pixel inside, so the right edge is the width less one and less
    // the frame: a width of 634 and a frame of 1 give 632.
    EXPECT_EQ(lock.right(), status()->width() - 1 - status()->frameWidth());
    EXPECT_LT(status()->contentsRect().right(), lock.left()); // the text gives way
    h->window->resize(h->window->width() + 50, h->window->height());
    // The status line keeps 3 free on each side, so it is 6 narrower than the client area. Once it
    // has followed the 50 added to the window, the padlock must have moved by the same 50.
    ASSERT_TRUE(waitFor([&] { return status()->width() == client->width() - 6; }, 5000));
    EXPECT_EQ(padlock()->geometry().right(), lock.right() + 50);
}

} // namespace
} // namespace tw::ui
