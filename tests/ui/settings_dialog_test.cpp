// The Settings dialog: its pages, its controls, the proxy fields, and what it stores how.
#include "core/settings_file.h"
#include "core/transfer_options.h"
#include "ui/common/controls.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/settings_values.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tw;
using namespace tw::ui;

namespace {

// Control ids by page. The tab test expects each list to be visible just while its own tab is
// current, so a control added to the dialog needs its id in the matching list to be covered there.
const int kGeneral[] = {1014, 1005, 1027, 1046};
const int kConnection[] = {1015, 1006, 1018, 1007, 1019, 1008, 1041, 1043, 1044,
                           1045, 1016, 1047, 1017, 1060, 1061, 1062, 1063, 1064, 1065};

// Builds settings whose values differ from the fallbacks the store applies: attempts are 3 and not
// 1, idle minutes 30 and not 10, and the folders are not a bare slash. A test can therefore tell a
// value left alone from one replaced by its fallback. windowLeft and reservedLine have no field in
// the dialog; they are here to show that a store leaves them as they were.
AppSettings sample() {
    AppSettings s;
    applyDefaultSettings(s);
    s.emailAddress = "me@example.org";
    s.uploadFromDir = "/up/";
    s.downloadToDir = "/down/";
    s.connectAttempts = "3";
    s.useProxy = "0";
    s.proxyHost = "proxy.lan";
    s.proxyPort = "8021";
    s.idleMinutes = "30";
    s.windowLeft = "7";
    s.reservedLine = "keep me";
    return s;
}

// Both helpers hand back the result of the lookup unchecked and the tests dereference it directly,
// so a wrong id or widget type crashes the test instead of failing an expectation.
QLineEdit* edit(QWidget* d, int id) { return findControl<QLineEdit>(d, id); }
QCheckBox* check(QWidget* d, int id) { return findControl<QCheckBox>(d, id); }

// Runs the dialog modally and calls act on it once it is up.
int runWith(SettingsDialog& dialog, std::function<void()> act) {
    // exec() blocks, so the work is queued first and runs from the dialog's own event loop.
    // Capturing act by reference is sound because this function does not return before exec()
    // does. act has to close the dialog, or exec() keeps waiting.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        act();
    });
    return dialog.exec();
}

// Runs the store on plain field values, with no dialog, so the rules for folders and numbers are
// checked apart from the input limits of the edit controls.
TEST(SettingsValues, StoreNormalises) {
    struct Case {
        const char* upload;
        const char* attempts;
        const char* idle;
        const char* wantUpload;
        const char* wantAttempts;
        const char* wantIdle;
    };
    const Case cases[] = {
        {"", "", "", "/", "1", "10"},
        {"/home/me/", "9999", "9999", "/home/me/", "9999", "9999"},
        {"/home/me", "0", "0", "/home/me/", "1", "10"},
        {"C:\\dir\\", "10000", "10000", "C:\\dir\\/", "1", "10"},
        {" spaced ", "  12", "007", " spaced /", "12", "7"},
        {"/x/", "5abc", "abc", "/x/", "5", "10"},
        {"/x/", "99999999999999999999", "-5", "/x/", "1", "10"},
    };
    for (const Case& c : cases) {
        SettingsFields f;
        f.uploadFromDir = c.upload;
        f.downloadToDir = c.upload;
        f.connectAttempts = c.attempts;
        f.idleMinutes = c.idle;
        // Fresh settings for each case, so a result cannot be left over from the case before.
        AppSettings s = sample();
        storeSettingsFields(f, s);
        EXPECT_EQ(s.uploadFromDir, c.wantUpload) << c.upload;
        EXPECT_EQ(s.downloadToDir, c.wantUpload) << c.upload;
        EXPECT_EQ(s.connectAttempts, c.wantAttempts) << c.attempts;
        EXPECT_EQ(s.idleMinutes, c.wantIdle) << c.idle;
        EXPECT_EQ(s.windowLeft, "7");
        EXPECT_EQ(s.reservedLine, "keep me");
    }
}

// Unlike the folders and numbers, these texts pass through untouched: outer spaces stay, and an
// empty port replaces the sample's 8021 with an empty string. Switches are stored as the strings 1
// and 0.
TEST(SettingsValues, SwitchesAndTextsAsTyped) {
    SettingsFields f;
    f.emailAddress = " me@x ";
    f.proxyHost = " host ";
    f.proxyPort = "";
    f.displayPasswords = true;
    f.useProxy = false;
    f.dragWithMainWindow = true;
    AppSettings s = sample();
    storeSettingsFields(f, s);
    EXPECT_EQ(s.emailAddress, " me@x ");
    EXPECT_EQ(s.proxyHost, " host ");
    EXPECT_EQ(s.proxyPort, "");
    EXPECT_EQ(s.displayPasswords, "1");
    EXPECT_EQ(s.useProxy, "0");
    EXPECT_EQ(s.dragWithMainWindow, "1");
}

TEST(SettingsDialog, TabsShowOnlyTheirControlsAtTheirRectangles) {
    AppSettings s = sample();
    SettingsDialog d(s, nullptr);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(d.tabs()->count(), 2);
    EXPECT_EQ(d.tabs()->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(d.tabs()->tabText(1), QStringLiteral("Connection"));
    EXPECT_EQ(d.tabs()->currentIndex(), 0);
    // isVisible() is true just when the parents are visible too, so this check means something
    // only after the dialog has been shown.
    auto shown = [&](const int* ids, size_t n, bool visible) {
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(findControl(&d, ids[i])->isVisible(), visible) << ids[i];
    };
    shown(kGeneral, std::size(kGeneral), true);
    shown(kConnection, std::size(kConnection), false);
    d.tabs()->setCurrentIndex(1);
    shown(kGeneral, std::size(kGeneral), false);
    shown(kConnection, std::size(kConnection), true);
    // Going back to the first tab checks that leaving a page hides its controls again, not merely
    // that entering one shows them.
    d.tabs()->setCurrentIndex(0);
    shown(kGeneral, std::size(kGeneral), true);
    shown(kConnection, std::size(kConnection), false);

    // These pixel positions hold at the 9 pixel font that the test main sets; a larger desktop
    // font may lay the dialog out differently.
    EXPECT_EQ(findControl(&d, 1046)->geometry(), QRect(30, 95, 280, 35));
    EXPECT_EQ(findControl(&d, 1019)->geometry(), QRect(15, 94, 185, 19));
    EXPECT_EQ(findControl(&d, 1045)->geometry(), QRect(226, 119, 60, 19));
    // Two edits on different pages share one rectangle, so showing both pages' controls at once
    // would put one on top of the other.
    EXPECT_EQ(findControl(&d, 1006)->geometry(), findControl(&d, 1005)->geometry());
    EXPECT_EQ(findControl<QLabel>(&d, 1019)->text(),
              QStringLiteral("Default number of connect attempts:"));
    EXPECT_TRUE(findControl<QLabel>(&d, 1014)->alignment() & Qt::AlignRight);
    // Every control fits inside the dialog.
    for (QWidget* c : d.findChildren<QWidget*>())
        if (controlIdOf(c)) {
            EXPECT_TRUE(d.rect().contains(c->geometry())) << controlIdOf(c);
        }
    EXPECT_EQ(edit(&d, 1008)->text(), QStringLiteral("3"));
    EXPECT_EQ(edit(&d, 1043)->text(), QStringLiteral("proxy.lan"));
}

TEST(SettingsDialog, LimitsAndProxyFields) {
    AppSettings s = sample();
    SettingsDialog d(s, nullptr);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.tabs()->setCurrentIndex(1);
    const std::pair<int, int> limits[] = {{1005, 64}, {1006, 64}, {1007, 64}, {1008, 4},
                                          {1043, 64}, {1045, 6},  {1047, 4}};
    // The sample has the proxy off, which leaves the proxy edits disabled and deaf to typed keys.
    // setChecked() is not a click, so the fields are brought up to date by an explicit call; the
    // mouse clicks further down need none.
    check(&d, 1041)->setChecked(true);
    d.updateProxyFields();
    for (auto [id, limit] : limits) {
        QLineEdit* e = edit(&d, id);
        e->clear();
        // Eighty characters exceed the largest limit of 64, and digits are used because the
        // numeric fields refuse letters.
        QTest::keyClicks(e, QString(80, u'5'));
        EXPECT_EQ(e->text().size(), limit) << id;
    }
    // A refused letter is dropped by itself: typing 1x2 leaves 12, so the keys after it still
    // count.
    for (int id : {1008, 1045, 1047}) {
        edit(&d, id)->clear();
        QTest::keyClicks(edit(&d, id), QStringLiteral("1x2"));
        EXPECT_EQ(edit(&d, id)->text(), QStringLiteral("12")) << id;
    }
    // Clearing Use Proxy disables the fields and keeps their texts.
    edit(&d, 1043)->setText(QStringLiteral("gate"));
    QTest::mouseClick(check(&d, 1041), Qt::LeftButton);
    EXPECT_FALSE(check(&d, 1041)->isChecked());
    EXPECT_FALSE(edit(&d, 1043)->isEnabled());
    EXPECT_FALSE(edit(&d, 1045)->isEnabled());
    EXPECT_EQ(edit(&d, 1043)->text(), QStringLiteral("gate"));
    // Stores into the settings given to the constructor without closing the dialog. The host is
    // written even though its field is disabled, so switching the proxy off does not lose it.
    d.storeSettings();
    EXPECT_EQ(s.proxyHost, "gate");
    EXPECT_EQ(s.useProxy, "0");
    QTest::mouseClick(check(&d, 1041), Qt::LeftButton);
    EXPECT_TRUE(edit(&d, 1043)->isEnabled());
}

TEST(SettingsDialog, ProxyFieldsStartDisabledUnlessUseProxy) {
    AppSettings s = sample();
    {
        // The first dialog is gone before the settings change. The fields are filled and enabled
        // by the constructor, so neither dialog has to be shown.
        SettingsDialog d(s, nullptr);
        EXPECT_FALSE(edit(&d, 1043)->isEnabled());
        EXPECT_FALSE(check(&d, 1041)->isChecked());
    }
    s.useProxy = "1";
    s.dragWithMainWindow = "1";
    s.displayPasswords = "1";
    SettingsDialog d(s, nullptr);
    EXPECT_TRUE(edit(&d, 1043)->isEnabled());
    EXPECT_TRUE(check(&d, 1041)->isChecked());
    EXPECT_TRUE(check(&d, 1046)->isChecked());
    EXPECT_TRUE(check(&d, 1027)->isChecked());
}

// The close box stores yet returns Rejected, just as Cancel does, so a caller cannot tell from the
// result code whether the settings changed.
TEST(SettingsDialog, OkAndCloseBoxStoreCancelAndEscapeDiscard) {
    struct Way {
        const char* name;
        std::function<void(SettingsDialog&)> leave;
        bool stores;
        int result;
    };
    const Way ways[] = {
        {"ok", [](SettingsDialog& d) { findControl<QPushButton>(&d, 1)->click(); }, true,
         QDialog::Accepted},
        {"enter", [](SettingsDialog& d) { QTest::keyClick(edit(&d, 1005), Qt::Key_Return); },
         true, QDialog::Accepted},
        {"close box", [](SettingsDialog& d) { d.close(); }, true, QDialog::Rejected},
        {"cancel", [](SettingsDialog& d) { findControl<QPushButton>(&d, 2)->click(); }, false,
         QDialog::Rejected},
        {"escape", [](SettingsDialog& d) { QTest::keyClick(edit(&d, 1005), Qt::Key_Escape); },
         false, QDialog::Rejected},
    };
    for (const Way& way : ways) {
        AppSettings s = sample();
        // Declared before the dialog that receives its address, so it is destroyed after it.
        std::mutex lock;
        SettingsDialog d(s, &lock);
        const int result = runWith(d, [&] {
            edit(&d, 1005)->setText(QStringLiteral("new@example.org"));
            // An empty folder and a zero show that leaving the dialog applies the same rules as
            // the direct store: they come out as / and 10.
            edit(&d, 1006)->setText(QString());
            edit(&d, 1047)->setText(QStringLiteral("0"));
            edit(&d, 1005)->setFocus();
            way.leave(d);
        });
        EXPECT_EQ(result, way.result) << way.name;
        if (way.stores) {
            EXPECT_EQ(s.emailAddress, "new@example.org") << way.name;
            EXPECT_EQ(s.uploadFromDir, "/") << way.name;
            EXPECT_EQ(s.idleMinutes, "10") << way.name;
        } else {
            EXPECT_EQ(s.emailAddress, "me@example.org") << way.name;
            EXPECT_EQ(s.uploadFromDir, "/up/") << way.name;
            EXPECT_EQ(s.idleMinutes, "30") << way.name;
        }
        EXPECT_EQ(s.reservedLine, "keep me");
    }
}

TEST(SettingsDialog, EveryControlHasAnAccessibleName) {
    AppSettings s = sample();
    SettingsDialog d(s, nullptr);
    // Widgets without a control id, such as the inner parts of the tab widget, are passed over.
    for (QWidget* c : d.findChildren<QWidget*>())
        if (controlIdOf(c)) {
            EXPECT_FALSE(c->accessibleName().isEmpty()) << controlIdOf(c);
        }
    EXPECT_EQ(edit(&d, 1005)->accessibleName(), QStringLiteral("Email Address"));
    EXPECT_EQ(edit(&d, 1047)->accessibleName(), QStringLiteral("Disconnect after"));
    EXPECT_EQ(check(&d, 1046)->accessibleName(),
              QStringLiteral("Drag connection windows with main window if they are completely "
                             "within the main window"));
}

// Simultaneous transfers and the limits: shown from the options, stored on OK (held to their
// ranges, an unreadable field keeps its value), left alone on Cancel, named for a reader.
TEST(SettingsDialog, SimultaneousTransfersAndLimits) {
    struct Row {
        const char* name;
        QString simultaneous, down, up;
        bool ok;
        TransferOptions expected;
    };
    // Given in the order simultaneous, download, upload. Nonzero starting values for the first two
    // let the rows tell a kept value from a zero.
    const TransferOptions start{3, 100, 0};
    // Here a number out of range goes to the nearest bound, unlike the connect attempts: 25
    // becomes 10 and 0 becomes 1. For the two limits 0 is a valid value and is kept.
    const Row rows[] = {
        {"typed", "4", "250", "64", true, {4, 250, 64}},
        {"held to 1-10", "25", "0", "0", true, {10, 0, 0}},
        {"zero is one", "0", "100", "0", true, {1, 100, 0}},
        {"empty keeps", "", "", "7", true, {3, 100, 7}},
        {"cancel", "9", "9", "9", false, {3, 100, 0}},
    };
    for (const Row& row : rows) {
        AppSettings s = sample();
        SettingsDialog d(s, nullptr);
        TransferOptions o = start;
        // Fills the three fields at once, before the dialog runs, and the dialog writes back
        // through this pointer on OK.
        d.setTransferOptions(&o);
        EXPECT_EQ(edit(&d, SettingsDialog::kSimultaneousControl)->text(), QStringLiteral("3"));
        EXPECT_EQ(edit(&d, SettingsDialog::kDownloadLimitControl)->text(), QStringLiteral("100"));
        runWith(d, [&] {
            edit(&d, SettingsDialog::kSimultaneousControl)->setText(row.simultaneous);
            edit(&d, SettingsDialog::kDownloadLimitControl)->setText(row.down);
            edit(&d, SettingsDialog::kUploadLimitControl)->setText(row.up);
            findControl<QPushButton>(&d, row.ok ? 1 : 2)->click();
        });
        EXPECT_EQ(o, row.expected) << row.name;
    }
    AppSettings s = sample();
    SettingsDialog d(s, nullptr);
    EXPECT_EQ(edit(&d, SettingsDialog::kSimultaneousControl)->accessibleName(),
              QStringLiteral("Simultaneous transfers"));
    EXPECT_EQ(findControl<QLabel>(&d, 1062)->text(),
              QStringLiteral("Download limit (KiB/s, 0 for none):"));

    // Options.dat keeps them; a hand-edited value out of range is held to it.
    OptionsFile file;
    TransferOptions{6, 512, 128}.storeInto(file);
    EXPECT_EQ(TransferOptions::from(file), (TransferOptions{6, 512, 128}));
    // Just two of the three options are overwritten, so the download limit must still read 512
    // while 99 comes back as 10 and -5 as 0.
    file.set(kSimultaneousTransfersOption, "99");
    file.set(kUploadLimitOption, "-5");
    EXPECT_EQ(TransferOptions::from(file), (TransferOptions{10, 512, 0}));
    // With nothing stored the count is 2, which differs from the lower bound of 1 that a typed
    // zero gets.
    EXPECT_EQ(TransferOptions::from(OptionsFile{}).simultaneous, 2);
}

} // namespace
