// F1 and Ctrl+Q in every window of the program.
#include "integration_fixture.h"
#include "ui/connection/listing_view.h"
#include "ui/main/global_key_filter.h"
#include <QDialog>
#include <QListWidget>

namespace tw::test {
namespace {

// Checks that F1 and Ctrl+Q work from the main window, a connection window and a modal dialog.
// SetUp replaces the help handler with one that records the window each request came from, so the
// tests read helpOver instead of opening real help. Exit is followed through its question box and
// main->exitRequested.
class GlobalKeysTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ui::setHelpHandler([this](QWidget* over) { helpOver.push_back(over); });
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be removed before the fixture goes.
        ui::setHelpHandler({});
        IntegrationTest::TearDown();
    }
    // Waits for the focus, as a key sent before the window is active might be handled elsewhere. A
    // timeout is not reported here but shows in the caller's checks.
    static void press(QWidget* target, QKeyCombination key) {
        target->window()->activateWindow();
        target->setFocus(Qt::OtherFocusReason);
        waitFor([&] { return QApplication::focusWidget() == target; }, 5000);
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
    std::vector<QWidget*> helpOver;
};

TEST_F(GlobalKeysTest, HelpTopicsAndExitFromEveryWindow) {
    press(main->siteList(), QKeyCombination(Qt::Key_F1));
    ASSERT_EQ(helpOver.size(), 1u);
    EXPECT_EQ(helpOver.back(), main.get());

    ui::ConnectionWindow* w = go(localSite());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitFor([&] { return ready(w); }));
    press(w->remoteListing(), QKeyCombination(Qt::Key_F1));
    ASSERT_EQ(helpOver.size(), 2u);
    EXPECT_EQ(helpOver.back(), w);

    // In a modal dialog F1 opens the help over it; Ctrl+Q leaves the dialog to be answered.
    QPointer<QWidget> dialog;
    // A QPointer turns null when the dialog is destroyed, so the plain address is kept too, only
    // to be compared.
    QWidget* dialogSeen = nullptr; // the dialog lives only during runSettings
    // Set up first because runSettings() blocks until the dialog closes.
    QTimer::singleShot(50, [&] {
        dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        dialogSeen = dialog;
        QTest::keyClick(dialog, Qt::Key_F1);
        QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
        if (auto* d = qobject_cast<QDialog*>(dialog.data()))
            d->reject();
    });
    main->runSettings();
    ASSERT_EQ(helpOver.size(), 3u);
    ASSERT_NE(dialogSeen, nullptr);
    EXPECT_EQ(helpOver.back(), dialogSeen);
    EXPECT_FALSE(main->exitRequested);

    {
        // Answering No must leave the program running; the scope removes this answerer before the
        // Yes one starts.
        BoxAnswerer no(QMessageBox::No);
        press(w->remoteListing(), QKeyCombination(Qt::ControlModifier, Qt::Key_Q));
        ASSERT_TRUE(waitFor([&] { return no.count == 1; }, 5000));
        EXPECT_EQ(no.caption, "Exit?");
        EXPECT_FALSE(main->exitRequested);
    }
    BoxAnswerer yes(QMessageBox::Yes);
    press(main->siteList(), QKeyCombination(Qt::ControlModifier, Qt::Key_Q));
    ASSERT_TRUE(waitFor([&] { return main->exitRequested; }, 5000));
}

} // namespace
} // namespace tw::test
