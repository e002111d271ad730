#pragma once
// The main window: saved sites on the left, the site information on the right, the open
// connections below, the menus and the 300 ms housekeeping tick. The program's main loop runs
// until the window ends (`ended`), which happens only through its exit sequence.
//
// The code is split by concern: site_manager_window.cpp (construction, layout, keys and mouse),
// site_commands.cpp (the saved-site commands), main_menu.cpp (menu bar and its commands),
// main_exit.cpp (closing, the timer and the exit sequence) and connection_seams.cpp (what the
// window does with connection windows).
#include "ui/finder/finder_host.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tw::ui {

class ConnectionRows;
class ConnectionWindow;
class ToolTipFilter;
class FreeWidthColumn;

class SiteManagerWindow : public QMainWindow, public FinderHost {
    Q_OBJECT
public:
    explicit SiteManagerWindow(QWidget* parent = nullptr);
    ~SiteManagerWindow() override;

    // Saved sites and the site information fields (site_commands.cpp).
    void refreshSiteList();
    void loadSelectedSite();
    void saveSite();
    void deleteSelectedSite();
    void fillAnonymous();
    void clearSiteFields();
    void applyPasswordMask();
    // A password the keyring gave a saved site, into the Password field showing that site.
    void fillFoundPassword();
    // Where saved passwords went, in the window's status line (created with the first note).
    void showPasswordNote(const QString& text);
    QString passwordNote() const { return passwordNote_; }

    // Places the controls for the client area's size; nothing while laidOut is false.
    void layOut();

    // Menu commands (main_menu.cpp).
    void runSettings();     // Settings dialog, then the password mask again
    void showHelpTopics();
    void showAbout();

    // Closing (main_exit.cpp): requestExit is the only way out; the timer ends the window
    // once no connection is left. exitWithoutAsking is requestExit after a Yes, for an end the
    // user asked for outside the window (SIGTERM, SIGINT); endNow ends the window at once,
    // with connections still closing, when such an end must not wait any longer.
    void requestExit();
    void exitWithoutAsking();
    void endNow();
    void timerTick();

    // Connection windows (connection_seams.cpp).
    void openSiteConnection() override; // also the Finder's hand-off (FinderHost)
    virtual void showFocusedConnection();
    void closeFocusedConnection();
    void tickConnections();
    void closeConnectionsForExit();
    void minimizeAllConnections();
    void setAllConnectionsToDefaultPositions();
    void moveContainedConnections();
    void moveConnectionWindowsBy(int dx, int dy);

    // FinderHost: a Finder hit into the six site information fields.
    void fillSiteFields(const std::string& name, const std::string& address,
                        const std::string& port, const std::string& login,
                        const std::string& password, const std::string& defaultDir) override;

    // The tool tip text of a control, at the moment it is asked for; empty for none.
    QString toolTipText(int controlId) const;

    QWidget* clientArea() const { return client_; }
    // The factor by which the tabled rectangles grow to hold the captions at this font.
    double layoutScale() const { return scale_; }
    QLineEdit* field(int controlId) const;
    QListWidget* siteList() const { return siteList_; }
    QTreeWidget* connectionsList() const { return connectionsList_; }
    // The connection windows it opened and lists, and their rows.
    ConnectionRows& connectionRows() const { return *rows_; }
    const std::vector<ConnectionWindow*>& openConnections() const;
    QTimer* timer() const { return timer_; }

    bool exitRequested = false; // the user confirmed closing; no new connections
    bool laidOut = false;
    int lastLeft = 0;           // restored rectangle's left and top when last seen
    int lastTop = 0;

signals:
    // The window has ended its run (result 0); start-up then writes the settings file.
    void ended(int result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildConnectionsList();
    void buildMenu();
    void applyStoredPlacement();
    void applyMinimumSize();
    QSize minimumFrameSize() const;
    void storePlacement();
    void endWindow(int result);
    bool handleEnter(QObject* watched);
    void saveSitesNow();
    std::vector<QPointer<ConnectionWindow>> openWindows() const;

    QWidget* client_ = nullptr;
    QLabel* siteCountLabel_ = nullptr;
    QListWidget* siteList_ = nullptr;
    QTreeWidget* connectionsList_ = nullptr;
    ConnectionRows* rows_ = nullptr; // the list's rows and windows (a child of the list)
    std::array<QLineEdit*, 6> edits_{};
    QTimer* timer_ = nullptr;
    ToolTipFilter* toolTips_ = nullptr;
    FreeWidthColumn* statusColumn_ = nullptr; // takes the list's free width
    QString passwordNote_;
    class QLabel* noteLabel_ = nullptr;
    bool ending_ = false;
    double scale_ = 1.0;
};

} // namespace tw::ui
