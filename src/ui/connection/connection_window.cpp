/*
 * Builds the window of one connection and ties its widgets to an engine::Connection: clicks, keys
 * and menu commands go to the connection, and its reports come back through the ViewBridge to the
 * view methods near the end. The constructor makes the controls and attaches the bridge;
 * initialise() then prepares the connection's fields, selects the Normal view, shows the window
 * and may start connecting. Closing takes two steps: requestClose() asks for it, and finishClose()
 * or tick() completes it later. The inputs that workers act on are copied into the Connection
 * whenever they change.
 */
#include "ui/connection/connection_window.h"

#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/tool_tips.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/list_icons.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/name_prompt.h"
#include "ui/connection/status_line.h"
#include "ui/connection/tool_tips.h"
#include "ui/connection/view_bridge.h"
#include "ui/common/wrap_buttons.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace tw::ui {
namespace {

// Pending progress texts and listing rows are shown at this interval at the latest.
constexpr int kPendingFlushMs = 40;

// The parent of the controls. No Qt layout manages them: each resize has the window compute and
// set their rectangles again. The window owns this widget, so the back pointer is not owned here.
class ClientArea : public QWidget {
public:
    ClientArea(ConnectionWindow* window) : QWidget(window), window_(window) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        window_->layOut();
    }

private:
    ConnectionWindow* window_;
};

// One prompter for the whole process, shared by all connection windows; it starts as promptForName
// and is made on first use.
ConnectionWindow::NamePrompter& namePrompter() {
    static ConnectionWindow::NamePrompter prompter = promptForName;
    return prompter;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    // Text of blanks only gives an empty string; without this test substr() would be called with
    // npos and throw.
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    // e is the index of the last character kept, hence the + 1: for "  ab " b is 2 and e is 3, so
    // two characters are taken.
    return s.substr(b, e - b + 1);
}

} // namespace

void ConnectionWindow::setNamePrompter(NamePrompter prompter) {
    // An empty function brings the default back, so the stored prompter can be called without a
    // check, as namePrompterCall() does.
    namePrompter() = prompter ? std::move(prompter) : NamePrompter(promptForName);
}

bool ConnectionWindow::namePrompterCall(const QString& title, const QString& prompt,
                                        const QString& okCaption, std::string& text) {
    return namePrompter()(this, title, prompt, okCaption, text);
}

ConnectionWindow::ConnectionWindow(std::shared_ptr<engine::Connection> connection, QWidget* owner)
    : QMainWindow(owner), connection_(std::move(connection)) {
    initResources();
    setWindowFlag(Qt::Window);
    // Closing must not delete the window, as the connection may still have work to end;
    // closeCompleted() deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    client_ = new ClientArea(this);
    client_->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(client_);
    createControls();
    computeLayoutScale();
    createContextMenus();
    setAcceptDrops(true);
    setUpRemoteDrag();
    installFilters();
    updateDescriptions();
    resize(640, 480);
    applyDragLimit();

    // Attached only after the controls exist, because reports from the connection may reach them
    // from here on.
    bridge_ = std::make_shared<ViewBridge>(this);
    connection_->attachView(bridge_);
    // Each call makes a fresh copy of the settings, then puts in the number of simultaneous
    // transfers, which the application state keeps apart. The function captures nothing of the
    // window, so it does not depend on the window being alive.
    connection_->setSettingsProvider(
        [] {
            auto s = engine::WorkerSettings::from(appState().settingsCopy());
            s.simultaneousTransfers = appState().simultaneousTransfers.load();
            return s;
        });
    // The timer is a child of the window and its slot is bound to the window, so neither runs on
    // after it. bridge_ is set by now, which the slot relies on.
    pendingTimer_ = new QTimer(this);
    pendingTimer_->setInterval(kPendingFlushMs);
    connect(pendingTimer_, &QTimer::timeout, this, [this] {
        bridge_->flushPending();
        // A close or disconnect request must not wait for a certificate question to be answered.
        if (!certificateWaits_.empty() &&
            (connection_->closing.load() || connection_->disconnecting.load()))
            refuseCertificateQuestions();
    });
    pendingTimer_->start();
}

ConnectionWindow::~ConnectionWindow() {
    // First make every bridge call a no-op (a worker may be waiting in one right now: the UI
    // thread's event loop serves it as a no-op later), then detach; neither step waits.
    bridge_->windowGone();
    connection_->detachView();
    laidOut_ = false;
    // Each callback still held is called, so that what waits for it is not left hanging; empty
    // entries are skipped.
    for (auto& release : readerWaits_)
        if (release)
            release();
    readerWaits_.clear();
    refuseCertificateQuestions();

    connection_->freeLists(true);
    listed_ = false;
    // Sent from the destructor: a receiver may use the pointer to find its entry for this window,
    // but must not keep it or start new work with it.
    emit closed(this); // the owner drops the window's row and forgets it
}

// Makes the controls, then connects their signals, then hands the starting values to the
// connection. tag() gives a control its id and accessible name, enters it in controls_ and hides
// it, so a control appears only if the loop below or the code for views and connection state shows
// it. The loop looks the controls up by id, so they must all have been tagged before it.
void ConnectionWindow::createControls() {
    auto tag = [this](QWidget* w, int id, const QString& accessibleName) {
        setControlId(w, id);
        w->setAccessibleName(accessibleName);
        controls_[id] = w;
        w->hide();
    };
    auto button = [&](int id, const QString& caption) {
        auto* b = new QPushButton(caption, client_);
        b->setAutoDefault(false);
        tag(b, id, caption);
        return b;
    };

    // Template order is tab order.
    attempts_ = new QLineEdit(client_);
    tag(attempts_, cid::AttemptsField, QStringLiteral("Attempt to connect"));
    setTypingLimit(attempts_, 4, true);
    connect_ = button(cid::ConnectButton, QStringLiteral("Connect"));
    stop_ = button(cid::StopButton, QStringLiteral("Stop"));
    directory_ = new QLineEdit(client_);
    tag(directory_, cid::DirectoryField, QStringLiteral("Remote directory"));
    setTypingLimit(directory_, 256);
    remote_ = new ListingView(client_);
    tag(remote_, cid::RemoteListing, QStringLiteral("Remote listing"));

    viewGroup_ = new QButtonGroup(this);
    viewGroup_->setExclusive(true);
    // The position in this table is the button's id in the group and is cast to ViewMode when the
    // view is set, so the order has to match that enum.
    const std::pair<int, const char*> views[5] = {{cid::NormalButton, "Normal"},
                                                  {cid::ActivityButton, "Activity"},
                                                  {cid::RecvQueueButton, "Recv Queue"},
                                                  {cid::SendQueueButton, "Send Queue"},
                                                  {cid::UploadViewButton, "Upload"}};
    for (int i = 0; i < 5; ++i) {
        QPushButton* b = button(views[i].first, QString::fromLatin1(views[i].second));
        b->setCheckable(true);
        viewGroup_->addButton(b, i);
        viewButtons_[i] = b;
        // One tab stop for the group (it starts at "Normal"); the arrow keys move within it.
        if (i > 0)
            b->setFocusPolicy(Qt::ClickFocus);
    }
    hold_ = new WrapCheckBox(QStringLiteral("Hold Xfers"), client_);
    tag(hold_, cid::HoldXfers, QStringLiteral("Hold Xfers"));
    sendFirst_ = new WrapCheckBox(QStringLiteral("Send Queue Priority"), client_);
    tag(sendFirst_, cid::SendQueuePriority, QStringLiteral("Send Queue Priority"));
    activity_ = new ActivityPane(client_);
    tag(activity_, cid::ActivityPane, QStringLiteral("Activity"));
    clear_ = button(cid::ClearButton, QStringLiteral("Clear"));
    queueList_ = new QListWidget(client_);
    queueList_->setSelectionMode(QAbstractItemView::SingleSelection);
    queueList_->setSortingEnabled(false);
    queueList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tag(queueList_, cid::QueueList, QStringLiteral("Queue"));
    remove_ = button(cid::RemoveButton, QStringLiteral("Remove"));
    moveUp_ = button(cid::MoveUpButton, QStringLiteral("Move Up"));
    moveDown_ = button(cid::MoveDownButton, QStringLiteral("Move Down"));
    upload_ = new ListingView(client_);
    tag(upload_, cid::UploadListing, QStringLiteral("Upload listing"));
    uploadDir_ = new WrapPushButton(QStringLiteral("Set Remote Upload Dir"), client_);
    uploadDir_->setAutoDefault(false);
    tag(uploadDir_, cid::UploadDirButton, QStringLiteral("Set Remote Upload Dir"));
    remoteUploadDirField_ = new QLineEdit(client_);
    remoteUploadDirField_->setReadOnly(true);
    tag(remoteUploadDirField_, cid::RemoteUploadDirField,
        QStringLiteral("Remote upload directory"));
    download_ = button(cid::DownloadButton, QStringLiteral("Download"));
    uploadCmd_ = button(cid::UploadButton, QStringLiteral("Upload"));
    read_ = button(cid::ReadButton, QStringLiteral("Read"));
    rename_ = button(cid::RenameButton, QStringLiteral("Rename"));
    makeDir_ = button(cid::MakeDirButton, QStringLiteral("MakeDir"));
    delete_ = button(cid::DeleteButton, QStringLiteral("Delete"));
    summary_ = new QLabel(client_);
    summary_->setTextFormat(Qt::PlainText);
    tag(summary_, cid::SummaryLine, QStringLiteral("Site information"));
    viewsLabel_ = new QLabel(QStringLiteral("Views"), client_);
    viewsLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    tag(viewsLabel_, cid::ViewsLabel, QStringLiteral("Views"));
    status_ = new StatusLine(client_);
    tag(status_, cid::StatusLine, status_->accessibleName()); // it follows the status text
    // The padlock is made by the status line, so it is entered by hand: tag() would also hide it
    // and replace its accessible name.
    setControlId(status_->padlock(), cid::SecurityIcon);
    controls_[cid::SecurityIcon] = status_->padlock();
    viewTitle_ = new QLabel(client_);
    viewTitle_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    viewTitle_->setTextFormat(Qt::PlainText);
    tag(viewTitle_, cid::ViewTitle, QStringLiteral("View title"));
    times_ = new QLabel(QStringLiteral("times"), client_);
    tag(times_, cid::TimesLabel, QStringLiteral("times"));
    attemptLabel_ = new QLabel(QStringLiteral("Attempt to connect"), client_);
    attemptLabel_->setBuddy(attempts_);
    tag(attemptLabel_, cid::AttemptLabel, QStringLiteral("Attempt to connect"));
    group_ = new QGroupBox(QStringLiteral("Connect Parameters"), client_);
    tag(group_, cid::ConnectGroup, QStringLiteral("Connect Parameters"));
    group_->lower(); // a frame behind the connect panel, not over it

    // Always-visible controls.
    for (int id : {cid::NormalButton, cid::ActivityButton, cid::RecvQueueButton,
                   cid::SendQueueButton, cid::UploadViewButton, cid::HoldXfers, cid::DownloadButton,
                   cid::UploadButton, cid::ReadButton, cid::RenameButton, cid::MakeDirButton,
                   cid::DeleteButton, cid::SummaryLine, cid::ViewsLabel, cid::StatusLine})
        controls_[id]->show();

    // The view follows the checked button however it got checked: a click, the arrow keys, or
    // an assistive tool's toggle action, which checks a button without clicking it. A click on
    // the button already checked applies its view again.
    connect(viewGroup_, &QButtonGroup::idPressed, this, [this](int) { viewSetByPress_ = false; });
    // Going from Normal to Activity reports two changes, Normal off and Activity on; only the one
    // switched on sets the view.
    connect(viewGroup_, &QButtonGroup::idToggled, this, [this](int i, bool checked) {
        if (!checked)
            return;
        viewSetByPress_ = true;
        setView(static_cast<ViewMode>(i));
    });
    // After a press on an unchecked button, the toggle has already set the flag and applied the
    // view, so nothing is left to do. On the button already checked no toggle comes: the flag is
    // still false from the press, and the view is applied here.
    connect(viewGroup_, &QButtonGroup::idClicked, this, [this](int i) {
        if (!viewSetByPress_)
            setView(static_cast<ViewMode>(i));
        viewSetByPress_ = false;
    });
    connect(connect_, &QPushButton::clicked, this, &ConnectionWindow::connectClicked);
    connect(stop_, &QPushButton::clicked, this, [this] { connection_->abortConnect(); });
    connect(remote_, &QAbstractItemView::doubleClicked, this, [this] { openRemoteEntry(); });
    connect(upload_, &QAbstractItemView::doubleClicked, this, [this] { openLocalEntry(); });
    // clicked comes from the user's action only, while toggled, connected further down, also
    // follows setChecked(). So a change made by the program reaches the connection without running
    // holdTransfersClicked().
    connect(hold_, &QCheckBox::clicked, this, &ConnectionWindow::holdTransfersClicked);
    connect(clear_, &QPushButton::clicked, this, [this] { activity_->clearPane(); });
    connect(remove_, &QPushButton::clicked, this, &ConnectionWindow::removeQueueEntryClicked);
    connect(moveUp_, &QPushButton::clicked, this, [this] { moveQueueEntry(-1); });
    connect(moveDown_, &QPushButton::clicked, this, [this] { moveQueueEntry(+1); });
    connect(uploadDir_, &QPushButton::clicked, this, &ConnectionWindow::toggleRemoteUploadDir);
    connect(download_, &QPushButton::clicked, this, &ConnectionWindow::downloadClicked);
    connect(uploadCmd_, &QPushButton::clicked, this, &ConnectionWindow::uploadClicked);
    connect(read_, &QPushButton::clicked, this, &ConnectionWindow::readClicked);
    connect(rename_, &QPushButton::clicked, this, &ConnectionWindow::renameClicked);
    connect(makeDir_, &QPushButton::clicked, this, &ConnectionWindow::makeDirClicked);
    connect(delete_, &QPushButton::clicked, this, &ConnectionWindow::deleteClicked);

    // The Connection keeps the inputs its workers act on: every change, by the user or by
    // the program, reaches it here, so no worker has to ask this window.
    connect(hold_, &QCheckBox::toggled, this,
            [this](bool on) { connection_->setHoldTransfers(on); });
    connect(sendFirst_, &QCheckBox::toggled, this,
            [this](bool on) { connection_->setSendQueueFirst(on); });
    // textChanged follows setText() as well as typing, so the number that initialise() fills in
    // reaches the connection too.
    connect(attempts_, &QLineEdit::textChanged, this,
            [this] { connection_->setAttemptsField(attemptsFieldNumber()); });
    connect(directory_, &QLineEdit::textChanged, this,
            [this](const QString& text) { connection_->setDirectoryField(fromQt(text)); });
    // The signals report changes only, so the values the controls start with are handed over once
    // here.
    connection_->setHoldTransfers(hold_->isChecked());
    connection_->setSendQueueFirst(sendFirst_->isChecked());
    connection_->setAttemptsField(attemptsFieldNumber());
    connection_->setDirectoryField(fromQt(directory_->text()));
}

// Runs once, from initialise(); a second call would add a second Connection menu. Each command
// carries its number as the action's data, by which it can be found without its caption.
void ConnectionWindow::createMenu() {
    connectionMenu_ = menuBar()->addMenu(QStringLiteral("&Connection"));
    connectionMenu_->setObjectName(QStringLiteral("connectionMenu"));
    QAction* abort = connectionMenu_->addAction(QStringLiteral("Abort Transfer"));
    abort->setData(kCmdAbortTransfer);
    connect(abort, &QAction::triggered, this, [this] { connection_->abortTransfer(); });
    QAction* disconnect = connectionMenu_->addAction(QStringLiteral("Disconnect From Site"));
    disconnect->setData(kCmdDisconnect);
    connect(disconnect, &QAction::triggered, this, [this] { connection_->requestDisconnect(); });
    addWindowCommands(connectionMenu_);
}

// findChildren() goes through all levels, so inner parts such as the lists' viewports, where their
// tool tip events arrive, are filtered too. It finds only widgets that exist now: this has to run
// after createControls(), and a widget made later needs its own filter.
void ConnectionWindow::installFilters() {
    client_->installEventFilter(this);
    for (QWidget* w : client_->findChildren<QWidget*>())
        w->installEventFilter(this);
}

// Gives assistive tools the same text as the tool tips. That text depends on the remote upload
// directory, the view and the security report, so this must be called again when one of them
// changes.
void ConnectionWindow::updateDescriptions() {
    for (auto& [id, w] : controls_)
        w->setAccessibleDescription(toolTipText(id));
}

// Gives nullptr for an id that was never entered, where controls_[id] would add an empty entry.
QWidget* ConnectionWindow::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Made anew on each call, since the same control can have another text after the view or the
// remote upload directory has changed.
QString ConnectionWindow::toolTipText(int id) const {
    if (id == cid::SecurityIcon)
        return status_->securityText();
    return connectionToolTip(id, !connection_->remoteUploadDir().empty(), currentView_);
}

std::string ConnectionWindow::statusText() const {
    return status_->status();
}

// Does its work once; later calls return at the flag. The order matters: the fields are trimmed
// before the title and the summary show them, and laidOut_, the window's place and the view are
// set before show(), so the window comes up complete.
void ConnectionWindow::initialise() {
    if (initialised_)
        return;
    initialised_ = true;
    engine::Connection& c = *connection_;
    // Trimmed in the Connection itself, so what is shown and what the connect uses are the same
    // text.
    c.name = trimmed(c.name);
    c.address = trimmed(c.address);
    c.port = trimmed(c.port);
    c.login = trimmed(c.login);
    c.password = trimmed(c.password);
    c.defaultDir = trimmed(c.defaultDir);
    createMenu();
    setWindowIcon(listIcon(ListIcon::Connection));
    c.freeLists(true);
    setWindowTitle(literalTitle("Connection to " + c.name));
    updateSummaryLine();
    // The upload directory starts empty, and the button's caption is set to the one that offers to
    // choose it.
    c.setRemoteUploadDir("");
    uploadDir_->setText(QStringLiteral("Set Remote Upload Dir"));
    sendFirst_->setChecked(true);
    attempts_->setText(toQt(appState().settingsCopy().connectAttempts));
    moveToDefaultPosition();
    laidOut_ = true;
    {
        // Only the group's signals are blocked, and only inside these braces: checking the button
        // here does not run setView(), while a later change does.
        const QSignalBlocker quiet(viewGroup_); // applied just below
        viewButtons_[0]->setChecked(true);
    }
    currentView_ = ViewMode::NormalView;
    applyView();
    showConnectionControls();
    setConnectButtons(false, true);
    c.refreshTimes();
    show();
    // A connection handed over already connected or busy is shown as it is; only an idle,
    // unconnected one starts to connect by itself.
    if (c.getState() == engine::ConnectionState::Idle && !c.connected())
        startConnect();
    attempts_->setFocus(Qt::OtherFocusReason);
}

// ---- close

bool ConnectionWindow::requestClose(bool askAboutQueues) {
    return connection_->requestClose(askAboutQueues);
}

// True once the close is complete, also when asked again; false means the connection is not ready
// yet and the caller has to try later.
bool ConnectionWindow::finishClose() {
    if (closeFinished_)
        return true;
    if (!connection_->finishClose()) // idle and closing; the lists are freed then
        return false;
    closeCompleted();
    return true;
}

// The periodic way to the same end as finishClose(): when the connection's tick reports true, the
// window is completed. After that the connection is no longer ticked from here.
void ConnectionWindow::tick(const engine::Connection::Housekeeping& limits) {
    if (!closeFinished_ && connection_->tick(limits))
        closeCompleted();
}

// Both callers test closeFinished_ first, so this runs once. deleteLater() leaves the object valid
// until control is back in the event loop, which finishClose() and tick() need to return properly.
void ConnectionWindow::closeCompleted() {
    closeFinished_ = true;
    laidOut_ = false;
    hide();
    deleteLater();
}

void ConnectionWindow::closeEvent(QCloseEvent* event) {
    event->ignore(); // the window goes only through finishClose
    if (!closeFinished_)
        requestClose(true);
}

void ConnectionWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    applyDragLimit();
}

void ConnectionWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) { // minimising hides the window; it keeps working
        // Put off until the state change has been handled, and tested again because the window may
        // have been restored by then. The minimised state is cleared before hiding, so that the
        // next show() brings the window up open rather than minimised.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                hide();
            }
        });
    } else if (!isMaximized() && pendingRestoredGeometry_) {
        // Copied and cleared before the call is queued, so the stored rectangle is used once, at
        // the first return to the normal state. The geometry is set from the event loop, after
        // this state change has been dealt with.
        QRect r = *pendingRestoredGeometry_;
        pendingRestoredGeometry_.reset();
        QTimer::singleShot(0, this, [this, r] { setGeometry(r); });
    }
}

// ---- keys and tool tips

bool ConnectionWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        int id = 0;
        // Climbs from the widget that got the event to the nearest one with an id, stopping at the
        // window: a list's viewport thus ends up with the list's text.
        for (QObject* o = watched; o && o != this && !id; o = o->parent())
            id = controlIdOf(o);
        QString text = toolTipText(id);
        if (watched == status_->progressBar())
            text = status_->progressBar()->toolTip(); // bytes, rate and time left, as now
        auto* help = static_cast<QHelpEvent*>(event);
        if (showCutCellTip(watched, help))
            return true; // a listing's cell cut short: its text whole
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, qobject_cast<QWidget*>(watched));
        }
        // Handled even without a text, so no other tip is looked for.
        return true;
    }
    case QEvent::KeyPress: {
        // Only where the key starts: a key the control ignores travels on to its parents.
        if (watched != QApplication::focusWidget())
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shortcuts come first, so a combination they take never gets to the Enter, Escape or
        // Delete handling below.
        if (handleShortcut(key))
            return true;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on the numeric keypad carries KeypadModifier and counts as plain Enter. With
            // Ctrl, Shift or Alt held the key is left to the control.
            if (key->modifiers() & ~Qt::KeypadModifier)
                break;
            handleEnter();
            return true;
        case Qt::Key_Escape:
            return true; // the window's cancel action does nothing
        case Qt::Key_Delete:
            handleDelete();
            // The key goes on to the control, so Delete still removes characters in a text field,
            // for which handleDelete() does nothing.
            return false; // then the control's own handling
        default:
            break;
        }
        break;
    }
    case QEvent::FocusOut: {
        // A path typed and left without Enter is dropped. The field's own context menu and
        // the menu bar only borrow the focus: the typed text stays for them.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // setText() also fires textChanged, so the connection's copy of the field goes back to the
        // current directory along with the display.
        if (watched == directory_ && reason != Qt::PopupFocusReason &&
            reason != Qt::MenuBarFocusReason)
            directory_->setText(toQt(connection_->currentDirectory()));
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Chooses the action by the focused control. The event filter takes the key whatever happens here,
// so Enter on anything else, a button for instance, has no effect; nor has it in an empty
// directory field.
bool ConnectionWindow::handleEnter() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == directory_) {
        if (!directory_->text().isEmpty())
            enterInDirectoryField();
    } else if (focus == attempts_) {
        connectClicked();
    } else if (focus == remote_) {
        openRemoteEntry();
    } else if (focus == upload_) {
        openLocalEntry();
    } else if (focus == queueList_) {
        retrySelectedQueueEntries();
    }
    return true;
}

// Acts in the queue and in the remote listing only; the upload listing has no delete action here.
void ConnectionWindow::handleDelete() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == queueList_)
        removeQueueEntryClicked();
    else if (focus == remote_)
        deleteClicked();
}

// ---- ConnectionView on the UI thread

void ConnectionWindow::showStatus(const std::string& text) {
    remote_->listing().flush(); // a status after rows (e.g. "Dir list complete!") finds them shown
    std::string shown = text;
    if (connection_->closing.load())
        shown = "Closing...";
    // Tested after closing, so with both flags set "Disconnecting..." is shown. While either is
    // set, the text passed in is not displayed.
    if (connection_->disconnecting.load())
        shown = "Disconnecting...";
    if (!listed_)
        return; // without its row the window shows no status at all
    emit statusShown(toQt(shown));
    status_->setStatus(shown);
}

// Takes the same way as a status, so progress texts also give way to "Closing..." and
// "Disconnecting...".
void ConnectionWindow::showProgress(const std::string& text) {
    showStatus(text);
}

// Without an active transfer the signal carries no value, which tells the list to show no percent;
// that differs from a percent of 0 at a transfer's start.
void ConnectionWindow::showTransferProgress(const engine::TransferProgress& progress) {
    status_->setTransfer(progress);
    // The connections list shows the same percent in the row's status column.
    emit transferPercentShown(progress.active ? std::optional<int>(StatusLine::percentOf(progress))
                                              : std::nullopt);
}

void ConnectionWindow::addActivity(const std::string& text) {
    activity_->addActivity(text);
}

void ConnectionWindow::setConnectionIcon(bool connected) {
    emit connectedShown(connected);
}

void ConnectionWindow::setConnectButtons(bool connect, bool stop) {
    connect_->setEnabled(connect);
    stop_->setEnabled(stop);
}

// Reads the digits after leading blanks and tabs and stops at the first other character: " 12x"
// gives 12, while "x12", "-3" and an empty field give 0.
unsigned ConnectionWindow::attemptsFieldNumber() const {
    const std::string text = fromQt(attempts_->text());
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9')
        return 0;
    unsigned long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested after each digit, so n is at most 4294967295 before the next multiplication and
        // cannot overflow its 64 bits. Larger numbers stay at that limit: "4294967296" gives
        // 4294967295.
        if (n > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<unsigned>(n);
}

bool ConnectionWindow::holdTransfersChecked() const {
    return hold_->isChecked();
}
bool ConnectionWindow::sendQueueFirstChecked() const {
    return sendFirst_->isChecked();
}

// Built from the connection's values at the time of the call, such as "host:21, user   ..   Recv:
// 2  Send: 1". It does not follow the queues by itself, so it has to be called after they change.
void ConnectionWindow::updateSummaryLine() {
    const engine::Connection& c = *connection_;
    std::string line = c.address + ":" + c.port + ", " + c.login +
                       "   ..   Recv: " + std::to_string(c.queueCount(engine::QueueKind::Receive)) +
                       "  Send: " + std::to_string(c.queueCount(engine::QueueKind::Send));
    summary_->setText(toQt(line));
    summary_->setAccessibleName(summary_->text()); // heard as it changes
}

void ConnectionWindow::showSecurity(bool encrypted, const std::string& detail) {
    status_->setSecurity(encrypted, detail);
    // Records that a report has come, whichever way it turned out.
    securityReported_ = true;
    // A report of clear text while disconnected is the disconnected state: no padlock.
    status_->setPadlockShown(encrypted || connection_->connected());
    // The padlock's description is the security text just replaced, so this has to come after
    // setSecurity().
    updateDescriptions();
}

} // namespace tw::ui
