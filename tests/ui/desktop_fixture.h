#pragma once
// A connected window against a real pyftpdlib server, for the menus, keys, drops and folder
// transfers: server files in `root`, local files in `local`, downloads into `downloads`.
#include "connection_fixture.h"
#include "pyftpd_server.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include <QAbstractButton>
#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <filesystem>
#include <gtest/gtest.h>

namespace tw::test {

namespace fs = std::filesystem;

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(root.file("a.bin"), std::string(5000, 'a'));
        writeFile(root.file("b.bin"), "bb");
        fs::create_directory(root.file("docs"));
        writeFile(root.file("docs") + "/inner.txt", "inner");
        writeFile(local.file("Up.dat"), "uploaded bytes");
        fs::create_directory(local.file("sub"));
        {
            std::lock_guard lock(ui::appState().settingsMutex);
            ui::appState().settings.downloadToDir = downloads.path() + "/";
        }
        PyFtpdServer::Options options{root.path()};
        options.noMlsd = listOnly;
        server = std::make_unique<PyFtpdServer>(options);
        ASSERT_TRUE(server->ok());
        SiteFields site;
        site.port = std::to_string(server->port());
        h = std::make_unique<WindowHarness>(site, local.path() + "/");
        ASSERT_TRUE(listed()) << activity();
    }
    void TearDown() override {
        ui::ConnectionWindow::setNamePrompter({});
        h.reset();
    }
    ui::ConnectionWindow* w() { return h->window; }
    engine::Connection& c() { return *h->connection; }
    std::string activity() { return h->window ? w()->activityPane()->text() : std::string(); }
    bool activityHas(const std::string& text) { return activity().find(text) != std::string::npos; }
    bool listed() {
        return waitFor([&] {
            return c().getState() == engine::ConnectionState::Idle &&
                   w()->statusText() == "Dir list complete!";
        });
    }
    void hold() {
        if (!w()->holdTransfersChecked())
            ctl<QAbstractButton>(w(), ui::cid::HoldXfers)->click();
    }
    // The item of a context menu by its caption (the shortcut is not part of it).
    QAction* item(int controlId, const QString& caption) {
        QMenu* menu = w()->contextMenu(controlId);
        if (!menu)
            return nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == caption)
                return a;
        return nullptr;
    }
    std::vector<std::string> queue(engine::QueueKind kind) { return c().queuePaths(kind); }

    bool listOnly = false; // LIST in place of MLSD (set in a constructor)
    TempDir root, local, downloads;
    std::unique_ptr<PyFtpdServer> server;
    std::unique_ptr<WindowHarness> h;
};

} // namespace tw::test
