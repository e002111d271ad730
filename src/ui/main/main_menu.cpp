// The site manager's menu bar, its commands and the tool tips of its controls.
#include "ui/main/site_manager_window.h"

#include "ui/common/app_state.h"
#include "ui/common/password_keeper.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/main/global_key_filter.h"
#include "ui/dialogs/help_topics.h"
#include "ui/main/main_ids.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tw::ui {

// Each item goes through the local `add`, which keeps the command id as the action's data and ties
// the trigger to a handler. The window is the context of that connection, so it ends with the
// window. The constructor calls this before the controls exist, so nothing here may touch them;
// the handlers run only once an item is chosen.
void SiteManagerWindow::buildMenu() {
    auto add = [this](QMenu* menu, const QString& caption, int command, auto handler) {
        QAction* action = menu->addAction(caption);
        action->setData(command);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("Se&ttings..."), kCmdSettings, [this] { runSettings(); });
    file->addSeparator();
    showKeyInMenu(add(file, QStringLiteral("E&xit"), kCmdExit, [this] { requestExit(); }),
                  kExitKey);

    QMenu* sites = menuBar()->addMenu(QStringLiteral("S&ites"));
    add(sites, QStringLiteral("S&ave site info to Site List"), kCmdSaveSite, [this] { saveSite(); });
    add(sites, QStringLiteral("D&elete selected site"), kCmdDeleteSite,
        [this] { deleteSelectedSite(); });
    add(sites, QStringLiteral("&Connect to selected site"), kCmdConnectSite,
        [this] { openSiteConnection(); });

    // What a Windows program puts in the window's system menu lives in a menu of its own here.
    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    add(window, QStringLiteral("Minimize All Connections"), kCmdMinimizeAllConnections,
        [this] { minimizeAllConnections(); });
    add(window, QStringLiteral("Set All Connections to Default Positions"), kCmdDefaultPositions,
        [this] { setAllConnectionsToDefaultPositions(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    showKeyInMenu(
        add(help, QStringLiteral("&Help Topics"), kCmdHelpTopics, [this] { showHelpTopics(); }),
        kHelpTopicsKey);
    help->addSeparator();
    add(help, QStringLiteral("&About Tidewell..."), kCmdAbout, [this] { showAbout(); });
}

// The dialog changes the local copies of the password place and the transfer options through
// pointers. After it closes they are compared with what the keeper holds, so the result of exec is
// not needed and an unchanged choice causes no save.
void SiteManagerWindow::runSettings() {
    AppState& state = appState();
    SettingsDialog dialog(state.settings, &state.settingsMutex, this);
    PasswordKeeper& passwords = PasswordKeeper::instance();
    PasswordPlace place = passwords.place();
    dialog.setPasswordPlace(&place);
    TransferOptions transfers = passwords.transferOptions();
    dialog.setTransferOptions(&transfers);
    dialog.exec();
    // When both the options and the place changed, two saves run: this one still under the old
    // place, the second under the new one.
    if (!(transfers == passwords.transferOptions())) {
        // Open windows follow at their next file; written with the sites now.
        passwords.setTransferOptions(transfers);
        saveSitesNow();
    }
    // The passwords move to the new place at the next save, which this one is.
    if (place != passwords.place()) {
        // The place has to be set before the save, since it is the save that moves the passwords.
        passwords.setPlace(place);
        saveSitesNow();
    }
    // Whichever way the dialog was left.
    applyPasswordMask();
}

// The menu item ends in the same replaceable handler as F1, with this window as the one to open
// over.
void SiteManagerWindow::showHelpTopics() { runHelpTopics(this); }

void SiteManagerWindow::showAbout() {
    AboutDialog about(this);
    about.exec();
}

// Used in two ways: the tool tip filter asks at the moment a tip is wanted, and buildControls
// reads each text once as the accessible description. A new control with an id needs a case here
// to get either. Captions and the frame have ids but no case, so for kSiteCountLabel (1014) the
// result is an empty string.
QString SiteManagerWindow::toolTipText(int controlId) const {
    switch (controlId) {
    case kConnectionsList:
        return QStringLiteral("This list contains the currently open connection windows");
    case kAnonButton:
        return QStringLiteral("Puts anonymous login information into the login & password boxes");
    case kSiteList:
        return QStringLiteral("This list contains the sites you have saved");
    case kNameEdit:
        return QStringLiteral(
            "Contains the 'Friendly' site name for saving in the site list (ex. Home FTP)");
    case kAddressEdit:
        // The secure forms are named here; the help page explains all five.
        return QStringLiteral(
            "Contains the site's address (ex. ftp.example.com or ftpes://, ftps://, sftp://)");
    case kPortEdit:
        return QStringLiteral("Contains the site's connection port (ex. 21)");
    case kLoginEdit:
        return QStringLiteral("Contains the login id / username (ex. jsmith)");
    case kPasswordEdit:
        return QStringLiteral("Contains the password for the user (ex. secret)");
    case kSaveButton:
        return QStringLiteral("Saves the Site Information to the site list on the left");
    case kGoButton:
        return QStringLiteral("Connects to the site specified in the Site Information");
    case kClearButton:
        return QStringLiteral("Clears the Site Information boxes");
    case kDefaultDirEdit:
        return QStringLiteral(
            "Contains the remote directory you wish to start in (ex. /Pub/Games)");
    default:
        return QString();
    }
}

} // namespace tw::ui
