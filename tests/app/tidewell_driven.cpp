// Tidewell as it ships, with a hand on its main window for the tests that run it as a process
// and send it signals. TW_DRIVE says what the hand does once the window shows:
//   exit             File > Exit
//   connect:<site>   Go on the saved site; once it is connected and idle, transfers held and
//                    hello.txt queued for download, "driver: connected" on stderr
//   ask:<site>       the same, then File > Exit, whose "Exit?" question then stays open
//   save:<site>      a new site of that name saved with the Save button, "driver: saved"
#include "app/startup.h"
#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/main/site_manager_window.h"

#include "ui/common/controls.h"
#include "ui/connection/control_ids.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

tw::ui::SiteManagerWindow* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<tw::ui::SiteManagerWindow*>(w))
            return main;
    return nullptr;
}

void say(const char* text) {
    std::fprintf(stderr, "driver: %s\n", text);
    std::fflush(stderr);
}

void drive(const std::string& task) {
    const size_t colon = task.find(':');
    const std::string action = task.substr(0, colon);
    const std::string site = colon == std::string::npos ? "" : task.substr(colon + 1);
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, action, site, step = 0]() mutable {
        tw::ui::AppState& app = tw::ui::appState();
        tw::ui::SiteManagerWindow* window = mainWindow();
        if (!window || !window->isVisible())
            return;
        if (action == "exit") {
            timer->stop();
            window->requestExit();
            return;
        }
        if (action == "save") {
            timer->stop();
            window->fillSiteFields(site, "saved.example", "21", "me", "pw", "/pub");
            window->saveSite();
            say("saved");
            return;
        }
        if (step == 0) {
            const tw::SiteEntry* e = app.sites.findSite(site);
            if (!e) {
                say("no such site");
                timer->stop();
                return;
            }
            window->fillSiteFields(e->name, e->address, e->port, e->login, e->password,
                                   e->defaultDir);
            window->openSiteConnection();
            step = 1;
            return;
        }
        if (window->openConnections().empty())
            return;
        tw::ui::ConnectionWindow* open = window->openConnections().front();
        tw::engine::Connection& c = open->connection();
        if (!c.connected() || c.getState() != tw::engine::ConnectionState::Idle)
            return;
        timer->stop();
        // A queued transfer, held: closing now would ask about it, were it asked.
        auto* hold = open->findChild<QAbstractButton*>(
            tw::ui::controlObjectName(tw::ui::cid::HoldXfers));
        if (!hold) {
            say("no hold check box");
            return;
        }
        if (!hold->isChecked())
            hold->click();
        c.enqueueDownload("hello.txt", 7);
        if (c.queueCount(tw::engine::QueueKind::Receive) != 1) {
            say("nothing queued");
            return;
        }
        say("connected");
        if (action == "ask") {
            say("asking");
            window->requestExit(); // a modal question, answered by nobody
        }
    });
    timer->start();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    QApplication app(argc, argv);
    if (const char* task = std::getenv("TW_DRIVE"))
        drive(task);
    return tw::app::runTidewell(args);
}
