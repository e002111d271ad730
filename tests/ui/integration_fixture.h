/*
 * Gives each test a running FTP server, fresh settings and a visible main window, and takes them
 * down again afterwards. Tests drive the program as a user would: fill() types a site into the
 * fields, clickGo() presses the button, and go() does both and hands back the new window. Logging
 * in needs the event loop, so tests wait on ready() before they use a connection. The application
 * state and the timings are global and outlive a test, which is why setup resets the one and
 * teardown restores the other.
 */
#pragma once
// The site manager with real connection windows against a real pyftpdlib server on loopback.
#include "core/settings_file.h"
#include "finder/finder_search.h"
#include "engine/connection.h"
#include "pyftpd_server.h"
#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/connection_window.h"
#include "ui/main/connection_rows.h"
#include "ui/main/connection_timing.h"
#include "ui/main/main_ids.h"
#include "ui/main/site_manager_window.h"
#include "ui_test_util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

// The texts of the six site fields. Tests fill it by position, so the order of the members must
// not change.
struct Site {
    std::string name, address, port, login, password, defaultDir;
};

class IntegrationTest : public testing::Test {
protected:
    void SetUp() override {
        writeFile(root_.file("hello.txt"), "hello\r\n");
        PyFtpdServer::Options o;
        o.root = root_.path();
        server = std::make_unique<PyFtpdServer>(o);
        ASSERT_TRUE(server->ok());

        ui::AppState& app = ui::appState();
        // The site list belongs to the global state, so entries from an earlier test could still
        // be in it.
        app.sites.freeSiteList();
        {
            std::lock_guard lock(app.settingsMutex);
            applyDefaultSettings(app.settings);
            app.settings.connectAttempts = "1";
            app.settings.idleMinutes = "30";
            app.settings.emailAddress = "me@example.org";
            app.settings.uploadFromDir = local_.path() + "/";
            app.settings.downloadToDir = local_.path() + "/";
            app.settings.dragWithMainWindow = "1";
        }
        // Keeps a copy, so that a test may change the timings and TearDown can put them back.
        savedTimings_ = ui::connectionTimings();
        main = std::make_unique<ui::SiteManagerWindow>();
        main->setGeometry(120, 100, 640, 480);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }

    void TearDown() override {
        // Close what is left the way exit does and let the main timer take the windows down.
        if (main && main->timer()->isActive()) {
            // Loops over a copy of the list, so that changes to the original while windows are
            // being closed cannot upset the iteration.
            for (ui::ConnectionWindow* w : std::vector(main->openConnections())) {
                w->connection().disconnecting.store(false);
                w->requestClose(false);
            }
            EXPECT_TRUE(waitFor([&] { return main->openConnections().empty(); }))
                << "connection windows left";
        }
        // Also covers tests that stopped the timer or destroyed the window themselves: any windows
        // still open go with their parent, and resetting an empty pointer does nothing.
        main.reset();
        ui::connectionTimings() = savedTimings_;
        EXPECT_TRUE(finder::waitForRunningSearches(std::chrono::seconds(10)));
    }

    std::string port() const { return std::to_string(server->port()); }
    Site localSite(const std::string& name = "Local") const {
        return {name, "127.0.0.1", port(), "user", "secret", ""};
    }

    void fill(const Site& s) {
        main->field(ui::kNameEdit)->setText(QString::fromStdString(s.name));
        main->field(ui::kAddressEdit)->setText(QString::fromStdString(s.address));
        main->field(ui::kPortEdit)->setText(QString::fromStdString(s.port));
        main->field(ui::kLoginEdit)->setText(QString::fromStdString(s.login));
        main->field(ui::kPasswordEdit)->setText(QString::fromStdString(s.password));
        main->field(ui::kDefaultDirEdit)->setText(QString::fromStdString(s.defaultDir));
    }
    void clickGo() { ui::findControl<QPushButton>(main->clientArea(), ui::kGoButton)->click(); }

    // Opens a connection to `s` with Go and returns its window (the newest).
    ui::ConnectionWindow* go(const Site& s) {
        fill(s);
        const size_t before = main->openConnections().size();
        clickGo();
        // When Go opens nothing, as with an empty name and address, the count stays the same. Null
        // is returned then, not an older window that happens to be at the front.
        if (main->openConnections().size() != before + 1)
            return nullptr;
        return main->openConnections().front();
    }

    QTreeWidget* rows() const { return main->connectionsList(); }
    QTreeWidgetItem* rowOf(ui::ConnectionWindow* w) const {
        // A null window and a window without a row both end up as a negative index, and so as a
        // null item.
        int i = w ? main->connectionRows().rowOf(w) : -1;
        return i < 0 ? nullptr : rows()->topLevelItem(i);
    }
    // The image number is stored with the first column: 0 stands for connected, 1 for not
    // connected. The row must not be null.
    static int rowImage(QTreeWidgetItem* row) { return row->data(0, Qt::UserRole + 1).toInt(); }

    // Connected, listed and idle.
    static bool ready(ui::ConnectionWindow* w) {
        // All three conditions have to hold at the same moment. The window is used without a
        // check, so it must still exist.
        engine::Connection& c = w->connection();
        return c.connected() && c.getState() == engine::ConnectionState::Idle &&
               w->remoteListing() != nullptr;
    }
    static bool activityHas(ui::ConnectionWindow* w, const std::string& text) {
        return w->activityPane()->text().find(text) != std::string::npos;
    }

    std::unique_ptr<PyFtpdServer> server;
    std::unique_ptr<ui::SiteManagerWindow> main;

private:
    // root_ is the directory the FTP server offers; local_ is the upload and download directory in
    // the settings.
    TempDir root_, local_;
    ui::ConnectionTimings savedTimings_;
};

} // namespace tw::test
