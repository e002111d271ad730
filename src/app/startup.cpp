#include "app/startup.h"

#include "app/command_line_report.h"
#include "app/single_instance.h"
#include "core/command_line.h"
#include "core/settings_file.h"
#include "finder/finder_search.h"
#include "ui/common/app_state.h"
#include "ui/common/message_box.h"
#include "ui/main/main_ids.h"
#include "ui/main/site_manager_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::app {

using tw::ui::appState;

bool startSockets() { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

void installAutoAnswerIfRequested() {
    const char* flag = std::getenv("TIDEWELL_AUTO_ANSWER");
    if (!flag || std::string(flag) != "1")
        return;
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        std::fprintf(stderr, "message box: %s: %s\n", box->windowTitle().toUtf8().constData(),
                     box->text().toUtf8().constData());
        std::fflush(stderr);
        QAbstractButton* answer = box->defaultButton();
        if (!answer && !box->buttons().isEmpty())
            answer = box->buttons().first();
        if (answer)
            answer->click();
    });
    timer->start();
}

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void onTerminationRequest(std::function<void()> request) {
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [request = std::move(request)] {
        char buffer[16];
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
        request();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int runTidewell(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args);
    if (line.action != CommandLine::Action::Run)
        return reportCommandLine(line, args.empty() ? std::string() : args[0]);
    QApplication::setQuitOnLastWindowClosed(false);
    installAutoAnswerIfRequested();
    // A request that comes before the window exists is kept for it.
    bool exitPending = false;
    onTerminationRequest([&exitPending] {
        if (ui::SiteManagerWindow* window = appState().mainWindow)
            window->requestExit();
        else
            exitPending = true;
    });

    if (!startSockets()) {
        ui::showNotice(nullptr, QString::fromLatin1(kSocketsFailedText),
                       QString::fromLatin1(kApplicationName));
        return 1;
    }

    ui::AppState& state = appState();
    state.settingsPath = line.settingsPath;
    if (line.userSettings)
        makeSettingsFolder(line.settingsPath); // a failure shows when the file is saved
    state.openConnections.clear();
    state.sites.freeSiteList();
    state.nextConnectionNumber = 1;
    loadSettings(state.settingsPath, state.settings, state.sites);

    SingleInstanceLock instance(QString::fromLatin1(ui::kMainTitle));
    if (!instance.acquire()) {
        ui::showNotice(nullptr, QString::fromLatin1(kSecondInstanceText),
                       QString::fromLatin1(kSecondInstanceCaption));
        state.sites.freeSiteList();
        return 0;
    }

    int result = 0;
    {
        ui::SiteManagerWindow window;
        state.mainWindow = &window;
        instance.followTitle(&window);
        QObject::connect(&window, &ui::SiteManagerWindow::ended, qApp,
                         [](int code) { QCoreApplication::exit(code); });
        window.show();
        if (exitPending)
            window.requestExit();
        result = QApplication::exec();
        state.mainWindow = nullptr;
    }
    instance.release();

    if (!saveSettings(state.settingsPath, state.settings, state.sites))
        ui::showNotice(nullptr, QString::fromLatin1(kSaveFailedText),
                       QString::fromLatin1(kSaveFailedCaption));
    state.sites.freeSiteList();
    // A Finder search cancelled with its window may still be leaving libcurl; let it end
    // before the process's own teardown.
    finder::waitForRunningSearches(std::chrono::seconds(2));
    return result;
}

} // namespace tw::app
