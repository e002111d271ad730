#pragma once
// The window of one open connection. Upper half: the connect panel, or the remote directory
// field and listing while connected. Lower half: one of five views. A row of command buttons
// and the status line close it at the bottom.
//
// The window is the Connection's view on the UI thread; the Connection itself holds a
// ViewBridge that carries workers' calls over to this thread.
//
// Use: construct with the Connection (site fields filled) and the owner it is placed over,
// then initialise(), which shows the window and starts the connect. A close request (the close
// button) runs requestClose(); the owner's timer calls tick() (or finishClose()) until the
// connection is idle, which takes the window down. The window reaches no other window: what
// its owner lists or does for it (status, transfer percent, connected, closed, Exit) goes out
// through the signals below, and the owner says whether it lists the window (setListed).
#include "engine/connection.h"
#include "engine/connection_view.h"
#include "ui/connection/listing_model.h"
#include "ui/connection/view_mode.h"
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QUrl;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QTimer;

namespace tw::ui {

class ActivityPane;
class ListingView;
class StatusLine;
class ViewBridge;
class WrapCheckBox;
class WrapPushButton;

class ConnectionWindow : public QMainWindow, public engine::ConnectionView {
    Q_OBJECT
public:
    // `owner` (the site manager) is the parent; the window is placed over the owner's window
    // and grows at least as its layout did. Without one it keeps the window manager's place.
    explicit ConnectionWindow(std::shared_ptr<engine::Connection> connection,
                              QWidget* owner = nullptr);
    ~ConnectionWindow() override;

    // Runs once: trims the site fields, titles, places and shows the window, starts the connect.
    void initialise();

    engine::Connection& connection() { return *connection_; }
    const std::shared_ptr<ViewBridge>& bridge() const { return bridge_; }

    // Whether the owner lists the window (its row in the connections list): an unlisted
    // window shows no status at all, on its own status line neither.
    void setListed(bool listed) { listed_ = listed; }

    // Close: the request (asks about queued transfers unless told not to), and the completion
    // for the main timer: when the connection is idle and closing (Connection::finishClose),
    // the window is hidden and taken down (deleteLater) and true is returned; otherwise
    // nothing happens.
    bool requestClose(bool askAboutQueues = true);
    bool finishClose();
    bool closeFinished() const { return closeFinished_; }
    // The owner's 300 ms housekeeping tick (Connection::tick); takes the window down as
    // finishClose does when the close is complete.
    void tick(const engine::Connection::Housekeeping& limits);

    // The inputs the Connection keeps a copy of (set on it whenever they change).
    std::string directoryFieldText() const;
    unsigned attemptsFieldNumber() const; // 0 when the field holds no number
    bool holdTransfersChecked() const;
    bool sendQueueFirstChecked() const;

    void moveToDefaultPosition();

    // Layout and views.
    ViewMode currentView() const { return currentView_; }
    void setView(ViewMode view); // what the view buttons do
    void applyView();
    void layOut();
    void layOutFor(int width, int height); // layOut for a given client size
    double layoutScale() const { return scale_; }
    // The factor a connection window's own captions need at the application's font: the main
    // window grows by at least as much, so that connection windows placed over it fit inside.
    static double captionScaleAtAppFont();
    QWidget* clientArea() const { return client_; }
    QWidget* control(int id) const;
    QString toolTipText(int id) const;

    // Remote listing pane.
    ListingView* remoteListing() const { return remote_; }
    ListingView* uploadListing() const { return upload_; }
    ActivityPane* activityPane() const { return activity_; }
    std::string statusText() const;
    void openRemoteEntry();
    static bool isTextFileName(const std::string& name);
    void enterInDirectoryField();
    void connectClicked();
    // Starts the connect; a password the program lacks is first looked for in the keyring,
    // then asked for, here on the UI thread, before any worker starts. Cancel leaves the
    // window idle with Connect offered.
    void startConnect();
    // The prompt while it is open (tests answer it).
    class PasswordPromptDialog* passwordPrompt() const { return passwordPrompt_; }
    void downloadClicked();
    // "Download To...": the selected files and folders into a local folder the user chooses.
    void downloadToClicked();
    void readClicked();
    void renameClicked();
    void makeDirClicked();
    void deleteClicked();
    // "Delete Folder and Contents" (the remote listing's menu): the selected folder rows with
    // all they hold, each after its question; offered while folder rows are selected.
    void deleteFoldersClicked();
    bool folderRowsSelected() const;
    // What the remote listing's commands carry: the selected rows in display order, and the
    // first row that has the focus.
    std::vector<engine::RemoteRow> selectedRemoteRows();
    std::optional<engine::FocusedRow> focusedRemoteRow();

    // Upload pane.
    void listLocalDirectory();
    void openLocalEntry();
    void uploadClicked();
    void toggleRemoteUploadDir();

    // Queue views.
    void removeQueueEntryClicked();
    // "Retry": the selected entries of the queue shown lose their failure mark and go again.
    void retrySelectedQueueEntries();
    void moveQueueEntry(int delta);
    void holdTransfersClicked();

    // Context menus (context_menus.cpp): the menu of the remote listing, the upload listing or
    // the queue list, each item enabled as its button is at this moment; nullptr for any other
    // control. Keys (shortcuts.cpp) act where the focus is.
    QMenu* contextMenu(int controlId);
    void refreshRemote();  // F5: the current directory read again, as Enter in its field
    void refreshLocal();   // F5 in the upload listing
    void remoteParent();   // Backspace or Alt+Up: as the parent row
    void localParent();

    // Drag and drop (drag_drop.cpp): local files and folders dropped on the window are queued
    // for upload into `remoteFolder`, or as the Upload button queues them when it is empty;
    // false (and why in the status line) when nothing could be queued. A drop on a folder row
    // of the remote listing goes into that folder, one elsewhere on the listing into the
    // folder shown, one on the rest of the window as the Upload button.
    bool dropLocalUrls(const QList<QUrl>& urls, const std::string& remoteFolder = {});
    // Where a drop at `at` (window coordinates) would go: over the remote listing, the remote
    // folder and the folder row that names it (-1 for the folder shown); refused for a row
    // whose name cannot be a folder on the server.
    struct RemoteDrop {
        bool onListing = false;
        bool refused = false;
        int row = -1;
        std::string folder;
    };
    RemoteDrop remoteDropAt(const QPoint& at) const;
    // The selected remote rows dragged out (a press on a row and a move): on an X11 desktop a
    // Direct Save drag that queues them for the folder where they are dropped.
    void startRemoteDrag();

    // ConnectionView, on the UI thread.
    void showStatus(const std::string& text) override;
    void showProgress(const std::string& text) override;
    void showTransferProgress(const engine::TransferProgress& progress) override;
    void addActivity(const std::string& text) override;
    void clearRemoteListing() override;
    void addRemoteRow(const engine::RemoteRow& row) override;
    void addRemoteRows(const std::vector<engine::RemoteRow>& rows) override;
    // Rows made ready for the listing on any thread (texts packed, keys made, sorted), then
    // added on the UI thread.
    static ListingBatch prepareRemoteRows(const std::vector<engine::RemoteRow>& rows);
    void addRemoteBatch(ListingBatch batch);
    void deselectRemoteRow(std::size_t index) override;
    void setDirectoryField(const std::string& text) override;
    void setConnectButtons(bool connect, bool stop) override;
    void showConnectionControls() override;
    void fillQueueList(engine::QueueKind kind, const std::vector<std::string>& paths) override;
    // A running entry's row reads its path and "(42%)" while a transfer session moves it.
    void showEntryProgress(engine::QueueKind kind, const std::string& path, int percent) override;
    void updateSummaryLine() override;
    void showRemoteUploadDir() override;
    void setConnectionIcon(bool connected) override;
    bool askYesNo(const std::string& text, const std::string& caption) override;
    bool promptName(const std::string& title, std::string& name) override;
    void showTextReader(const std::string& title, const std::string& text) override;
    // Shows the reader modeless; `closed` runs when it goes or when this window goes.
    void openTextReader(const std::string& title, const std::string& text,
                        std::function<void()> closed);
    // On the UI thread nobody waits: the question is modal here.
    engine::CertificateAnswer askCertificate(const net::CertificateInfo& info) override;
    // Opens the "Server Certificate" question over this window and returns at once; `answered`
    // runs once: with the user's answer, or refusing when the window goes or the connection
    // is being closed or disconnected first.
    void openCertificateQuestion(const net::CertificateInfo& info,
                                 std::function<void(engine::CertificateAnswer)> answered);
    // The "Server Key" question, as the certificate's: modal here on the UI thread, or opened
    // over this window with `answered` run once (Cancel when the window or the connection goes).
    net::HostKeyAnswer askHostKey(const net::HostKeyInfo& info) override;
    void openHostKeyQuestion(const net::HostKeyInfo& info,
                             std::function<void(net::HostKeyAnswer)> answered);
    // A key's passphrase or a keyboard-interactive prompt, in the password dialog with its
    // "Remember" box hidden: modal here on the UI thread, or opened over this window with
    // `answered` run once (nothing when the window or the connection goes).
    bool askSecret(const std::string& prompt, std::string& answer) override;
    void openSecretQuestion(const std::string& prompt,
                            std::function<void(std::optional<std::string>)> answered);
    void showSecurity(bool encrypted, const std::string& detail) override;
    // On the UI thread nobody waits: the question is modal here.
    bool confirm(const std::string& text, const std::string& caption) override;
    // Opens the question over this window and returns at once; `answered` runs once, with the
    // answer, or No when the window goes or the connection is closed or disconnected first.
    void openConfirmQuestion(const std::string& text, const std::string& caption,
                             std::function<void(bool)> answered);
    StatusLine* statusLine() const { return status_; }

    // The name prompt behind Rename and MakeDir; tests may replace it.
    using NamePrompter =
        std::function<bool(QWidget* parent, const QString& title, const QString& prompt,
                           const QString& okCaption, std::string& text)>;
    static void setNamePrompter(NamePrompter prompter);

signals:
    // For the owner's row: the status as shown (only while listed), the transfer percent
    // (StatusLine::percentOf; none while no transfer runs), and whether the connection is up.
    void statusShown(const QString& text);
    void transferPercentShown(std::optional<int> percent);
    void connectedShown(bool connected);
    // The window is going (its destructor runs): the owner forgets it.
    void closed(tw::ui::ConnectionWindow* window);
    // "Exit" in the window's menu: the program's exit, which the owner runs.
    void exitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createControls();
    void applyDragLimit();
    QWidget* ownerWindow() const; // the window the owner lives in; null without an owner
    void computeLayoutScale();
    void createMenu();
    void installFilters();
    void updateDescriptions();
    bool handleEnter();
    bool namePrompterCall(const QString& title, const QString& prompt, const QString& okCaption,
                          std::string& text);
    void handleDelete();
    void createContextMenus();
    void setUpRemoteDrag();
    void addWindowCommands(QMenu* menu);
    bool handleShortcut(QKeyEvent* key);
    bool connectedBoth() const; // ftp and internet handles both set
    std::optional<engine::QueueKind> shownQueue() const;
    // The percent of each entry a transfer session moves now, by queue and path.
    std::map<std::pair<engine::QueueKind, std::string>, int> entryPercents_;
    void refillQueueList();
    void refuseCertificateQuestions();
    void closeCompleted();

    std::shared_ptr<engine::Connection> connection_;
    std::shared_ptr<ViewBridge> bridge_;
    ViewMode currentView_ = ViewMode::NormalView;
    bool laidOut_ = false;
    bool initialised_ = false;
    bool findingPassword_ = false;
    class PasswordPromptDialog* passwordPrompt_ = nullptr;
    bool closeFinished_ = false;
    bool listed_ = false;
    bool viewSetByPress_ = false; // the press being clicked has checked a view button already
    std::vector<std::function<void()>> readerWaits_;
    // The questions a worker waits on (certificates, confirmations): their pending answers
    // (null once given) and boxes.
    struct CertificateWait {
        std::shared_ptr<std::function<void(engine::CertificateAnswer)>> answer;
        QPointer<QWidget> box;
    };
    std::vector<CertificateWait> certificateWaits_;
    bool securityReported_ = false; // since the last disconnect
    std::map<int, QWidget*> controls_;
    std::optional<QRect> pendingRestoredGeometry_;
    double scale_ = 1.0; // the tabled rectangles grow by it where the font needs more room
    double captionScale_ = 1.0; // what its own captions need

    QWidget* client_ = nullptr;
    QTimer* pendingTimer_ = nullptr;
    QMenu* connectionMenu_ = nullptr;
    QMenu* remoteMenu_ = nullptr;
    QMenu* uploadMenu_ = nullptr;
    QMenu* queueMenu_ = nullptr;
    QLineEdit* attempts_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLineEdit* directory_ = nullptr;
    ListingView* remote_ = nullptr;
    QButtonGroup* viewGroup_ = nullptr;
    QPushButton* viewButtons_[5] = {};
    WrapCheckBox* hold_ = nullptr;
    WrapCheckBox* sendFirst_ = nullptr;
    ActivityPane* activity_ = nullptr;
    QPushButton* clear_ = nullptr;
    QListWidget* queueList_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* moveUp_ = nullptr;
    QPushButton* moveDown_ = nullptr;
    ListingView* upload_ = nullptr;
    WrapPushButton* uploadDir_ = nullptr;
    QLineEdit* remoteUploadDirField_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* uploadCmd_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* makeDir_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* viewsLabel_ = nullptr;
    StatusLine* status_ = nullptr;
    QLabel* viewTitle_ = nullptr;
    QLabel* times_ = nullptr;
    QLabel* attemptLabel_ = nullptr;
    QGroupBox* group_ = nullptr;
};

} // namespace tw::ui
