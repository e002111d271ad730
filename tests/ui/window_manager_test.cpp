// Under a real window manager (openbox on an X server of the test's own, 1280 x 1000): windows
// sit at their tabled frame rectangles and keep them across a save and a start, and every
// caption of every window stays whole, on the screen, at large fonts and scales.
//
// The UnderWindowManager tests start the session and run the FramePlacement and TextFits cases
// in a child process on its display, with each case's environment; run on their own (offscreen)
// those cases skip. With TW_SCREENSHOT_DIR set, the cases leave a screenshot of every window.
#include "../finder/finder_pages.h"
#include "../finder/page_server.h"
#include "connection_fixture.h"
#include "core/settings_file.h"
#include "finder/finder_search.h"
#include "ui/common/app_state.h"
#include "ui/common/column_fit.h"
#include "ui/common/controls.h"
#include "ui/common/message_box.h"
#include "ui/common/password_keeper.h"
#include "ui/common/window_frame.h"
#include "ui/common/wrap_buttons.h"
#include "ui/connection/connection_window.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/name_prompt_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/text_reader_window.h"
#include "ui/finder/finder_window.h"
#include "ui/dialogs/help_topics.h"
#include "ui/main/main_ids.h"
#include "ui/main/site_manager_window.h"
#include "ui_test_util.h"
#include "x11_session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utime.h>

namespace tw::ui {
namespace {

using test::waitFor;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the driver

struct Case {
    const char* name;
    std::map<std::string, std::string> env;
};

void runUnderOpenbox(const std::string& filter, const std::vector<Case>& cases,
                     const std::string& screen = "1280x1000x24") {
    const std::string missing = test::X11Session::missing();
    if (!missing.empty())
        GTEST_SKIP() << "needs " << missing << " (scripts/deps installs them)";
    test::X11Session session(screen);
    ASSERT_TRUE(session.ok()) << "Xvfb with openbox did not start";
    for (const Case& c : cases) {
        const auto run = session.runCases(filter, c.env);
        EXPECT_EQ(run.status, 0) << c.name << ":\n" << run.output;
        EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << c.name << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << c.name << run.output;
    }
}

TEST(UnderWindowManager, WindowsSitAtTheirFrameRectangles) {
    runUnderOpenbox("FramePlacement.*", {{"at the tables' font", {}}});
}

TEST(UnderWindowManager, CaptionsStayWholeAtLargeFontsAndScales) {
    const std::map<std::string, std::string> desktop = {{"TW_TEST_DESKTOP_FONT", "1"}};
    auto with = [&](std::map<std::string, std::string> env) {
        env.insert(desktop.begin(), desktop.end());
        return env;
    };
    runUnderOpenbox("TextFits.*",
                    {{"the desktop's font", with({})},
                     {"a 150 dpi font, no scaling",
                      with({{"QT_FONT_DPI", "150"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}})},
                     {"a 150 dpi screen, scaled", with({{"QT_FONT_DPI", "150"}})},
                     {"scale factor 2", with({{"QT_SCALE_FACTOR", "2"}})}});
}

// A small screen, with the desktop's font and with a large one: questions, notices and the
// help still fit; the help at twice the scale too (512 x 384 pixels of the layout).
TEST(UnderWindowManager, QuestionsAndHelpFitASmallScreen) {
    const std::map<std::string, std::string> desktop = {{"TW_TEST_DESKTOP_FONT", "1"}};
    auto with = [&](std::map<std::string, std::string> env) {
        env.insert(desktop.begin(), desktop.end());
        return env;
    };
    const Case largeFont = {"a 150 dpi font, no scaling",
                            with({{"QT_FONT_DPI", "150"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}})};
    runUnderOpenbox("TextFits.QuestionsAndNotices*:TextFits.Help*",
                    {{"the desktop's font", with({})}, largeFont}, "1024x768x24");
    runUnderOpenbox("TextFits.Help*", {{"scale factor 2", with({{"QT_SCALE_FACTOR", "2"}})}},
                    "1024x768x24");
}

// ---------------------------------------------------------------- the cases

#define REQUIRE_WINDOW_MANAGER()                                                                   \
    if (!std::getenv("TW_UNDER_WM"))                                                               \
    GTEST_SKIP() << "runs under openbox, from UnderWindowManager"

// The frame rectangle as the platform knows it now (the widget's copy may lag behind).
QRect frameOf(const QWidget* w) {
    return w->windowHandle() ? w->windowHandle()->frameGeometry() : w->frameGeometry();
}

// Framed by the window manager, and placed for good (a second placement included).
bool framed(QWidget* w) {
    const bool done = waitFor(
        [w] {
            return w->isVisible() && frameOf(w) != w->geometry() &&
                   !w->findChild<QObject*>(QStringLiteral("tw_frameKeeper"));
        },
        5000);
    if (!done)
        ADD_FAILURE() << "not framed: " << w->isVisible() << " frame " << frameOf(w).x() << ","
                      << frameOf(w).y() << " " << frameOf(w).width() << "x" << frameOf(w).height()
                      << " client " << w->geometry().x() << "," << w->geometry().y() << " keeper "
                      << bool(w->findChild<QObject*>(QStringLiteral("tw_frameKeeper")));
    return done;
}

void screenshot(const QString& name) {
    const char* dir = std::getenv("TW_SCREENSHOT_DIR");
    if (!dir)
        return;
    QTest::qWait(150); // let the window manager and the window paint
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR") +
                          qEnvironmentVariable("QT_FONT_DPI") +
                          qEnvironmentVariable("QT_ENABLE_HIGHDPI_SCALING");
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(dir), name, scale));
}

class Settings {
public:
    Settings() {
        applyDefaultSettings(appState().settings);
        appState().settings.uploadFromDir = "/tmp/";
    }
};

// The connection window's connect fails at once (nothing listens on port 1).
ConnectionWindow* openConnection(SiteManagerWindow& main, const char* name) {
    main.clearSiteFields();
    main.field(kNameEdit)->setText(QString::fromLatin1(name));
    main.field(kAddressEdit)->setText(QStringLiteral("127.0.0.1"));
    main.field(kPortEdit)->setText(QStringLiteral("1"));
    main.openSiteConnection();
    return main.openConnections().empty() ? nullptr : main.openConnections().front();
}

void closeConnections(SiteManagerWindow& main) {
    for (ConnectionWindow* w : std::vector(main.openConnections())) {
        waitFor([w] { return w->connection().getState() == engine::ConnectionState::Idle; });
        delete w;
    }
}

// No frame seen is remembered, so the frame can only come from the window manager's answer to
// the request.
TEST(FramePlacement, TheFrameIsKnownBeforeTheFirstShow) {
    REQUIRE_WINDOW_MANAGER();
    {
        // The window manager has framed a window before (it may be slow to start on a busy
        // machine); what was learned from that one is forgotten.
        QWidget first;
        first.show();
        ASSERT_TRUE(framed(&first));
        forgetSeenFrames();
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Frame extents"));
    const QMargins before = frameMargins(&window);
    EXPECT_FALSE(before.isNull());
    window.show();
    ASSERT_TRUE(framed(&window));
    EXPECT_EQ(before, window.windowHandle()->frameMargins());
}

// A window manager that does not answer the request: the window is placed again once it has
// been framed.
TEST(FramePlacement, WithoutAnAnswerTheWindowIsPlacedAgainOnceFramed) {
    REQUIRE_WINDOW_MANAGER();
    struct Unanswered {
        Unanswered() {
            setFrameRequestsEnabled(false);
            forgetSeenFrames();
        }
        ~Unanswered() { setFrameRequestsEnabled(true); }
    } unanswered;
    Settings settings;
    AppSettings& s = appState().settings;
    s.windowLeft = "120";
    s.windowTop = "80";
    s.windowRight = "620";
    s.windowBottom = "500";
    SiteManagerWindow main;
    main.show();
    EXPECT_TRUE(waitFor([&] { return frameOf(&main) == QRect(120, 80, 500, 420); }, 3000))
        << frameOf(&main).x() << "," << frameOf(&main).y() << " " << frameOf(&main).width() << "x"
        << frameOf(&main).height();
}

TEST(FramePlacement, MainConnectionAndFinderWindowsAtTheirTabledFrames) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    appState().settings.dragWithMainWindow = "0";
    SiteManagerWindow main;
    main.show();
    ASSERT_TRUE(framed(&main));
    // The default 0,0-400,350 is the frame: the title bar is on the screen.
    EXPECT_TRUE(waitFor([&] { return frameOf(&main) == QRect(0, 0, 400, 350); }, 3000));
    EXPECT_GT(main.geometry().top(), 0);

    ConnectionWindow* c = openConnection(main, "Frames");
    ASSERT_TRUE(c && framed(c));
    EXPECT_TRUE(waitFor([&] { return frameOf(c) == QRect(3, 25, 394, 322); }, 3000));
    screenshot("placement-connection");

    // "Set All Connections to Default Positions" after the main window has moved; a hidden
    // window is placed too and stays hidden.
    ConnectionWindow* hidden = openConnection(main, "Hidden");
    ASSERT_TRUE(hidden && framed(hidden));
    const QRect g = hidden->geometry(), f = frameOf(hidden);
    const QMargins decorations(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                               f.bottom() - g.bottom());
    hidden->hide();
    main.move(150, 120);
    ASSERT_TRUE(waitFor([&] { return frameOf(&main).topLeft() == QPoint(150, 120); }, 5000));
    main.setAllConnectionsToDefaultPositions();
    const QRect expected(153, 145, 394, 322);
    EXPECT_TRUE(waitFor([&] { return frameOf(c) == expected; }, 5000))
        << frameOf(c).x() << "," << frameOf(c).y();
    EXPECT_FALSE(hidden->isVisible());
    // Shown again, its client area sits inside that frame (Qt may not learn a re-shown
    // window's frame again, so the client rectangle is compared).
    hidden->show();
    EXPECT_TRUE(waitFor([&] { return hidden->geometry() == expected.marginsRemoved(decorations); }))
        << hidden->geometry().x() << "," << hidden->geometry().y();

    // The Finder takes the same rule from the main window's frame.
    test::PageServer server({.page = test::pageHead() + test::pageTail()});
    ASSERT_TRUE(server.ok());
    test::ProxyEnv proxy(server.proxyUrl());
    QPointer<FinderWindow> finder = FinderWindow::open(main, &main, "frames", "me@example.org");
    ASSERT_TRUE(framed(finder));
    EXPECT_TRUE(waitFor([&] { return frameOf(finder) == QRect(153, 145, 394, 322); }, 3000));
    EXPECT_EQ(frameOf(finder), FinderWindow::placementFor(frameOf(&main)));
    screenshot("placement-finder");
    EXPECT_TRUE(waitFor([&] { return !finder->searching(); }));
    finder->close();
    closeConnections(main);
    EXPECT_TRUE(finder::waitForRunningSearches(10s));
}

TEST(FramePlacement, TheStoredFrameComesBackWithoutDrift) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    for (const QRect frame : {QRect(0, 0, 400, 350), QRect(137, 91, 600, 520)}) {
        AppSettings& s = appState().settings;
        s.windowLeft = std::to_string(frame.left());
        s.windowTop = std::to_string(frame.top());
        s.windowRight = std::to_string(frame.left() + frame.width());
        s.windowBottom = std::to_string(frame.top() + frame.height());
        for (int start = 0; start < 3; ++start) {
            SiteManagerWindow main;
            main.show();
            ASSERT_TRUE(framed(&main));
            EXPECT_TRUE(waitFor([&] { return frameOf(&main) == frame; }, 3000))
                << "start " << start << ": " << frameOf(&main).x() << "," << frameOf(&main).y();
            QSignalSpy ended(&main, &SiteManagerWindow::ended);
            main.requestExit();
            ASSERT_TRUE(ended.wait(3000));
            EXPECT_EQ(s.windowLeft, std::to_string(frame.left()));
            EXPECT_EQ(s.windowTop, std::to_string(frame.top()));
            EXPECT_EQ(s.windowRight, std::to_string(frame.left() + frame.width()));
            EXPECT_EQ(s.windowBottom, std::to_string(frame.top() + frame.height()));
        }
    }
}

// ---- text that fits

QString plain(const QString& caption) {
    QString text = caption;
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// The room a control's caption has, measured with the metrics of its style.
QRect captionRoom(const QWidget* w) {
    const QStyle* style = w->style();
    if (qobject_cast<const WrapPushButton*>(w))
        return w->rect().adjusted(3, 1, -3, -1);
    if (qobject_cast<const QPushButton*>(w)) {
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
        return w->rect().adjusted(frame, frame, -frame, -frame);
    }
    if (qobject_cast<const QCheckBox*>(w)) {
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                              style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        return w->rect().adjusted(indicator, 0, 0, 0);
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->rect().adjusted(8, 0, -8, 0);
    return w->contentsRect();
}

QString captionOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return plain(b->text());
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return plain(g->title());
    return {};
}

// Every caption of the window whole at the user's font, every control inside the window and
// the window inside the screen's available area.
void expectWholeAndOnScreen(QWidget* window, const QString& what) {
    ASSERT_TRUE(framed(window)) << what.toStdString();
    screenshot(what);
    const QRect screen = window->screen()->availableGeometry();
    // The window manager may still be carrying out a second placement.
    waitFor([&] { return screen.contains(frameOf(window)); }, 3000);
    const QRect frame = frameOf(window);
    EXPECT_TRUE(screen.contains(frame))
        << what.toStdString() << ": window beyond the screen, at " << frame.x() << "," << frame.y()
        << " " << frame.width() << "x" << frame.height() << " widget frame "
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " visible "
        << window->isVisible() << " handle " << (window->windowHandle() != nullptr);
    const int userPixels = QFontInfo(QApplication::font()).pixelSize();
    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || (controlIdOf(w) == 0 && captionOf(w).isEmpty()))
            continue;
        const std::string name = what.toStdString() + " " + w->objectName().toStdString() + " \"" +
                                 captionOf(w).toStdString() + "\"";
        // Inside its parent (nothing cut off by the window's edge) and on the screen.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name;
        EXPECT_TRUE(screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << name;
        const QString caption = captionOf(w);
        if (caption.isEmpty())
            continue;
        ++checked;
        EXPECT_GE(QFontInfo(w->font()).pixelSize(), userPixels) << name << ": font shrunk";
        const QFontMetrics metrics(w->font());
        const QRect room = captionRoom(w);
        const bool wraps = qobject_cast<WrapPushButton*>(w) || qobject_cast<WrapCheckBox*>(w) ||
                           (qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap());
        const QRect need = metrics.boundingRect(room, wraps ? int(Qt::TextWordWrap) : 0, caption);
        EXPECT_LE(need.width(), room.width()) << name << ": cut at the side";
        EXPECT_LE(need.height(), room.height()) << name << ": cut at the top or bottom";
    }
    EXPECT_GT(checked, 0) << what.toStdString();
}

TEST(TextFits, SiteManagerAndConnectionWindowInEveryView) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    SiteManagerWindow main;
    main.show();
    main.refreshSiteList();
    expectWholeAndOnScreen(&main, QStringLiteral("site-manager"));

    ConnectionWindow* c = openConnection(main, "Fits");
    ASSERT_TRUE(c && framed(c));
    // The main window has grown as much as the connection window needs: the default position
    // still lies within it (and the connection window moves with it).
    EXPECT_TRUE(waitFor([&] { return frameOf(&main).contains(frameOf(c)); }, 3000));
    for (auto [view, name] : {std::pair{ViewMode::NormalView, "normal"},
                              {ViewMode::ActivityView, "activity"},
                              {ViewMode::ReceiveQueueView, "queue"},
                              {ViewMode::UploadView, "upload"}}) {
        c->setView(view);
        expectWholeAndOnScreen(c, QStringLiteral("connection-%1").arg(QLatin1String(name)));
    }
    closeConnections(main);
}

// The note of where saved passwords went, in the status line: whole, below every control.
TEST(TextFits, SiteManagerWithAPasswordNote) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    SiteManagerWindow main;
    main.show();
    ASSERT_TRUE(framed(&main));
    main.showPasswordNote(PasswordKeeper::noKeyringText());
    QStatusBar* bar = main.statusBar();
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }, 3000));
    expectWholeAndOnScreen(&main, QStringLiteral("site-manager-note"));
    const int barTop = bar->mapTo(&main, QPoint(0, 0)).y();
    for (QWidget* w : main.centralWidget()->findChildren<QWidget*>()) {
        if (!w->isVisible() || controlIdOf(w) == 0)
            continue;
        EXPECT_LE(w->mapTo(&main, QPoint(0, w->height())).y(), barTop)
            << w->objectName().toStdString() << " under the status line";
    }
    auto* label = bar->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), PasswordKeeper::noKeyringText());
    EXPECT_TRUE(label->isVisible());
}

TEST(TextFits, SettingsNamePromptAndAbout) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    {
        SettingsDialog dialog(appState().settings, nullptr);
        dialog.show();
        expectWholeAndOnScreen(&dialog, QStringLiteral("settings-general"));
        dialog.findChild<QTabWidget*>()->setCurrentIndex(1);
        expectWholeAndOnScreen(&dialog, QStringLiteral("settings-connection"));
    }
    for (auto [title, prompt, ok] : {std::tuple{"Rename File", "Renaming a file...", "Rename"},
                                     {"Make Directory", "Making a directory...", "Make Dir"}}) {
        NamePromptDialog prompter;
        prompter.title = title;
        prompter.prompt = prompt;
        prompter.okCaption = ok;
        QTimer::singleShot(0, &prompter, [&] {
            expectWholeAndOnScreen(&prompter, QStringLiteral("name-prompt-%1").arg(ok));
            prompter.reject();
        });
        prompter.exec();
    }
    AboutDialog about;
    about.show();
    expectWholeAndOnScreen(&about, QStringLiteral("about"));
}

TEST(TextFits, FinderAndTextReader) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    SiteManagerWindow main;
    main.show();
    ASSERT_TRUE(framed(&main));
    test::PageServer server({.page = test::pageHead() +
                                     test::anonRecord("ftp.one.org", "21", {"/a.mp3"}) +
                                     test::pageTail()});
    ASSERT_TRUE(server.ok());
    test::ProxyEnv proxy(server.proxyUrl());
    QPointer<FinderWindow> finder = FinderWindow::open(main, &main, "fits", "me@example.org");
    EXPECT_TRUE(waitFor([&] { return !finder->searching(); }));
    expectWholeAndOnScreen(finder, QStringLiteral("finder"));
    finder->close();
    EXPECT_TRUE(finder::waitForRunningSearches(10s));

    // A big fixed font makes a big reader: never larger than the screen.
    TextReaderWindow reader;
    reader.title = "Reading: notes.txt";
    reader.setText(std::string(3000, 'x') + "\r\nend");
    reader.start();
    ASSERT_TRUE(framed(&reader));
    screenshot(QStringLiteral("text-reader"));
    EXPECT_TRUE(waitFor(
        [&] { return reader.screen()->availableGeometry().contains(frameOf(&reader)); }, 3000));
    reader.reject();
}

// ---- the check boxes of multi-line captions

// The ink of `image` within `area`: pixels far from the background of its corner.
QRect inkIn(const QImage& image, const QRect& area) {
    const QRgb background = image.pixel(area.topLeft());
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qGray(p) - qGray(background)) > 60)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

// "Hold Xfers" and "Send Queue Priority" wrap inside their boxes: drawn whole (no glyph
// reaches an edge of the box) and the box's own hints ask no more than the box has.
TEST(TextFits, CheckBoxCaptionsWholeInTheirBoxes) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    SiteManagerWindow main;
    main.show();
    ConnectionWindow* c = openConnection(main, "Boxes");
    ASSERT_TRUE(c && framed(c));
    c->setView(ViewMode::NormalView);
    QTest::qWait(50);
    for (int id : {cid::HoldXfers, cid::SendQueuePriority}) {
        auto* box = qobject_cast<WrapCheckBox*>(c->control(id));
        ASSERT_NE(box, nullptr) << id;
        const std::string name = box->text().toStdString();
        EXPECT_LE(box->minimumSizeHint().width(), box->width()) << name;
        EXPECT_LE(box->sizeHint().width(), box->width()) << name;
        EXPECT_LE(box->sizeHint().height(), box->height()) << name;
        const QImage image = box->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect text = box->textArea(box->size());
        const QRect area(int(text.x() * ratio), 0, int(text.width() * ratio), image.height());
        const QRect ink = inkIn(image, area);
        ASSERT_FALSE(ink.isEmpty()) << name << ": nothing drawn";
        EXPECT_GT(ink.top(), 0) << name << ": cut at the top";
        EXPECT_LT(ink.bottom(), image.height() - 1) << name << ": cut at the bottom";
        EXPECT_LT(ink.right(), image.width() - 1) << name << ": cut at the side";
    }
    closeConnections(main);
}

// ---- listings whose cells show whole

// The upload listing of a folder with a file of a PM date and a long name: sizes and dates
// whole at every font and scale, and in a maximised window the name column takes the free
// width, so the long name is whole too.
TEST(TextFits, ListingCellsWholeAndNamesTakeTheFreeWidth) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    test::TempDir folder;
    const std::string longName = "a-name-of-thirty-six-characters.txt";
    for (const std::string& name : {std::string("evening.txt"), longName}) {
        test::writeFile(folder.file(name), std::string(123456, 'x'));
        struct tm evening {};
        evening.tm_year = 2025 - 1900;
        evening.tm_mon = 11;
        evening.tm_mday = 22;
        evening.tm_hour = 22;
        evening.tm_min = 58;
        evening.tm_isdst = -1;
        const time_t when = mktime(&evening);
        const utimbuf times = {when, when};
        ASSERT_EQ(utime(folder.file(name).c_str(), &times), 0);
    }
    appState().settings.uploadFromDir = folder.path() + "/";
    SiteManagerWindow main;
    main.show();
    ConnectionWindow* c = openConnection(main, "Cells");
    ASSERT_TRUE(c && framed(c));
    c->setView(ViewMode::UploadView);
    ListingView* list = c->uploadListing();
    ASSERT_TRUE(waitFor([&] { return test::rowOf(list, longName) >= 0; }));
    auto cutCells = [&](std::initializer_list<int> columns) {
        std::string cut;
        for (int r = 0; r < list->listing().rowCount(); ++r)
            for (int column : columns)
                if (const QString text = elidedCellText(list, list->listing().index(r, column));
                    !text.isEmpty())
                    cut += " \"" + text.toStdString() + "\"";
        return cut;
    };
    screenshot(QStringLiteral("listing"));
    EXPECT_EQ(dateText(list->listing().row(test::rowOf(list, "evening.txt")).date,
                       DateStyle::DayAndTime),
              "12/22/25 10:58 PM");
    EXPECT_EQ(cutCells({1, 2}), "") << "sizes or dates cut";

    c->showMaximized();
    QHeaderView* header = list->header();
    const int tabled = int(std::lround(300 * c->layoutScale()));
    EXPECT_TRUE(waitFor(
        [&] {
            return c->isMaximized() && list->viewport()->width() > 500 &&
                   header->sectionSize(0) ==
                       std::max(tabled, list->viewport()->width() - header->sectionSize(1) -
                                            header->sectionSize(2));
        },
        5000))
        << header->sectionSize(0) << " of " << list->viewport()->width();
    screenshot(QStringLiteral("listing-maximised"));
    EXPECT_EQ(cutCells({0, 1, 2}), "") << "cells cut in a maximised window";
    closeConnections(main);
}

// ---- questions, notices and help that fit the screen

// On the screen, frame and buttons (and the check box): what must never be out of reach.
void expectReachable(QWidget* window, const QString& what) {
    ASSERT_TRUE(framed(window)) << what.toStdString();
    screenshot(what);
    const QRect screen = window->screen()->availableGeometry();
    waitFor([&] { return screen.contains(frameOf(window)); }, 3000);
    EXPECT_TRUE(screen.contains(frameOf(window)))
        << what.toStdString() << ": " << frameOf(window).width() << "x" << frameOf(window).height()
        << " at " << frameOf(window).x() << "," << frameOf(window).y() << " on " << screen.width()
        << "x" << screen.height();
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
            << what.toStdString() << ": \"" << b->text().toStdString() << "\" off the screen";
    }
}

net::CertificateInfo certificateWithSixtyFields() {
    net::CertificateInfo info;
    info.host = "ftp.example.test";
    info.port = 21;
    info.problem = "The certificate is self-signed";
    for (int i = 0; i < 60; ++i)
        info.subject += (i ? ", " : "") + std::string("OU=Organisational unit number ") +
                        std::to_string(i) + " of a certificate made to be long";
    info.issuer = info.subject;
    info.notBefore = "2026-01-01 00:00:00 UTC";
    info.notAfter = "2027-01-01 00:00:00 UTC";
    for (int i = 0; i < 32; ++i)
        info.sha256 += (i ? ":" : "") + std::string(i % 2 ? "AB" : "CD");
    return info;
}

TEST(TextFits, QuestionsAndNoticesFitTheScreen) {
    REQUIRE_WINDOW_MANAGER();
    const net::CertificateInfo info = certificateWithSixtyFields();
    QMessageBox* box = openCertificateQuestion(nullptr, info, [](bool, bool) {});
    expectReachable(box, QStringLiteral("certificate"));
    // Shortened in the box, whole in its details; the fingerprint (over rows of its own where
    // it is wider than the box) and the question stay.
    EXPECT_TRUE(QString(box->text()).remove(u'\n').contains(QString::fromStdString(info.sha256)));
    EXPECT_TRUE(
        box->text().startsWith(QStringLiteral("The server's certificate could not be verified")));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("Connect to this server anyway?")));
    for (const char* start : {"\nSubject: OU=Organisational", "\nIssuer: OU=Organisational"})
        EXPECT_TRUE(box->text().contains(QString::fromLatin1(start))) << box->text().toStdString();
    EXPECT_EQ(box->detailedText(), certificateQuestionText(info));
    QPushButton* details = nullptr;
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text().contains(QStringLiteral("Details")))
            details = b;
    ASSERT_NE(details, nullptr);
    details->click();
    QTest::qWait(100);
    expectReachable(box, QStringLiteral("certificate-details"));
    test::buttonNamed(box, QStringLiteral("Cancel"))->click();

    // The host-key question of a changed key, with the longest host the address field takes:
    // both fingerprints whole, buttons and check box on the screen.
    net::HostKeyInfo key;
    key.host = std::string(64, 'h');
    key.keyType = "ecdsa-sha2-nistp521";
    key.fingerprint = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
    key.knownFingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    QMessageBox* keyBox = openHostKeyQuestion(nullptr, key, [](net::HostKeyAnswer) {});
    expectReachable(keyBox, QStringLiteral("host-key-changed"));
    const QString keyText = QString(keyBox->text()).remove(u'\n');
    for (const std::string& fingerprint : {key.fingerprint, key.knownFingerprint})
        EXPECT_TRUE(keyText.contains(QString::fromStdString(fingerprint))) << fingerprint;
    test::buttonNamed(keyBox, QStringLiteral("Cancel"))->click();

    // A notice and a question carrying a long text of the server's.
    QString reply;
    for (int i = 0; i < 300; ++i)
        reply += QStringLiteral("421-Line %1 of a server's long farewell\n").arg(i);
    reply += QStringLiteral("421 Goodbye.");
    for (bool question : {false, true}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            waitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            seen = true;
            expectReachable(shown, question ? QStringLiteral("long-question")
                                            : QStringLiteral("long-notice"));
            EXPECT_TRUE(shown->text().startsWith(QStringLiteral("421-Line 0 ")))
                << shown->text().toStdString();
            EXPECT_TRUE(shown->text().endsWith(QStringLiteral("421 Goodbye.")));
            EXPECT_EQ(shown->detailedText(), reply);
            shown->button(question ? QMessageBox::No : QMessageBox::Ok)->click();
        });
        if (question)
            EXPECT_FALSE(askYesNo(nullptr, reply, QStringLiteral("Tidewell")));
        else
            showNotice(nullptr, reply, QStringLiteral("Tidewell"));
        EXPECT_TRUE(seen);
    }
}

// Over the main window, grown with its layout where the font needs it, and never beyond the
// screen.
TEST(TextFits, HelpFitsTheScreen) {
    REQUIRE_WINDOW_MANAGER();
    Settings settings;
    SiteManagerWindow main;
    main.show();
    ASSERT_TRUE(framed(&main));
    bool helpSeen = false;
    QTimer::singleShot(0, [&] {
        waitFor([] { return QApplication::activeModalWidget() != nullptr; });
        QWidget* viewer = QApplication::activeModalWidget();
        if (!viewer)
            return;
        helpSeen = true;
        EXPECT_EQ(viewer->windowTitle(), QString::fromLatin1(kHelpViewerTitle));
        expectReachable(viewer, QStringLiteral("help"));
        viewer->close();
    });
    showHelpViewer(&main);
    EXPECT_TRUE(helpSeen);
}

} // namespace
} // namespace tw::ui
