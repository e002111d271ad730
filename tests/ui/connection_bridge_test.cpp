// The view bridge: workers' calls carried over to the UI thread, progress without waiting, and
// a window destroyed while a worker is still calling.
#include "connection_fixture.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/view_bridge.h"
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tw::ui {
namespace {

using test::waitFor;
using test::WindowHarness;

class ConnectionBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.idle()); }
    void TearDown() override { ConnectionWindow::setNamePrompter({}); }
    // A worker's question, answered on the UI thread by `answer` (false: cancelled).
    void answerPrompts(std::function<bool(std::string&)> answer) {
        ConnectionWindow::setNamePrompter(
            [answer](QWidget*, const QString&, const QString&, const QString&, std::string& text) {
                return answer(text);
            });
    }
    QString shownName(int row) {
        auto& listing = h.window->remoteListing()->listing();
        return listing.data(listing.index(row, 0), Qt::DisplayRole).toString();
    }
    // Runs `work` on a worker thread while the UI thread spins; joins only after it ended, as
    // the UI thread must never wait for a worker inside a blocking call.
    void runWorker(std::function<void()> work, std::function<void()> whileRunning = {}) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(waitFor(
            [&] {
                if (whileRunning)
                    whileRunning();
                return done.load();
            },
            20000));
        t.join();
    }
    WindowHarness h;
};

TEST_F(ConnectionBridgeTest, ProgressEndsOnTheLastTextAndYieldsToStatus) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    runWorker([&] {
        for (int i = 1; i <= 20000; ++i)
            view->showProgress("Downloading: " + std::to_string(i));
    });
    ASSERT_TRUE(waitFor([&] { return h.window->statusText() == "Downloading: 20000"; }));
    EXPECT_EQ(h.rowStatus(), "Downloading: 20000");

    // A waiting call shows the pending progress first, so the later status is the one left.
    runWorker([&] {
        view->showProgress("Downloading: 99%");
        view->showStatus("Download Complete!");
    });
    QTest::qWait(100);
    EXPECT_EQ(h.window->statusText(), "Download Complete!");
}

TEST_F(ConnectionBridgeTest, ProgressIsShownWhileItFlows) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int i = 0; !stop; ++i) {
            view->showProgress("Uploading: " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // The newest text reaches the status line every 40 ms while the worker never waits.
    QElapsedTimer clock;
    clock.start();
    std::string last = h.window->statusText();
    qint64 lastChange = 0, longestGap = 0;
    int changes = 0;
    while (clock.elapsed() < 600) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (h.window->statusText() != last) {
            last = h.window->statusText();
            longestGap = std::max(longestGap, clock.elapsed() - lastChange);
            lastChange = clock.elapsed();
            ++changes;
        }
    }
    stop = true;
    t.join();
    EXPECT_GE(changes, 5);
    EXPECT_LT(longestGap, 250); // 40 ms nominally; generous for a loaded machine
    EXPECT_EQ(h.rowStatus().toStdString(), last);
}

TEST_F(ConnectionBridgeTest, AnswersAndRowsArriveInOrder) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    h.window->setDirectoryField("/pub");
    std::string field;
    // What the window showed when the question after the rows was answered.
    std::vector<QString> shown;
    int shownCount = 0;
    answerPrompts([&](std::string& text) {
        h.window->remoteListing()->listing().flush(); // the model gathers what arrived
        shownCount = h.window->remoteListing()->listing().rowCount();
        for (int r = 0; r < 3 && r < shownCount; ++r)
            shown.push_back(shownName(r));
        text = "answered";
        return true;
    });
    std::string answer = "asked";
    bool answered = false;
    runWorker([&] {
        field = h.connection->directoryField(); // the window's copy, read without a hop
        view->clearRemoteListing();
        for (int i = 0; i < 5000; ++i) // singles are gathered without waiting
            view->addRemoteRow({"f" + std::to_string(i), uint64_t(i), {2000, 1, 1}});
        view->addRemoteRows({{.kind = engine::EntryKind::Parent},
                             {.name = "sub", .kind = engine::EntryKind::Folder}});
        answered = view->promptName(engine::kRenameTitle, answer);
    });
    EXPECT_EQ(field, "/pub");
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, "answered");
    EXPECT_EQ(shownCount, 5002);
    EXPECT_EQ(shown, (std::vector<QString>{"  .. (CD UP)", " sub", "f0"}));
    EXPECT_EQ(h.window->remoteListing()->listing().rowCount(), 5002);
}

// Gathered reports cross in one trip, in order with what does not wait: a clear before rows,
// a status before a later progress text, a question after them all.
TEST_F(ConnectionBridgeTest, GatheredReportsCrossOnceInOrder) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    long before = 0, afterOne = 0, afterAll = 0;
    QString statusAtQuestion;
    answerPrompts([&](std::string&) {
        statusAtQuestion = QString::fromStdString(h.window->statusText());
        return false;
    });
    runWorker([&] {
        before = h.window->bridge()->blockingCalls();
        view->beginOutput();
        view->showStatus("one");
        view->addActivity("first line");
        view->beginOutput(); // nested: still one run
        view->addActivity("second line");
        view->endOutput();
        view->endOutput();
        afterOne = h.window->bridge()->blockingCalls();

        view->beginOutput();
        view->clearRemoteListing();
        view->addRemoteRow({"r1", 1}); // after the clear
        view->showStatus("two");
        view->showProgress("Downloading: 1"); // later than "two": it stays
        view->endOutput();
        view->beginOutput();
        view->showStatus("three");
        // A question carries what was gathered before it, in the same trip.
        std::string name = "n";
        (void)view->promptName(engine::kRenameTitle, name);
        view->endOutput();
        afterAll = h.window->bridge()->blockingCalls();
    });
    EXPECT_EQ(afterOne - before, 1);
    // The row carries the clear, the progress text carries "two", the question "three".
    EXPECT_EQ(afterAll - afterOne, 3);
    EXPECT_EQ(statusAtQuestion, "three");
    EXPECT_EQ(h.window->statusText(), "three");
    const std::string pane = h.window->activityPane()->text();
    EXPECT_LT(pane.find("first line"), pane.find("second line"));
    EXPECT_EQ(h.window->remoteListing()->listing().rowCount(), 1);
}

TEST_F(ConnectionBridgeTest, WindowDestroyedWhileAWorkerHammers) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    QTimer::singleShot(150, [&] { h.destroyWindow(); });
    QTimer::singleShot(300, [&] { stop = true; });
    runWorker([&] {
        while (!stop) {
            view->showProgress("p" + std::to_string(calls.load()));
            view->addActivity("line");
            view->showStatus("s");
            view->addRemoteRow({"r", 1});
            ++calls;
        }
        // Every call after the window went answers the defaults at once.
        std::string name = "n";
        EXPECT_FALSE(view->promptName(engine::kRenameTitle, name));
        view->showTextReader("Reading: x", "text"); // returns at once: no window to wait on
    });
    EXPECT_TRUE(h.window.isNull());
    EXPECT_GT(calls.load(), 10);
}

TEST_F(ConnectionBridgeTest, TextReaderWaitEndsWithTheWindow) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    std::atomic<bool> returned{false};
    std::thread t([&] {
        view->showTextReader("Reading: readme", "hello\r\nworld");
        returned = true;
    });
    ASSERT_TRUE(waitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle() == "Reading: readme")
                    return true;
            return false;
        },
        5000));
    QTest::qWait(50);
    EXPECT_FALSE(returned.load()); // the worker waits while the reader is open
    h.destroyWindow();
    EXPECT_TRUE(waitFor([&] { return returned.load(); }));
    t.join();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == "Reading: readme")
            top->close();
}

TEST_F(ConnectionBridgeTest, CallsOnTheUiThreadRunDirectly) {
    std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
    view->showProgress("direct"); // no deadlock, shown at once
    EXPECT_EQ(h.window->statusText(), "direct");
    view->setDirectoryField("/x");
    EXPECT_EQ(h.window->directoryFieldText(), "/x");
}

// Whatever changes the window's inputs, the user or the program, the Connection holds the same
// value at once, so its workers never have to ask the window.
TEST_F(ConnectionBridgeTest, TheWindowsInputsReachTheConnection) {
    EXPECT_FALSE(h.connection->holdTransfers());
    EXPECT_TRUE(h.connection->sendQueueFirst());
    EXPECT_EQ(h.connection->attemptsField(), 1u);

    test::ctl<QCheckBox>(h.window, cid::HoldXfers)->click();
    EXPECT_TRUE(h.connection->holdTransfers());
    test::ctl<QCheckBox>(h.window, cid::SendQueuePriority)->setChecked(false);
    EXPECT_FALSE(h.connection->sendQueueFirst());
    auto* attempts = test::ctl<QLineEdit>(h.window, cid::AttemptsField);
    const std::pair<const char*, unsigned> numbers[] = {{"25", 25u}, {" 7x", 7u}, {"", 0u},
                                                        {"abc", 0u}};
    for (const auto& [text, n] : numbers) {
        attempts->setText(QString::fromLatin1(text));
        EXPECT_EQ(h.connection->attemptsField(), n) << text;
    }
    auto* directory = test::ctl<QLineEdit>(h.window, cid::DirectoryField);
    directory->setText(QStringLiteral("/typed"));
    EXPECT_EQ(h.connection->directoryField(), "/typed");
    h.window->setDirectoryField("/set");
    EXPECT_EQ(h.connection->directoryField(), "/set");
}

} // namespace
} // namespace tw::ui
