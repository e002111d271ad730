// What an assistive tool sees: the status and site information lines follow their text (with a
// name-change event), the view buttons switch the view through their accessible actions, and
// every field of every window has a name.
#include "connection_fixture.h"

#include "core/settings_file.h"

#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/connection/control_ids.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/name_prompt_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/text_reader_window.h"
#include "ui/finder/finder_host.h"
#include "ui/finder/finder_window.h"
#include "ui/dialogs/help_topics.h"
#include "ui/main/site_manager_window.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>

#include <cstdlib>
#include <set>

using namespace tw;
using namespace tw::test;
namespace cid = tw::ui::cid;

namespace {

// Name changes seen while a recorder lives, by the object whose name changed. Qt reports
// accessibility events only while an accessibility bus listens (offscreen there is none; the
// run under Xvfb with an AT-SPI bus has one): `active` says whether they can be seen.
class NameEvents {
public:
    // Qt's update handler is a plain function without user data, so it finds the recorder through
    // current_. Only one recorder may therefore live at a time.
    NameEvents() {
        current_ = this;
        if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
            waitFor([] { return QAccessible::isActive(); }, 3000); // the bus answers first
        active = QAccessible::isActive();
        // Without a bus the event checks are skipped silently. A run that should have one sets
        // this variable to 1, which turns the missing bus into a failure.
        const char* expect = std::getenv("TW_EXPECT_ACCESSIBILITY_BUS");
        if (expect && std::string(expect) == "1") {
            EXPECT_TRUE(active) << "no accessibility bus answered";
        }
        // The handler replaced here is kept for the destructor to put back; events are not passed
        // on to it meanwhile.
        previous_ = QAccessible::installUpdateHandler(&NameEvents::handle);
    }
    ~NameEvents() {
        QAccessible::installUpdateHandler(previous_);
        current_ = nullptr;
    }
    // The accessible name each change event reported for `object`, in order.
    std::vector<QString> namesOf(QObject* object) const {
        // Objects are compared by address alone, so the pointers stored with the events are never
        // followed.
        std::vector<QString> out;
        for (const auto& [o, name] : events_)
            if (o == object)
                out.push_back(name);
        return out;
    }
    bool active = false;

private:
    static void handle(QAccessibleEvent* event) {
        if (current_ && event->type() == QAccessible::NameChanged) {
            QAccessibleInterface* iface = event->accessibleInterface();
            // The name is read while the event is delivered, so each entry keeps the text of that
            // moment even if the line changes again. An object without an interface is recorded
            // with an empty name.
            current_->events_.emplace_back(event->object(),
                                           iface ? iface->text(QAccessible::Name) : QString());
        }
    }
    static inline NameEvents* current_ = nullptr;
    QAccessible::UpdateHandler previous_ = nullptr;
    std::vector<std::pair<QObject*, QString>> events_;
};

// A widget without an accessible interface yields an empty name, which unnamedFields() counts as
// missing.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// A widget the user fills in, chooses or presses (not Qt's own parts of a composite control).
bool isField(QWidget* w) {
    // Qt gives its internal helpers such names, for example the line edit inside a spin box.
    if (w->objectName().startsWith(QStringLiteral("qt_")))
        return false;
    // The search starts at the parent, so a list or text view, itself a scroll area, is not
    // excluded by its own type. Whatever lies inside a scroll area, combo box, spin box or tab bar
    // is left out, as the outer control carries the name.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p) ||
            qobject_cast<QTabBar*>(p) || qobject_cast<QAbstractScrollArea*>(p))
            return false;
    // Base classes cover the variants: QAbstractButton stands for push buttons, check boxes and
    // radio buttons alike.
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTabBar*>(w);
}

// Every field below `window` without an accessible name, by class and object name.
std::vector<std::string> unnamedFields(QWidget* window) {
    // Goes through all descendants, hidden ones too, but not the window itself. A name of blanks
    // counts as none. The result is text, so a failed comparison prints which widgets lack a name.
    std::vector<std::string> out;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (isField(w) && accessibleName(w).trimmed().isEmpty())
            out.push_back(std::string(w->metaObject()->className()) + " " +
                          w->objectName().toStdString());
    return out;
}

// The finder window needs a host; this one ignores every call, since the test only looks at the
// window's fields.
struct NoHost : ui::FinderHost {
    void fillSiteFields(const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&, const std::string&) override {}
    void openSiteConnection() override {}
};

// Checks the current name in every run, and the events behind it only where a bus lets them be
// seen.
TEST(Accessibility, StatusAndSiteInformationLinesAreHeardAsTheyChange) {
    WindowHarness h;
    ui::ConnectionWindow* w = h.window;
    ASSERT_TRUE(h.idle());
    // Created once the window is idle, so status changes from its start are not recorded and
    // exactly the two texts below are expected.
    NameEvents events;
    QWidget* status = w->control(cid::StatusLine);
    w->showStatus("Retrieving Dir List...");
    w->showStatus("Dir list complete!");
    EXPECT_EQ(accessibleName(status), QStringLiteral("Dir list complete!"));
    if (events.active) {
        EXPECT_EQ(events.namesOf(status),
                  (std::vector<QString>{QStringLiteral("Retrieving Dir List..."),
                                        QStringLiteral("Dir list complete!")}));
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    // With no text the name falls back to "Status".
    w->showStatus("");
    EXPECT_EQ(accessibleName(status), QStringLiteral("Status")); // never nameless

    QWidget* summary = w->control(cid::SummaryLine);
    h.connection->enqueueDownload("a.txt", 1);
    // The line is composed on this call, after a.txt was queued, hence "Recv: 1".
    w->updateSummaryLine();
    const QString line = QStringLiteral("127.0.0.1:1, user   ..   Recv: 1  Send: 0");
    EXPECT_EQ(accessibleName(summary), line);
    if (events.active) {
        // Only the last event is compared: the summary may be announced more than once on the way
        // to its final text.
        ASSERT_FALSE(events.namesOf(summary).empty());
        EXPECT_EQ(events.namesOf(summary).back(), line);
    }
}

// A screen reader's toggle (or press) of a view button shows that view, as a click does.
TEST(Accessibility, ViewButtonsSwitchTheViewThroughTheirActions) {
    // Tries two actions on five buttons, up to ten rounds, and checks in each that the view, the
    // button's state and the visible panes agree.
    WindowHarness h;
    ui::ConnectionWindow* w = h.window;
    const std::pair<int, ui::ViewMode> buttons[] = {
        {cid::ActivityButton, ui::ViewMode::ActivityView},
        {cid::RecvQueueButton, ui::ViewMode::ReceiveQueueView},
        {cid::SendQueueButton, ui::ViewMode::SendQueueView},
        {cid::UploadViewButton, ui::ViewMode::UploadView},
        {cid::NormalButton, ui::ViewMode::NormalView},
    };
    // Collects the actions actually offered, because a button lacking one is skipped below.
    std::set<QString> actionsSeen;
    for (const QString& action :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        for (const auto& [id, view] : buttons) {
            SCOPED_TRACE(id);
            // Start elsewhere, so every action has something to switch.
            w->setView(view == ui::ViewMode::NormalView ? ui::ViewMode::ActivityView
                                                        : ui::ViewMode::NormalView);
            QAccessibleActionInterface* actions =
                QAccessible::queryAccessibleInterface(w->control(id))->actionInterface();
            ASSERT_NE(actions, nullptr);
            if (!actions->actionNames().contains(action))
                continue;
            actionsSeen.insert(action);
            actions->doAction(action);
            // Waits instead of checking at once, as the action may take effect only when events
            // are processed.
            ASSERT_TRUE(waitFor([&] { return w->currentView() == view; }, 2000)) << action.toStdString();
            EXPECT_TRUE(qobject_cast<QAbstractButton*>(w->control(id))->isChecked());
            // The activity pane belongs to the activity view alone and the send queue's priority
            // control to the normal view alone, so each must be hidden in the other four.
            const bool activity = view == ui::ViewMode::ActivityView;
            EXPECT_EQ(w->control(cid::ActivityPane)->isVisible(), activity);
            EXPECT_EQ(w->control(cid::SendQueuePriority)->isVisible(),
                      view == ui::ViewMode::NormalView);
        }
    }
    // Guards against an empty pass: if no button offered the toggle action, the loop would have
    // skipped those rounds without a failure.
    EXPECT_TRUE(actionsSeen.count(QAccessibleActionInterface::toggleAction()));

    // A click on the button already checked still applies its view (the queue is read again).
    w->setView(ui::ViewMode::ReceiveQueueView);
    // Queued while the receive view is already showing, so the view has to be applied again for
    // the new row to appear. The count is read right after the click, without waiting.
    h.connection->enqueueDownload("late.txt", 1);
    auto* recv = qobject_cast<QAbstractButton*>(w->control(cid::RecvQueueButton));
    recv->click();
    auto* list = ctl<QAbstractItemView>(w, cid::QueueList);
    EXPECT_EQ(list->model()->rowCount(), 1);
}

// Opens the windows one after another and expects an empty list of unnamed fields from each. The
// modal ones block their caller, so a timer inspects them from inside.
TEST(Accessibility, EveryFieldOfEveryWindowHasAName) {
    ui::SiteManagerWindow main;
    main.show();
    EXPECT_EQ(unnamedFields(&main), std::vector<std::string>{});

    {
        WindowHarness h({}, "/tmp/", "1", &main);
        // The views are gone through first and checked once afterwards, as the search also finds
        // widgets the last view hides.
        for (ui::ViewMode view : {ui::ViewMode::NormalView, ui::ViewMode::UploadView,
                                  ui::ViewMode::SendQueueView, ui::ViewMode::ActivityView})
            h.window->setView(view);
        EXPECT_EQ(unnamedFields(h.window), std::vector<std::string>{});
    }

    AppSettings settings;
    tw::applyDefaultSettings(settings);
    ui::SettingsDialog dialog(settings, nullptr);
    dialog.show();
    EXPECT_EQ(unnamedFields(&dialog), std::vector<std::string>{});
    // Any text would satisfy the check above; these two compare the exact name, so a field
    // carrying another field's label is noticed.
    EXPECT_EQ(accessibleName(ui::findControl(&dialog, 1043)), QStringLiteral("Proxy Host"));
    EXPECT_EQ(accessibleName(ui::findControl(&dialog, 1045)), QStringLiteral("Proxy Port"));
    dialog.close();

    ui::AboutDialog about;
    about.show();
    EXPECT_EQ(unnamedFields(&about), std::vector<std::string>{});
    about.close();

    ui::TextReaderWindow reader;
    reader.title = "Reading: notes.txt";
    reader.setText("some text");
    reader.start();
    EXPECT_EQ(unnamedFields(&reader), std::vector<std::string>{});
    reader.close();

    // The finder keeps to this host while it lives; declared first, it is destroyed after the
    // finder.
    NoHost host;
    ui::FinderWindow finder(host, nullptr, "query", "me@example.org");
    finder.show();
    EXPECT_EQ(unnamedFields(&finder), std::vector<std::string>{});
    finder.hide();

    // The modal ones, looked at while they run.
    std::vector<std::string> unnamed = {"not shown"};
    QString helpName;
    // Must be called before the modal window opens. The timer then fires inside that window's own
    // event loop, 50 ms later, records the unnamed fields and closes the window so that the
    // blocked call returns.
    auto inspect = [&] {
        QTimer::singleShot(50, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            unnamed = unnamedFields(modal);
            // helpName changes only when the window has a child of this name.
            if (auto* text = modal->findChild<QWidget*>(QStringLiteral("helpBrowser")))
                helpName = accessibleName(text);
            modal->close();
        });
    };
    ui::NamePromptDialog prompt;
    prompt.title = "Rename";
    prompt.prompt = "Rename file to:";
    prompt.okCaption = "Rename";
    inspect();
    prompt.exec();
    EXPECT_EQ(unnamed, std::vector<std::string>{});

    // Reset, so that the prompt's empty result cannot stand in for the help viewer's.
    unnamed = {"not shown"};
    inspect();
    // Returns once the armed timer has closed the viewer, so both results are filled in by the
    // checks below.
    ui::showHelpViewer(&main);
    EXPECT_EQ(unnamed, std::vector<std::string>{});
    EXPECT_EQ(helpName, QStringLiteral("Help text"));
}

} // namespace
