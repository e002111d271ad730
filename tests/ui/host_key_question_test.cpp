// The "Server Key" question about an SSH host key, asked by a worker through the real view
// bridge, and the padlock of an SSH session.
#include "connection_fixture.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/status_line.h"
#include "ui/connection/view_bridge.h"
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tw::ui {
namespace {

using net::HostKeyAnswer;
using test::buttonNamed;
using test::waitFor;
using test::WindowHarness;

// Has a worker thread ask about a host key through the window's bridge while the test, on the UI
// thread, finds the message box and answers it. Asker runs the blocking call and publishes its
// result through done, so a test reads answer only after done is true. Waiting goes through
// waitFor() rather than a plain join, because the box needs the UI thread to keep handling events.
// The last tests cover how an SSH session is described at the padlock.
constexpr const char* kKey = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
constexpr const char* kOldKey = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

// knownFingerprint is left as it is by default, which is what makes this a first contact.
net::HostKeyInfo firstContact() {
    net::HostKeyInfo info;
    info.host = "ssh.example.test";
    info.port = 2222;
    info.keyType = "ssh-ed25519";
    info.fingerprint = kKey;
    return info;
}

// Differs from firstContact() only in having a fingerprint on record, so differences in the
// question come from that field alone.
net::HostKeyInfo changedKey() {
    net::HostKeyInfo info = firstContact();
    info.knownFingerprint = kOldKey;
    return info;
}

QMessageBox* openQuestion() {
    return test::openBoxCaptioned("Server Key");
}

// An object without an accessible interface gives an empty name, which fails the comparison
// instead of crashing the test.
QString nameOf(QObject* o) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// A worker thread asking through the bridge, as the connect does.
class Asker {
public:
    // The thread starts inside this initialiser and writes to done and answer. Both are declared
    // before thread_ and so are already constructed; thread_ has to stay the last member. The view
    // is captured by value, which keeps the bridge alive for the worker even if the window goes.
    Asker(std::shared_ptr<engine::ConnectionView> view, net::HostKeyInfo info)
        : thread_([this, view, info] {
              // The order matters: answer is a plain field, and the atomic store to done after it
              // is what makes it visible to the test's thread.
              answer = view->askHostKey(info);
              done = true;
          }) {}
    // A bare join would block the UI thread that the worker's question needs. After 20 seconds the
    // failure is recorded, but the join still waits, because destroying a joinable thread would
    // end the program.
    ~Asker() {
        if (!waitFor([&] { return done.load(); }, 20000))
            ADD_FAILURE() << "the worker still waits";
        thread_.join();
    }
    std::atomic<bool> done{false};
    HostKeyAnswer answer = HostKeyAnswer::ConnectAlways; // anything but what a refusal gives

private:
    std::thread thread_;
};

class HostKeyQuestionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.idle()); }
    std::shared_ptr<engine::ConnectionView> view() { return h.window->bridge(); }
    WindowHarness h;
};

// Each case opens a new question, sets the tick box and leaves by one route. Only Connect makes
// use of the tick: unticked it gives ConnectOnce, ticked ConnectAlways. With Cancel, Escape or the
// default button a ticked box still gives Cancel, so a refusal never stores trust.
TEST_F(HostKeyQuestionTest, AnswersReachTheWaitingWorker) {
    enum class Press { Connect, Cancel, Escape, Default };
    struct Case {
        bool changed;
        Press press;
        bool tick;
        HostKeyAnswer answer;
    };
    for (Case c : {Case{false, Press::Connect, false, HostKeyAnswer::ConnectOnce},
                   Case{false, Press::Connect, true, HostKeyAnswer::ConnectAlways},
                   Case{false, Press::Cancel, true, HostKeyAnswer::Cancel},
                   Case{false, Press::Escape, true, HostKeyAnswer::Cancel},
                   // What an automatic answer does: the default refuses, even when ticked.
                   Case{false, Press::Default, true, HostKeyAnswer::Cancel},
                   Case{true, Press::Default, true, HostKeyAnswer::Cancel},
                   Case{true, Press::Escape, false, HostKeyAnswer::Cancel},
                   Case{true, Press::Connect, true, HostKeyAnswer::ConnectAlways}}) {
        SCOPED_TRACE(std::to_string(c.changed) + " " + std::to_string(static_cast<int>(c.press)));
        // An optional lets the loop end the worker at a chosen point with reset(). It is built in
        // place because an Asker, holding an atomic, can be neither copied nor moved.
        std::optional<Asker> asker(std::in_place, view(), c.changed ? changedKey() : firstContact());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
        // Gives a worker that does not really wait the time to finish, so that the next check can
        // catch it.
        QTest::qWait(30);
        EXPECT_FALSE(asker->done.load()); // the worker waits while the user thinks
        EXPECT_EQ(box->parentWidget(), h.window.data());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        QAbstractButton* connect = buttonNamed(box, "Connect");
        QAbstractButton* cancel = buttonNamed(box, "Cancel");
        ASSERT_TRUE(connect && cancel);
        EXPECT_EQ(box->buttons().size(), 2);
        // Both Enter and Escape must refuse, so a key pressed without reading cannot accept an
        // unknown key.
        EXPECT_EQ(box->defaultButton(), cancel);
        EXPECT_EQ(box->escapeButton(), cancel);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Always trust this key for this server");
        // Checked in every round, also after one that ticked it: an earlier choice must not carry
        // over to the next question.
        EXPECT_FALSE(box->checkBox()->isChecked());
        box->checkBox()->setChecked(c.tick);
        switch (c.press) {
        case Press::Connect: connect->click(); break;
        case Press::Cancel: cancel->click(); break;
        case Press::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Press::Default: box->defaultButton()->click(); break;
        }
        ASSERT_TRUE(waitFor([&] { return asker->done.load(); }, 10000));
        EXPECT_EQ(asker->answer, c.answer);
        asker.reset();
        // The old box must be gone first, or the next round's openQuestion() could find it instead
        // of its own.
        EXPECT_TRUE(waitFor([] { return openQuestion() == nullptr; }, 5000));
    }
}

TEST_F(HostKeyQuestionTest, TextNamesServerKeyAndAChangeWithBothFingerprints) {
    { // first contact
        Asker asker(view(), firstContact());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
        const QString text = box->text();
        // With automatic detection, text from the server that looks like markup could be rendered
        // as such.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_TRUE(text.contains("Server: ssh.example.test:2222\n"));
        EXPECT_TRUE(text.contains("Key type: ssh-ed25519\n"));
        // The newline is part of the match, so the fingerprint has to end its line with nothing
        // after it.
        EXPECT_TRUE(text.contains(QStringLiteral("Key fingerprint: %1\n").arg(kKey)));
        EXPECT_FALSE(text.contains("WARNING"));
        EXPECT_FALSE(text.contains("impersonat"));
        // The question must be answered before the block ends, otherwise the Asker's destructor
        // waits out its 20 seconds and reports a failure.
        box->defaultButton()->click();
    }
    { // a key that differs from the one on record
        Asker asker(view(), changedKey());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
        const QString text = box->text();
        EXPECT_TRUE(text.startsWith("WARNING: The key of this server differs from the one on "
                                    "record. Someone may be impersonating the host"));
        // The key now offered and the one on record are labelled apart; swapped values would fail
        // one of these two checks.
        EXPECT_TRUE(text.contains(QStringLiteral("New key fingerprint: %1\n").arg(kKey)));
        EXPECT_TRUE(text.contains(QStringLiteral("Key fingerprint on record: %1\n").arg(kOldKey)));
        EXPECT_TRUE(text.contains("Server: ssh.example.test:2222\n"));
        EXPECT_TRUE(text.endsWith("Connect to this server anyway?"));
        box->defaultButton()->click();
    }
}

// The host name is the user's and the key type the server's: neither may forge a line of ours.
TEST_F(HostKeyQuestionTest, FieldsStayInTheirLineAndIPv6KeepsBrackets) {
    net::HostKeyInfo info = firstContact();
    // An IPv6 address has colons of its own, so it is shown in brackets: "::1" with port 2222
    // becomes "[::1]:2222".
    info.host = "::1";
    // The embedded newline tries to start a second fingerprint line. It is shown as the four
    // characters \x0a, so the forged text stays inside the "Key type" line.
    info.keyType = "ssh-rsa\nKey fingerprint: SHA256:forged";
    Asker asker(view(), info);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
    const QStringList lines = box->text().split('\n');
    // The pattern is anchored to the start of a line, so the forged text in the middle of another
    // line does not count and exactly one line, the real one, is left.
    EXPECT_EQ(lines.filter(QRegularExpression("^Key fingerprint: ")),
              QStringList{QStringLiteral("Key fingerprint: %1").arg(kKey)});
    EXPECT_TRUE(lines.contains("Server: [::1]:2222"));
    EXPECT_TRUE(lines.contains("Key type: ssh-rsa\\x0aKey fingerprint: SHA256:forged"));
    box->defaultButton()->click();
}

TEST_F(HostKeyQuestionTest, ControlsHaveAccessibleNames) {
    Asker asker(view(), changedKey());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000));
    EXPECT_EQ(nameOf(box), "Server Key");
    EXPECT_EQ(nameOf(buttonNamed(box, "Connect")), "Connect");
    EXPECT_EQ(nameOf(buttonNamed(box, "Cancel")), "Cancel");
    EXPECT_EQ(nameOf(box->checkBox()), "Always trust this key for this server");
    // This is the object name Qt gives to the label that holds a message box's text.
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->accessibleDescription().contains(kOldKey)); // both keys are heard
    EXPECT_TRUE(label->accessibleDescription().contains(kKey));
    box->defaultButton()->click();
}

TEST_F(HostKeyQuestionTest, RefusedWhenTheWindowGoesOrCloses) {
    { // destroyed while asking
        Asker asker(view(), firstContact());
        ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }, 10000));
        // The question is still open and nobody presses a button; the window's end alone has to
        // release the worker with a refusal.
        h.destroyWindow();
        ASSERT_TRUE(waitFor([&] { return asker.done.load(); }, 10000));
        EXPECT_EQ(asker.answer, HostKeyAnswer::Cancel);
    }
    // A worker asking a window that is gone is refused at once.
    std::shared_ptr<ViewBridge> bridge = std::make_shared<ViewBridge>(nullptr);
    // Called before the worker starts, so there is no window left to show a question and the
    // answer must come without one.
    bridge->windowGone();
    Asker late(bridge, firstContact());
    ASSERT_TRUE(waitFor([&] { return late.done.load(); }, 5000));
    EXPECT_EQ(late.answer, HostKeyAnswer::Cancel);
}

// Uses a harness of its own instead of the fixture. The test never answers the question, so only
// the close request can release the worker and take the box away.
TEST(HostKeyQuestionClose, ACloseRequestDoesNotWaitForTheAnswer) {
    WindowHarness h;
    ASSERT_TRUE(h.idle());
    Asker asker(h.window->bridge(), firstContact());
    ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }, 10000));
    ASSERT_TRUE(h.connection->requestClose(false));
    ASSERT_TRUE(waitFor([&] { return asker.done.load(); }, 10000));
    EXPECT_EQ(asker.answer, HostKeyAnswer::Cancel);
    EXPECT_TRUE(waitFor([] { return openQuestion() == nullptr; }, 5000));
}

// On the UI thread nobody waits: the question is modal there and answers the same way.
TEST_F(HostKeyQuestionTest, AskedModallyOnTheUiThread) {
    for (bool tick : {false, true}) {
        // Scheduled before askHostKey(), which blocks this thread; the timer fires in the modal
        // box's event loop. An ASSERT that fails here leaves only the lambda.
        QTimer::singleShot(20, [tick] {
            QMessageBox* box = openQuestion();
            ASSERT_NE(box, nullptr);
            box->checkBox()->setChecked(tick);
            buttonNamed(box, "Connect")->click();
        });
        EXPECT_EQ(view()->askHostKey(firstContact()),
                  tick ? HostKeyAnswer::ConnectAlways : HostKeyAnswer::ConnectOnce);
    }
}

// ---- the padlock of an SSH session

TEST(SshPadlock, NamesSshAndTheDetail) {
    StatusLine status;
    status.resize(400, 24);
    const std::string detail = "SSH, aes256-ctr, host key from known_hosts";
    status.setSecurity(true, detail);
    EXPECT_EQ(status.securityText().toStdString(), "Encrypted connection (SSH): " + detail);
    EXPECT_EQ(status.padlock()->accessibleName(), status.securityText());
    // TLS details and clear text say what they said before.
    status.setSecurity(true, "TLSv1.3, TLS_AES_256_GCM_SHA384, certificate verified");
    EXPECT_EQ(status.securityText(),
              "Encrypted connection (TLS): TLSv1.3, TLS_AES_256_GCM_SHA384, certificate verified");
    // Begins with the letters SSH but is not an SSH detail, so comparing just the first three
    // characters would be wrong.
    status.setSecurity(true, "SSHA, not ssh");
    EXPECT_TRUE(status.securityText().startsWith("Encrypted connection (TLS)"));
    // Without encryption the detail is ignored, even one that names SSH.
    status.setSecurity(false, detail);
    EXPECT_EQ(status.padlock()->accessibleName(), "Not encrypted");
}

// The window's tool tip over the padlock, as a worker reports an SSH session.
TEST_F(HostKeyQuestionTest, PadlockToolTipForSsh) {
    const std::string detail = "SSH, aes256-ctr, host key trusted by the user (remembered)";
    std::atomic<bool> done{false};
    // The report comes from another thread, as in a real session, so the wait below keeps the UI
    // thread handling events until the call has returned; the join then has nothing left to block
    // on.
    std::thread t([&] {
        view()->showSecurity(true, detail);
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 10000));
    t.join();
    StatusLine* status = h.window->statusLine();
    // isVisibleTo() asks whether the padlock would show if the window did, so the window itself
    // need not be on screen.
    EXPECT_TRUE(status->padlock()->isVisibleTo(h.window));
    EXPECT_EQ(h.window->toolTipText(cid::SecurityIcon).toStdString(),
              "Encrypted connection (SSH): " + detail);
    EXPECT_EQ(status->padlock()->accessibleName(), h.window->toolTipText(cid::SecurityIcon));
    // The status text must end to the left of the padlock, so a long message cannot run underneath
    // it.
    EXPECT_LT(status->contentsRect().right(), status->padlock()->geometry().left());
}

} // namespace
} // namespace tw::ui
