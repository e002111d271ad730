#include "app/startup.h"

#include "app/command_line_report.h"
#include "app/single_instance.h"
#include "core/command_line.h"
#include "core/settings_file.h"
#include "finder/finder_search.h"
#include "ui/common/app_state.h"
#include "ui/common/message_box.h"
#include "ui/common/password_keeper.h"
#include "ui/main/main_ids.h"
#include "ui/main/site_manager_window.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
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
    const std::string mode = flag ? flag : "";
    if (mode != "1" && mode != "hold")
        return;
    const bool answer = mode == "1";
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [answer, reported = QPointer<QMessageBox>()]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == reported)
            return;
        std::fprintf(stderr, "message box: %s: %s\n", box->windowTitle().toUtf8().constData(),
                     box->text().toUtf8().constData());
        std::fflush(stderr);
        if (!answer) {
            reported = box; // reported once, left open
            return;
        }
        QAbstractButton* button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
    });
    timer->start();
}

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onSignal(int) {
    const int saved = errno;
    terminationRequested.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Every modal dialog and popup open now is left the way Escape leaves it: a question answered
// No, a notice dismissed, a dialog cancelled. Their own event loops then return.
void endModalDialogs() {
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() &&
            (dialog->isModal() || dialog->windowModality() != Qt::NonModal))
            dialog->reject();
    }
}

// The end a signal asks for: no question, nothing that waits for an answer, the settings
// saved, out within a few seconds. A second signal adds nothing.
constexpr int kSignalExitLimitMs = 3500;
bool signalExitStarted = false;
bool windowExitStarted = false;
bool signalExitForced = false;

// The main window while it runs.
QPointer<ui::SiteManagerWindow> mainWindow;

// The main window's part of that end, once the window exists.
void endWindowForSignal() {
    ui::SiteManagerWindow* window = mainWindow;
    if (!window || windowExitStarted)
        return;
    windowExitStarted = true;
    window->exitWithoutAsking();
    // A connection whose operation does not end in time is not waited for.
    QTimer::singleShot(kSignalExitLimitMs, window, [window] {
        signalExitForced = true;
        window->endNow();
    });
}

void startSignalExit() {
    if (!signalExitStarted) {
        signalExitStarted = true;
        endModalDialogs();
        // A dialog that opens from now on (a worker's last report, a failure notice) is
        // closed as soon as it shows.
        auto* closer = new QTimer(qApp);
        closer->setInterval(100);
        QObject::connect(closer, &QTimer::timeout, [] { endModalDialogs(); });
        closer->start();
    }
    // Before the window runs, start-up sees terminationRequested and goes straight to the end.
    endWindowForSignal();
}

QString keptFileNotice(const std::string& path, const std::string& kept, bool readInPart) {
    const QString file = QString::fromStdString(path), copy = QString::fromStdString(kept);
    if (readInPart)
        return QStringLiteral("Only part of the settings file \"%1\" could be read: the rest was "
                              "ignored. The whole file will be kept as \"%2\".")
            .arg(file, copy);
    return QStringLiteral("The settings file \"%1\" could not be read. It will be kept as \"%2\" "
                          "and Tidewell starts with its default settings.")
        .arg(file, copy);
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
    // A SIGINT ignored from the start (a background job of a shell without job control) stays
    // ignored, as the shell meant.
    struct sigaction before = {};
    if (::sigaction(SIGINT, nullptr, &before) != 0 || before.sa_handler != SIG_IGN)
        ::sigaction(SIGINT, &action, nullptr);
}

int runTidewell(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args);
    if (line.action != CommandLine::Action::Run)
        return reportCommandLine(line, args.empty() ? std::string() : args[0]);
    QApplication::setQuitOnLastWindowClosed(false);
    installAutoAnswerIfRequested();
    // Served by whatever event loop runs, a modal dialog's included.
    onTerminationRequest(startSignalExit);

    if (!startSockets()) {
        ui::showNotice(nullptr, QString::fromLatin1(kSocketsFailedText),
                       QString::fromLatin1(kApplicationName));
        return 1;
    }

    ui::AppState& state = appState();
    state.settingsPath = line.settingsPath;
    if (line.userSettings)
        makeSettingsFolder(line.settingsPath); // a failure shows when the file is saved
    state.sites.freeSiteList();
    state.nextConnectionNumber = 1;
    state.keepUnreadBeforeSave = false;
    const SettingsLoad loaded =
        loadSettings(state.settingsPath, state.settings, state.sites, &terminationRequested);
    if (loaded.stopped || terminationRequested.load()) {
        // Ended while the file was being read: what was read is never written back.
        state.sites.freeSiteList();
        return 0;
    }

    SingleInstanceLock instance(QString::fromLatin1(ui::kMainTitle));
    if (!instance.acquire()) {
        ui::showNotice(nullptr, QString::fromLatin1(kSecondInstanceText),
                       QString::fromLatin1(kSecondInstanceCaption));
        state.sites.freeSiteList();
        return 0;
    }
    // Only the instance that will save clears what a killed save left.
    removeStaleTemporary(state.settingsPath);
    // The unread file goes aside before anything is written over it, at the first save.
    state.keepUnreadBeforeSave = loaded.keep;
    if (loaded.keep && !terminationRequested.load())
        ui::showNotice(nullptr,
                       keptFileNotice(state.settingsPath, keptFileName(state.settingsPath),
                                      loaded.readInPart),
                       QString::fromLatin1(kApplicationName));

    ui::PasswordKeeper& passwords = ui::PasswordKeeper::instance();
    const QString optionsNote = passwords.loadOptions(state.settingsPath);
    if (!optionsNote.isEmpty() && !terminationRequested.load())
        ui::showNotice(nullptr, optionsNote, QString::fromLatin1(kApplicationName));
    passwords.applyTransferOptions();
    passwords.start();

    int result = 0;
    if (!terminationRequested.load()) {
        ui::SiteManagerWindow window;
        mainWindow = &window;
        instance.followTitle(&window);
        QObject::connect(&window, &ui::SiteManagerWindow::ended, qApp,
                         [](int code) { QCoreApplication::exit(code); });
        window.show();
        // A signal between the check above and now found no window yet.
        if (terminationRequested.load())
            endWindowForSignal();
        result = QApplication::exec();
        mainWindow = nullptr;
    }
    instance.release();

    // Sites are saved as they change too; this save keeps everything else (the window's place,
    // the Settings dialog's values).
    // Keyring calls still in flight (a password on its way in) end first, in a bounded time.
    const bool signalled = signalExitStarted || terminationRequested.load();
    passwords.waitForKeyring(signalled ? 1000 : SecretStore::kAnswerLimitMs);
    bool saved = ui::saveAppSettings();
    passwords.waitForKeyring(signalled ? 1000 : SecretStore::kAnswerLimitMs);
    if (!saved) {
        if (signalExitStarted || terminationRequested.load())
            std::fprintf(stderr, "tidewell: %s\n", kSaveFailedText); // nobody waits for a box
        else
            ui::showNotice(nullptr, QString::fromLatin1(kSaveFailedText),
                           QString::fromLatin1(kSaveFailedCaption));
    }
    state.sites.freeSiteList();
    if (signalExitForced) {
        // Some connection's operation is still running; its thread is not waited for.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    // A Finder search cancelled with its window may still be leaving libcurl; let it end
    // before the process's own teardown.
    finder::waitForRunningSearches(terminationRequested.load() ? std::chrono::milliseconds(500)
                                                               : std::chrono::milliseconds(2000));
    return result;
}

} // namespace tw::app
