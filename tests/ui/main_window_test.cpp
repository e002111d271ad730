// The site manager window: its controls, the saved-site commands and their questions, the keys,
// the layout, the menus, tool tips and the way out.
#include "core/settings_file.h"
#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/connection/connection_window.h"
#include "ui/main/connection_rows.h"
#include "ui/main/main_ids.h"
#include "ui/main/main_layout.h"
#include "ui/main/site_manager_window.h"
#include "ui_test_util.h"
#include "pyftpd_server.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace tw;
using namespace tw::ui;

namespace {

using test::BoxAnswerer;

// Drives a real site manager window through its controls, keys, menus and public methods, then
// reads the outcome back from widgets, from the shared application state or from the settings
// file. The fixture puts that shared state back to a known start around each of its tests, so
// sites and settings have to be set up before a window is built from them. Opening and showing a
// connection are overridden to count calls, which lets a test check that a command ran without any
// network traffic. Message boxes are answered by a scoped helper that also records what was asked.
// The layout and screen placement functions are checked on plain rectangles, with no window at
// all.
class CountingWindow : public SiteManagerWindow {
public:
    int opens = 0, shows = 0;
    void openSiteConnection() override { ++opens; }
    void showFocusedConnection() override { ++shows; }
};

// Goes straight to the shared list and past the window, so the tests call it before they build
// one. Login, password and directory follow a fixed pattern, which leaves the address to tell two
// entries of the same name apart.
void addSite(const std::string& name, const std::string& address, const std::string& port = "21",
             const std::string& login = "user") {
    SiteEntry* e = appState().sites.appendSite();
    e->name = name;
    e->address = address;
    e->port = port;
    e->login = login;
    e->password = "pw-" + name;
    e->defaultDir = "/pub";
}

// The window works on the one application state of the process, so what a test leaves there would
// reach the next test. Emptying the site list on both sides keeps the counts in the tests exact.
class MainWindowTest : public ::testing::Test {
protected:
    // Runs before the test body and so before any window exists. That order matters because a new
    // window takes its rectangle and password mask from the settings.
    void SetUp() override {
        AppState& s = appState();
        s.sites.freeSiteList();
        applyDefaultSettings(s.settings);
        // Set after the defaults, so that they cannot overwrite it. The anonymous login test
        // expects this address as the password.
        s.settings.emailAddress = "me@example.org";
    }
    // The save test points the settings path into a temporary folder and sets the keep flag. Both
    // go back here, also when an assertion ended the test early.
    void TearDown() override {
        appState().sites.freeSiteList();
        appState().settingsPath = settingsPath_;
        appState().keepUnreadBeforeSave = false;
    }
    // Initialised when the fixture object is built, which GoogleTest does anew for each test
    // before SetUp, so it holds the path from before the test could change it.
    const std::string settingsPath_ = appState().settingsPath;
    // Shows the window and waits until it takes sizes.
    std::unique_ptr<CountingWindow> shown() {
        // The exposure check is an EXPECT because the fatal ASSERT macros work only in functions
        // returning void. The caller owns the window, and it goes away at the end of the test.
        auto w = std::make_unique<CountingWindow>();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    static QLineEdit* f(SiteManagerWindow& w, int id) { return w.field(id); }
    // Keeps the row order, so comparing the result checks the sorting as well as the content.
    static QStringList listNames(SiteManagerWindow& w) {
        QStringList names;
        for (int i = 0; i < w.siteList()->count(); ++i)
            names << w.siteList()->item(i)->text();
        return names;
    }
    // Picks a row by exact text, counting matches from 0. The counter drops only on a match,
    // because && skips it otherwise. With rows Alpha, alpha, Alpha and occurrence 1, row 0 lowers
    // it to 0, row 1 differs in case and is passed over, and row 2 is chosen. Without a match the
    // current row stays.
    static void select(SiteManagerWindow& w, const QString& name, int occurrence = 0) {
        for (int i = 0; i < w.siteList()->count(); ++i)
            if (w.siteList()->item(i)->text() == name && occurrence-- == 0)
                w.siteList()->setCurrentRow(i);
    }
    // Login, password and directory get values that addSite does not use, so a stored entry shows
    // whether it came from the fields or is still the old one.
    static void fill(SiteManagerWindow& w, const QString& name, const QString& address,
                     const QString& port) {
        f(w, kNameEdit)->setText(name);
        f(w, kAddressEdit)->setText(address);
        f(w, kPortEdit)->setText(port);
        f(w, kLoginEdit)->setText(QStringLiteral("newlogin"));
        f(w, kPasswordEdit)->setText(QStringLiteral("newpass"));
        f(w, kDefaultDirEdit)->setText(QStringLiteral("/new"));
    }
};

TEST_F(MainWindowTest, ControlsCarryIdsCaptionsAndStartCleared) {
    CountingWindow w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tidewell V1.0"));
    // The ids are written out as numbers, so a control that gets another id is no longer found and
    // the test fails.
    const std::pair<int, const char*> captions[] = {
        {1015, "Site Information"}, {1018, "Current Connections"}, {1029, "Name:"},
        {1030, "Address:"},         {1031, "Port:"},               {1032, "Login:"},
        {1033, "Password:"},        {1034, "Default Dir:"}};
    for (auto [id, caption] : captions) {
        // The type is part of the lookup, and the null check has to stop the test before the label
        // is used.
        auto* label = findControl<QLabel>(w.clientArea(), id);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->text(), QString::fromLatin1(caption));
        EXPECT_EQ(controlIdOf(label), id);
    }
    const std::pair<int, const char*> buttons[] = {
        {1012, "&Clear"}, {1001, "A&non."}, {1010, "&Save"}, {1011, "&Go"}};
    for (auto [id, caption] : buttons)
        EXPECT_EQ(findControl<QPushButton>(w.clientArea(), id)->text(), QString::fromLatin1(caption));
    ASSERT_NE(findControl(w.clientArea(), 1035), nullptr);
    EXPECT_EQ(f(w, kPortEdit)->text(), QStringLiteral("21"));
    for (int id : {kNameEdit, kAddressEdit, kLoginEdit, kPasswordEdit, kDefaultDirEdit})
        EXPECT_TRUE(f(w, id)->text().isEmpty());

    QTreeWidget* connections = w.connectionsList();
    EXPECT_EQ(connections->objectName(), QStringLiteral("c1000"));
    EXPECT_EQ(connections->headerItem()->text(0), QStringLiteral("Connection Name"));
    EXPECT_EQ(connections->headerItem()->text(1), QStringLiteral("Status"));
    EXPECT_EQ(connections->columnWidth(0), 180);
    EXPECT_EQ(connections->columnWidth(1), 200);
    EXPECT_EQ(connections->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_GE(w.minimumWidth(), 306);
    EXPECT_GE(w.minimumHeight(), 331);
    // Exit is completed by this timer, so its interval bounds how long closing takes. The exit
    // test waits 1000 ms for that.
    EXPECT_EQ(w.timer()->interval(), 300);
    EXPECT_TRUE(w.timer()->isActive());
}

TEST_F(MainWindowTest, TypingLimitsAndDigitsOnlyPort) {
    auto w = shown();
    const std::pair<int, int> limits[] = {{kNameEdit, 32},  {kAddressEdit, 64},
                                          {kLoginEdit, 64}, {kPasswordEdit, 64},
                                          {kDefaultDirEdit, 64}, {kPortEdit, 6}};
    for (auto [id, limit] : limits) {
        QLineEdit* e = f(*w, id);
        e->clear();
        e->setFocus();
        // Digits are used because the port field accepts nothing else; 100 of them are more than
        // the largest limit, 64.
        QTest::keyClicks(e, QString(100, u'7'));
        EXPECT_EQ(e->text().size(), limit) << id;
    }
    QLineEdit* port = f(*w, kPortEdit);
    port->clear();
    // The refused characters are dropped one by one while the digits around them stay: 2, 1 remain
    // from 2a1-b.
    QTest::keyClicks(port, QStringLiteral("2a1-b"));
    EXPECT_EQ(port->text(), QStringLiteral("21"));

    // Text the program puts in may be longer; the user can still shorten it.
    QLineEdit* name = f(*w, kNameEdit);
    // 40 characters against a limit of 32. QLineEdit's own maximum length would cut text set by
    // the program too, so the limit must act on the user's input alone.
    const QString longName(40, u'n');
    name->setText(longName);
    EXPECT_EQ(name->text(), longName);
    name->setFocus();
    // Puts the cursor at the end without selecting, so that Backspace takes off one character and
    // not the whole text.
    name->end(false);
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(name->text().size(), 39);
    // 39 is still above 32, so typing stays refused until the text has been shortened below the
    // limit.
    QTest::keyClicks(name, QStringLiteral("xy"));
    EXPECT_EQ(name->text().size(), 39);

    // A paste puts in as much as fits; non-digits never reach the port.
    struct Paste {
        int id;
        QString typed, pasted, want;
    };
    // The first row has room for 64 - 60 = 4 characters, so bcde goes in and fgh is lost. The
    // second has room for 6 - 2 = 4 digits. In the third one letter rejects the whole paste, so
    // the 8 does not go in either. The fourth field is already full.
    const Paste pastes[] = {
        {kAddressEdit, QString(60, u'a'), QStringLiteral("bcdefgh"), QString(60, u'a') + "bcde"},
        {kPortEdit, QStringLiteral("21"), QStringLiteral("123456"), QStringLiteral("211234")},
        {kPortEdit, QStringLiteral("21"), QStringLiteral("8a"), QStringLiteral("21")},
        {kLoginEdit, QString(64, u'l'), QStringLiteral("x"), QString(64, u'l')},
    };
    for (const Paste& p : pastes) {
        QLineEdit* e = f(*w, p.id);
        e->clear();
        e->setFocus();
        QTest::keyClicks(e, p.typed);
        QApplication::clipboard()->setText(p.pasted);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(e->text().toStdString(), p.want.toStdString()) << p.id;
        // Typing goes on from there as before.
        QTest::keyClick(e, Qt::Key_Backspace);
        // One character off and two typed make the length one more, up to the limit: 21 becomes
        // 299 with 3 characters, while the full 211234 stays at 6.
        QTest::keyClicks(e, QStringLiteral("99"));
        EXPECT_EQ(e->text().size(),
                  std::min<qsizetype>(p.want.size() + 1, p.id == kPortEdit ? 6 : 64))
            << p.id;
    }
}

TEST_F(MainWindowTest, SiteListIsSortedWithoutRegardToCaseAndCounted) {
    addSite("beta", "b.example");
    addSite("Alpha", "a.example");
    addSite("gamma", "g.example");
    addSite("alpha", "second.example");
    addSite("Alpha", "dup.example");
    CountingWindow w;
    // Names that differ in case alone count as equal and keep the order in which they were added,
    // which is why alpha stands between the two Alpha rows.
    EXPECT_EQ(listNames(w), (QStringList{"Alpha", "alpha", "Alpha", "beta", "gamma"}));
    EXPECT_EQ(findControl<QLabel>(w.clientArea(), 1014)->text(),
              QStringLiteral("FTP Sites in list: 5"));
    // Either "Alpha" row stands for the first entry of that name.
    select(w, "Alpha", 1);
    // Row 2 belongs to dup.example, yet a.example is loaded, because the entry is looked up by the
    // row's text. The address is the proof, since both Alpha entries have the same password.
    w.loadSelectedSite();
    EXPECT_EQ(f(w, kAddressEdit)->text(), QStringLiteral("a.example"));
    EXPECT_EQ(f(w, kPasswordEdit)->text(), QStringLiteral("pw-Alpha"));
    EXPECT_EQ(f(w, kDefaultDirEdit)->text(), QStringLiteral("/pub"));
}

// The cases build on each other: the entries and logins left by one step are what the next step
// compares with, so their order cannot be changed freely.
TEST_F(MainWindowTest, SaveSiteCases) {
    addSite("home", "h.example", "21");
    CountingWindow w;

    // Name and Address empty: nothing stored.
    f(w, kNameEdit)->clear();
    f(w, kAddressEdit)->clear();
    w.saveSite();
    EXPECT_EQ(appState().sites.count(), 1);

    // Only an address: named Address:Port, shown in the Name field.
    fill(w, "", "ftp.example.net", "2121");
    w.saveSite();
    EXPECT_EQ(f(w, kNameEdit)->text(), QStringLiteral("ftp.example.net:2121"));
    // The lookup has to succeed before the next line reads through the pointer.
    ASSERT_NE(appState().sites.findSite("ftp.example.net:2121"), nullptr);
    EXPECT_EQ(appState().sites.findSite("ftp.example.net:2121")->defaultDir, "/new");
    EXPECT_EQ(w.siteList()->count(), 2);

    // Same name, same address and port: replaced without a question.
    {
        // The answer is No, so a question asked by mistake would fail twice: in the count here and
        // in the login checked after the block.
        BoxAnswerer answer(QMessageBox::No);
        fill(w, "home", "h.example", "21");
        w.saveSite();
        EXPECT_EQ(answer.count, 0);
    }
    EXPECT_EQ(appState().sites.findSite("home")->login, "newlogin");
    // Still 2, so the entry was replaced and no second home was added.
    EXPECT_EQ(appState().sites.count(), 2);

    // A different port only: asked; No changes nothing.
    {
        BoxAnswerer answer(QMessageBox::No);
        fill(w, "home", "h.example", "990");
        // Differs from the stored newlogin, so that a save going ahead in spite of No would show
        // in the login as well as in the port.
        f(w, kLoginEdit)->setText(QStringLiteral("other"));
        w.saveSite();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.caption, QStringLiteral("Save Site?"));
        EXPECT_EQ(answer.text, QStringLiteral("This name already exists in the list, but with a "
                                              "different address.  Are you sure you want to "
                                              "overwrite it?"));
        EXPECT_EQ(answer.icon, QMessageBox::Warning);
        EXPECT_EQ(answer.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(answer.parent, &w);
    }
    EXPECT_EQ(appState().sites.findSite("home")->port, "21");
    EXPECT_EQ(appState().sites.findSite("home")->login, "newlogin");

    // Yes overwrites the entry in place.
    {
        BoxAnswerer answer(QMessageBox::Yes);
        fill(w, "home", "other.example", "21");
        w.saveSite();
        EXPECT_EQ(answer.count, 1);
    }
    // home was added first, so finding the new address at the beginning of the list shows that the
    // entry kept its place.
    EXPECT_EQ(appState().sites.begin()->address, "other.example");
    EXPECT_EQ(appState().sites.count(), 2);
}

// A site saved or deleted is in the settings file at once, written as at exit: owner-only, and
// a file that was not read whole is kept aside (once) before anything is written over it.
TEST_F(MainWindowTest, SitesSavedOrDeletedAreWrittenToTheSettingsFileAtOnce) {
    test::TempDir dir;
    AppState& app = appState();
    const std::string path = dir.file("Settings.dat");
    // Loads the file into settings and a list of its own, so the result comes from the disk and
    // not from the window's memory. It also expects the loader not to ask for the file to be kept,
    // which means that the save wrote a readable file.
    auto sitesInFile = [&] {
        AppSettings settings;
        SiteList sites;
        EXPECT_FALSE(loadSettings(path, settings, sites).keep);
        std::vector<std::string> out;
        for (const SiteEntry& e : sites)
            out.push_back(e.name + " " + e.address);
        sites.freeSiteList();
        return out;
    };
    app.settingsPath = path;
    // Sets up the state of a program whose settings file could not be read whole; the next save
    // has to act on it.
    app.keepUnreadBeforeSave = true;
    test::writeFile(path, "not a settings file\r\n");
    {
        CountingWindow w;
        BoxAnswerer answer(QMessageBox::Yes);
        fill(w, "home", "h.example", "21");
        w.saveSite();
        // The old bytes must be in the side file after the first save, while the path itself
        // already holds the new content.
        EXPECT_EQ(test::readFile(path + ".unreadable"), "not a settings file\r\n");
        EXPECT_EQ(sitesInFile(), std::vector<std::string>{"home h.example"});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask leaves just the permission bits of the mode. 0600 is read and write for the
        // owner and nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        fill(w, "work", "w.example", "21");
        w.saveSite();
        EXPECT_EQ(sitesInFile(), (std::vector<std::string>{"home h.example", "work w.example"}));
        EXPECT_FALSE(std::filesystem::exists(path + ".unreadable.2")); // kept aside once only
        select(w, "home");
        w.deleteSelectedSite();
        EXPECT_EQ(sitesInFile(), std::vector<std::string>{"work w.example"});
        EXPECT_EQ(answer.count, 1); // the delete's question, no failure
    }
    // A file that cannot be written is said so, at the save.
    app.settingsPath = dir.file("no such folder/Settings.dat");
    {
        CountingWindow w;
        BoxAnswerer answer(QMessageBox::Ok);
        fill(w, "lost", "l.example", "21");
        w.saveSite();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.caption, QStringLiteral("Alert"));
        EXPECT_EQ(answer.text, QStringLiteral("Unable to write settings file."));
    }
}

TEST_F(MainWindowTest, DeleteAsksAndRemovesTheFirstOfTheName) {
    addSite("dup", "first.example");
    addSite("keep", "k.example");
    addSite("dup", "second.example");
    CountingWindow w;
    {
        BoxAnswerer answer(QMessageBox::Yes);
        // Makes sure that no row is selected, whatever the new window chose by itself.
        w.siteList()->clearSelection();
        w.deleteSelectedSite(); // no selection: no question
        EXPECT_EQ(answer.count, 0);
    }
    // Typed but not saved, so the check at the end can tell whether deleting touches the fields.
    fill(w, "typed", "typed.example", "21");
    // Chooses the second dup row, while the entry that goes is the first of that name, as the
    // remaining address shows.
    select(w, "dup", 1);
    {
        BoxAnswerer answer(QMessageBox::No);
        w.deleteSelectedSite();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.caption, QStringLiteral("Confirm Site Delete"));
        EXPECT_EQ(answer.text, QStringLiteral("Are you sure you want to delete the selected site?"));
    }
    EXPECT_EQ(appState().sites.count(), 3);
    {
        BoxAnswerer answer(QMessageBox::Yes);
        // No row is chosen again here: the selection has to outlast the No above for this question
        // to appear.
        w.deleteSelectedSite();
        EXPECT_EQ(answer.count, 1);
    }
    ASSERT_EQ(appState().sites.count(), 2);
    EXPECT_EQ(appState().sites.findSite("dup")->address, "second.example");
    EXPECT_EQ(listNames(w), (QStringList{"dup", "keep"}));
    EXPECT_EQ(f(w, kNameEdit)->text(), QStringLiteral("typed")); // the fields keep their text
}

TEST_F(MainWindowTest, ClearAndAnonymous) {
    CountingWindow w;
    fill(w, "n", "a", "99");
    findControl<QPushButton>(w.clientArea(), kAnonButton)->click();
    EXPECT_EQ(f(w, kLoginEdit)->text(), QStringLiteral("anonymous"));
    EXPECT_EQ(f(w, kPasswordEdit)->text(), QStringLiteral("me@example.org"));
    // Without an e-mail address the password must become empty and not keep the address filled in
    // before.
    appState().settings.emailAddress.clear();
    w.fillAnonymous();
    EXPECT_EQ(f(w, kPasswordEdit)->text(), QString());
    findControl<QPushButton>(w.clientArea(), kClearButton)->click();
    // The field held 99, so this shows that Clear puts the default port back instead of emptying
    // the field.
    EXPECT_EQ(f(w, kPortEdit)->text(), QStringLiteral("21"));
    for (int id : {kNameEdit, kAddressEdit, kLoginEdit, kPasswordEdit, kDefaultDirEdit})
        EXPECT_TRUE(f(w, id)->text().isEmpty()) << id;
}

TEST_F(MainWindowTest, PasswordMaskFollowsTheSettingThroughTheSettingsDialog) {
    CountingWindow w;
    QLineEdit* password = f(w, kPasswordEdit);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The mask character comes from the style that the field uses, so the check asks that style
    // and not the field.
    EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
              int('*'));

    // Settings... with Display Passwords ticked and OK: shown in clear at once.
    auto runSettings = [&](bool tick, bool ok) {
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->windowTitle() != QStringLiteral("Settings"))
                return;
            // Stopped before the click, so that no further tick works on a dialog that is closing.
            timer.stop();
            findControl<QAbstractButton>(dialog, 1027)->setChecked(tick);
            findControl<QPushButton>(dialog, ok ? 1 : 2)->click();
        });
        timer.start();
        for (QAction* a : w.menuBar()->findChildren<QAction*>())
            if (a->data().toInt() == kCmdSettings)
                a->trigger();
    };
    runSettings(true, true);
    EXPECT_EQ(appState().settings.displayPasswords, "1");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    // Cancel still re-applies the mask (here after the setting changed behind the dialog).
    appState().settings.displayPasswords = "0";
    // The dialog is ticked and then cancelled, so the setting must stay 0. The field was in clear
    // until now, so its mask can only come from being applied again.
    runSettings(true, false);
    EXPECT_EQ(appState().settings.displayPasswords, "0");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

TEST_F(MainWindowTest, LayoutAsTabledAtTwoSizes) {
    auto w = shown();
    // The second size is the minimum window, where Half stays at its floor of 184.
    for (QSize size : {QSize(720, 600), QSize(306, 331)}) {
        w->resize(size);
        QApplication::processEvents();
        // The rectangles below are worth comparing only if the window really took the size.
        ASSERT_EQ(w->size(), size);
        const QSize client = w->clientArea()->size();
        // The expected rectangles are computed from the client area, which is what the controls
        // are placed in, not from the window's outer size.
        for (const auto& [id, rect] : mainLayout(client.width(), client.height()))
            EXPECT_EQ(findControl(w->clientArea(), id)->geometry(), rect) << id;
    }
    const QSize client = w->clientArea()->size();
    // Half of 368 is 184, so a client height below it proves that the floor is in force and not
    // the plain half.
    ASSERT_LT(client.height(), 368);
    EXPECT_EQ(findControl(w->clientArea(), kConnectionsList)->geometry(),
              QRect(3, 184 + 21, client.width() - 6, client.height() - 184 - 24));
    // The window (its frame) cannot be made smaller than its minimum.
    w->resize(200, 200);
    QApplication::processEvents();
    EXPECT_EQ(w->frameGeometry().size(), QSize(306, 331));
}

// The Status column of Current Connections takes the list's free width (at least its tabled
// 200), and a status cut short shows whole in its tool tip.
TEST_F(MainWindowTest, StatusColumnTakesTheFreeWidthAndShowsCutTextInItsTip) {
    auto w = shown();
    QTreeWidget* list = w->connectionsList();
    const QString longStatus = QStringLiteral("Receiving ") + QString(80, u's') +
                               QStringLiteral(".bin: 1234567 of 9876543 bytes");
    // Put directly into the list, without a connection behind it. The list owns the row until it
    // is deleted at the end.
    auto* row = new QTreeWidgetItem(list, {QStringLiteral("Site"), longStatus});
    // Asks for the tip at a point 20 pixels inside the Status column. An earlier tip is hidden
    // first, so its text is not mistaken for the answer.
    auto tip = [&] {
        const QPoint at =
            list->visualItemRect(row).topLeft() + QPoint(list->columnWidth(0) + 20, 5);
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QToolTip::hideText();
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::text();
    };
    // The Status column gets what the name column leaves, but at least 200. A viewport of 694
    // gives 694 - 180 = 514; one of 350 would leave 170 and gives 200.
    auto fills = [&] {
        return list->columnWidth(1) ==
               std::max(200, list->viewport()->width() - list->columnWidth(0));
    };
    for (QSize size : {QSize(400, 350), QSize(700, 500), QSize(1400, 700)}) {
        w->resize(size);
        // Polled, because the column may follow the resize only after more events have been
        // handled.
        ASSERT_TRUE(test::waitFor([&] { return fills(); }, 3000))
            << size.width() << ": " << list->columnWidth(1) << " of " << list->viewport()->width();
        EXPECT_EQ(list->columnWidth(0), 180);
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << size.width();
    }
    // With the status fully visible the tip falls back to the general text of the list.
    EXPECT_EQ(tip(), w->toolTipText(kConnectionsList)); // whole at 1400 wide
    w->resize(400, 350);
    // The tip depends on the current column width, so the list must have shrunk before it is asked
    // again.
    ASSERT_TRUE(test::waitFor([&] { return list->viewport()->width() < 400; }, 3000));
    EXPECT_EQ(tip(), longStatus);
    QToolTip::hideText();
    delete row;
}

TEST(MainLayout, SplitAndTableValues) {
    // Both widths tested here give five twelfths rounded down: 301 gives 125, and the 600 used
    // below gives 250.
    EXPECT_EQ(mainLayoutSplit(301, 400).left, 125);
    // Half of 300 is 150, which is raised to the floor of 184; half of 500 is above it and stays
    // 250.
    EXPECT_EQ(mainLayoutSplit(300, 300).half, 184);
    EXPECT_EQ(mainLayoutSplit(300, 500).half, 250);
    const auto rects = mainLayout(600, 400); // L 250, Half 200
    // An id missing from the table gives an empty rectangle, which fails the comparison instead of
    // stopping the test.
    auto at = [&](int id) {
        for (const auto& [i, r] : rects)
            if (i == id)
                return r;
        return QRect();
    };
    EXPECT_EQ(at(1014), QRect(3, 0, 244, 16));
    EXPECT_EQ(at(1015), QRect(253, 0, 344, 16));
    // Ends at 18 + 179 = 197, which is 3 above Half. The connections list below starts at 200 + 21
    // and ends at 397, again 3 from the edge.
    EXPECT_EQ(at(1004), QRect(3, 18, 244, 179));
    EXPECT_EQ(at(1035), QRect(253, 18, 344, 179));
    EXPECT_EQ(at(1034), QRect(256, 131, 60, 16));
    EXPECT_EQ(at(1009), QRect(319, 108, 210, 20));
    EXPECT_EQ(at(1013), QRect(319, 129, 210, 20));
    EXPECT_EQ(at(1012), QRect(535, 24, 55, 30));
    EXPECT_EQ(at(1011), QRect(535, 126, 55, 50));
    EXPECT_EQ(at(1018), QRect(3, 203, 594, 16));
    EXPECT_EQ(at(1000), QRect(3, 221, 594, 176));
}

// The rectangle is moved first and then has to lie wholly inside the main window, which spans 100
// to 500 across and 100 to 400 down. 440 + 10 + 50 = 500 just fits, 441 ends at 501 and does not,
// and 50 + 10 = 60 is still left of 100. Without a fit there is no result.
TEST(MainLayout, ConnectionWindowsMoveOnlyWhenContained) {
    const QRect main(100, 100, 400, 300);
    EXPECT_EQ(shiftedIfContained(main, QRect(90, 90, 50, 50), 10, 10), QRect(100, 100, 50, 50));
    EXPECT_EQ(shiftedIfContained(main, QRect(440, 340, 50, 50), 10, 10), QRect(450, 350, 50, 50));
    EXPECT_FALSE(shiftedIfContained(main, QRect(441, 340, 50, 50), 10, 10));
    EXPECT_FALSE(shiftedIfContained(main, QRect(50, 150, 100, 50), 10, 0));
}

TEST_F(MainWindowTest, EnterRulesAndEscape) {
    addSite("one", "one.example");
    auto w = shown();
    // Enter in a site field opens a connection.
    for (int id : kFieldEdits) {
        // Taken anew for each field, so a failure names the one field where Enter did not open
        // exactly one connection.
        const int before = w->opens;
        f(*w, id)->setFocus();
        QTest::keyClick(f(*w, id), Qt::Key_Return);
        EXPECT_EQ(w->opens, before + 1) << id;
    }
    // Enter in the site list loads the site but opens nothing.
    w->siteList()->setFocus();
    w->siteList()->setCurrentRow(0);
    const int opens = w->opens;
    // The keypad's Enter is a key of its own in Qt. It is used here, while the other controls get
    // Return.
    QTest::keyClick(w->siteList(), Qt::Key_Enter);
    EXPECT_EQ(f(*w, kAddressEdit)->text(), QStringLiteral("one.example"));
    EXPECT_EQ(w->opens, opens);
    // Enter in the connections list shows the focused connection.
    w->connectionsList()->setFocus();
    QTest::keyClick(w->connectionsList(), Qt::Key_Return);
    EXPECT_EQ(w->shows, 1);
    // Enter on a focused button presses that button.
    auto* clear = findControl<QPushButton>(w->clientArea(), kClearButton);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Return);
    // The address was loaded from the list just above, so an empty field proves that Clear was
    // pressed. The unchanged count shows that Enter did not reach Go as well.
    EXPECT_TRUE(f(*w, kAddressEdit)->text().isEmpty());
    EXPECT_EQ(w->opens, opens);
    // Escape does nothing.
    QTest::keyClick(clear, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->exitRequested);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tidewell V1.0"));
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplateAndStartsInTheSiteList) {
    addSite("one", "one.example");
    auto w = shown();
    // Qt reports a focus widget only for an active window, so the check has to wait for
    // activation.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    EXPECT_EQ(QApplication::focusWidget(), w->siteList());
    QList<int> order;
    // The focus chain is a ring, so the walk ends on coming back to the window. Widgets without an
    // id and those that Tab does not stop at are left out.
    for (QWidget* c = w->nextInFocusChain(); c != w.get(); c = c->nextInFocusChain())
        if (controlIdOf(c) && (c->focusPolicy() & Qt::TabFocus))
            order << controlIdOf(c);
    EXPECT_EQ(order,
              (QList<int>{1004, 1005, 1006, 1007, 1008, 1009, 1013, 1012, 1001, 1010, 1011, 1000}));
}

TEST_F(MainWindowTest, ClickLoadsArrowKeysDoNotDoubleClickOpens) {
    addSite("a-site", "a.example");
    addSite("b-site", "b.example");
    auto w = shown();
    QListWidget* list = w->siteList();
    // The item rectangles are in viewport coordinates, so the mouse events go to the viewport and
    // not to the list.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(f(*w, kAddressEdit)->text(), QStringLiteral("b.example"));
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 0);
    // The current row has moved to a-site, but the fields still show b-site: moving the selection
    // alone loads nothing.
    EXPECT_EQ(f(*w, kAddressEdit)->text(), QStringLiteral("b.example"));
    EXPECT_EQ(w->opens, 0);
    const QPoint first = list->visualItemRect(list->item(0)).center();
    // Past the double-click interval, so the double-click below stands on its own.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first,
                      QApplication::doubleClickInterval() + 50);
    EXPECT_EQ(f(*w, kAddressEdit)->text(), QStringLiteral("a.example"));
    // Emptied, so the address found after the double click must have been loaded by it and not by
    // the click before.
    f(*w, kAddressEdit)->clear();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(f(*w, kAddressEdit)->text(), QStringLiteral("a.example"));
    EXPECT_EQ(w->opens, 1);

    // Delete in the site list runs the delete command, the keypad's Delete key too.
    BoxAnswerer answer(QMessageBox::Yes);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(appState().sites.count(), 1);
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete, Qt::KeypadModifier);
    EXPECT_EQ(answer.count, 2);
    EXPECT_EQ(appState().sites.count(), 0);
}

TEST_F(MainWindowTest, ExitWithoutConnectionsEndsWithinATickAndStoresTheRectangle) {
    auto w = shown();
    w->setGeometry(40, 50, 500, 420);
    QApplication::processEvents();
    const QRect r = w->frameGeometry(); // the frame rectangle is what is stored
    // Attached before the close, so the signal cannot be missed.
    QSignalSpy ended(w.get(), &SiteManagerWindow::ended);
    // Set to No, so a question asked by mistake would be counted and would also hold the exit
    // back.
    BoxAnswerer answer(QMessageBox::No);
    w->close(); // the close box asks to exit
    EXPECT_EQ(answer.count, 0);
    EXPECT_TRUE(w->exitRequested);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Attempting to close..."));
    // Closing just sets the request and the title; the end comes with a later timer tick, so the
    // event loop has to run.
    ASSERT_TRUE(ended.wait(1000));
    EXPECT_EQ(ended.first().first().toInt(), 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->timer()->isActive());
    EXPECT_FALSE(w->laidOut);
    const AppSettings& s = appState().settings;
    EXPECT_EQ(s.windowLeft, std::to_string(r.x()));
    EXPECT_EQ(s.windowTop, std::to_string(r.y()));
    // The stored right edge is left plus width. QRect::right() is one less: a frame at 40 with
    // width 500 stores 540, not 539.
    EXPECT_EQ(s.windowRight, std::to_string(r.x() + r.width()));
    EXPECT_EQ(s.windowBottom, std::to_string(r.y() + r.height()));
}

TEST_F(MainWindowTest, ExitWithConnectionsAnsweredNoChangesNothing) {
    CountingWindow w;
    // A connection window never started: the No path leaves it as it is, and no tick may
    // walk it either.
    for (QTimer* t : w.findChildren<QTimer*>())
        t->stop();
    ConnectionWindow open(std::make_shared<engine::Connection>());
    w.connectionRows().add(&open, QStringLiteral("Open"));
    BoxAnswerer answer(QMessageBox::No);
    w.requestExit();
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.caption, QStringLiteral("Exit?"));
    EXPECT_EQ(answer.text,
              QStringLiteral("You have open FTP connections.  Are you sure you want to exit?"));
    EXPECT_FALSE(w.exitRequested);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tidewell V1.0"));
}

TEST_F(MainWindowTest, StoredRectangleIsAppliedAndBadValuesKeepTheirCoordinate) {
    AppSettings& s = appState().settings;
    // A number is read from the front of the text: the leading space and the plus sign are
    // accepted, and reading stops at the x. The last two values are edges, not sizes, so the width
    // is 530 - 30 = 500 and the height 460 - 40 = 420.
    s.windowLeft = " 30";
    s.windowTop = "+40x";
    s.windowRight = "530";
    s.windowBottom = "460";
    {
        CountingWindow w;
        EXPECT_EQ(w.geometry(), QRect(30, 40, 500, 420));
    }
    // Neither text holds a number. Only the horizontal values are spoiled, so top 40 and bottom
    // 460 must still apply.
    s.windowLeft = "left";
    s.windowRight = "-";
    CountingWindow w;
    const QRect r = w.geometry();
    EXPECT_EQ(r.y(), 40);
    EXPECT_EQ(r.y() + r.height(), 460);
}

TEST_F(MainWindowTest, AStoredRectangleOffEveryScreenOrOutOfRangeStillGivesAVisibleWindow) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    AppSettings& s = appState().settings;
    // A 500 by 400 rectangle far to the upper left of the screen: the window is moved back into
    // view but keeps its size.
    s.windowLeft = "-5000";
    s.windowTop = "-4000";
    s.windowRight = "-4500";
    s.windowBottom = "-3600";
    {
        CountingWindow w;
        EXPECT_TRUE(w.geometry().intersects(screen)) << w.geometry().x();
        EXPECT_EQ(w.size(), QSize(500, 400));
    }
    // Right minus left is 4294967295, more than a 32-bit int holds, and top and bottom lie outside
    // that range themselves. The width must come out within the screen, and with the top below the
    // bottom the height falls to the minimum.
    s.windowLeft = "-2147483648";
    s.windowTop = "99999999999";
    s.windowRight = "2147483647";
    s.windowBottom = "-99999999999";
    CountingWindow w;
    EXPECT_TRUE(w.geometry().intersects(screen));
    EXPECT_LE(w.width(), std::max(screen.width(), kMainMinimumWidth));
    EXPECT_EQ(w.height(), kMainMinimumHeight);
}

// The first four arguments are the edges left, top, right and bottom, while the result has a width
// and a height.
TEST(MainLayout, PlaceOnScreens) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(placeOnScreens(10, 20, 410, 370, screens), QRect(10, 20, 400, 350));
    EXPECT_EQ(placeOnScreens(2000, 100, 2500, 500, screens), QRect(2000, 100, 500, 400));
    // Partly off its screen, or larger than it: moved into the screen's available area.
    EXPECT_EQ(placeOnScreens(-300, -10, 10, 400, screens), QRect(0, 0, 310, 410));
    // 1000 wide and 1500 high, on the second screen, which ends at 3200 and 1024. The height is
    // cut to 1024, and the left edge becomes 3200 - 1000 = 2200.
    EXPECT_EQ(placeOnScreens(3000, 500, 4000, 2000, screens), QRect(2200, 0, 1000, 1024));
    // Touches neither screen, so the first one in the list takes it at its corner.
    EXPECT_EQ(placeOnScreens(5000, 5000, 5400, 5350, screens), QRect(0, 0, 400, 350));
    // Right and bottom lie before left and top, so both sizes would be -50 and the minimum of 306
    // by 331 is used. The case with the extra argument below replaces that minimum.
    EXPECT_EQ(placeOnScreens(100, 100, 50, 50, screens), QRect(100, 100, 306, 331));
    EXPECT_EQ(placeOnScreens(0, 0, 100000, 100000, screens), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(placeOnScreens(100, 100, 50, 50, screens, QSize(400, 420)), QRect(100, 100, 400, 420));
    // With no screens to compare with, the rectangle stays where it is.
    EXPECT_EQ(placeOnScreens(-4000, 0, -3000, 400, {}), QRect(-4000, 0, 1000, 400));
}

TEST_F(MainWindowTest, MenusCarryCaptionsAndCommandIds) {
    CountingWindow w;
    QStringList menus;
    for (QAction* a : w.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "S&ites", "&Window", "&Help"}));
    const std::pair<int, const char*> items[] = {
        {32772, "Se&ttings..."},          {32771, "E&xit"},
        {32775, "S&ave site info to Site List"}, {32776, "D&elete selected site"},
        {32778, "&Connect to selected site"},    {32777, "&Help Topics"},
        {32773, "&About Tidewell..."},          {3520, "Minimize All Connections"},
        {3536, "Set All Connections to Default Positions"}};
    for (auto [id, caption] : items) {
        QAction* found = nullptr;
        // Commands are found by the id in the action's data, so an item can move to another menu
        // without failing this test.
        for (QAction* a : w.menuBar()->findChildren<QAction*>())
            if (a->data().toInt() == id)
                found = a;
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(found->text(), QString::fromLatin1(caption));
    }
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        if (a->data().toInt() == kCmdConnectSite)
            a->trigger();
    EXPECT_EQ(w.opens, 1);
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        if (a->data().toInt() == kCmdExit)
            a->trigger();
    // No connection is open, so the exit is requested at once and without a question.
    EXPECT_TRUE(w.exitRequested);
}

TEST_F(MainWindowTest, ToolTipsAndAccessibility) {
    auto w = shown();
    const int withTips[] = {1000, 1001, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013};
    for (int id : withTips) {
        const QString text = w->toolTipText(id);
        EXPECT_FALSE(text.isEmpty()) << id;
        EXPECT_LT(text.size(), 80) << id;
    }
    EXPECT_EQ(w->toolTipText(1001),
              QStringLiteral("Puts anonymous login information into the login & password boxes"));
    EXPECT_TRUE(w->toolTipText(1014).isEmpty());
    EXPECT_TRUE(w->toolTipText(kAddressEdit).contains("ftpes://"));
    EXPECT_TRUE(w->toolTipText(kAddressEdit).contains("ftps://"));
    EXPECT_TRUE(w->toolTipText(kAddressEdit).contains("sftp://"));

    // Asked through the tool tip event, answered with the control's text.
    QWidget* go = findControl(w->clientArea(), kGoButton);
    // Sent to the button itself, so the text has to arrive through the window's event handling and
    // not through a direct call.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), go->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(go, &help);
    EXPECT_EQ(QToolTip::text(), w->toolTipText(kGoButton));
    QToolTip::hideText();

    for (QWidget* c : w->clientArea()->findChildren<QWidget*>()) {
        const int id = controlIdOf(c);
        // The search also returns helper widgets inside the controls; those without an id need no
        // name.
        if (id == 0)
            continue;
        EXPECT_FALSE(c->accessibleName().isEmpty()) << id;
        EXPECT_EQ(c->accessibleDescription(), w->toolTipText(id)) << id;
    }
    // The accessible names are the captions without their marks: the colon of Default Dir: is
    // dropped, and so is the & of A&non.
    EXPECT_EQ(f(*w, kDefaultDirEdit)->accessibleName(), QStringLiteral("Default Dir"));
    EXPECT_EQ(findControl(w->clientArea(), kAnonButton)->accessibleName(), QStringLiteral("Anon."));
}

} // namespace
