/*
 * Builds the site manager window, keeps its controls laid out and turns keys and clicks into
 * commands. The constructor first makes the menu and controls, then measures the captions for one
 * scale factor, which the column widths, minimum size, stored placement and every later layout
 * use. Control ids tie the parts together: the layout table, the tool tips and the field lookup
 * all find a control by its id. One event filter sends a resize of the client area to layOut, and
 * Enter, Delete and list clicks to the commands. Layout is held back by `laidOut` until
 * construction is complete, and again once the window ends.
 */
#include "ui/main/site_manager_window.h"

#include "core/settings_file.h"
#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/common/caption_fit.h"
#include "ui/common/column_fit.h"
#include "ui/common/icons.h"
#include "ui/common/number_text.h"
#include "ui/common/password_keeper.h"
#include "ui/common/tool_tips.h"
#include "ui/common/window_frame.h"
#include "ui/connection/connection_window.h"
#include "ui/main/connection_rows.h"
#include "ui/main/global_key_filter.h"
#include "ui/main/main_ids.h"
#include "ui/main/main_layout.h"
#include "ui/main/transfer_delegate.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

namespace tw::ui {

namespace {

// These two tables run parallel to kFieldLabels, kFieldEdits and edits_, and buildControls joins
// them by index: index 2 is "Port:", limit 6, kPortEdit. A change of order has to be made in all
// of them.
constexpr std::array<const char*, 6> kFieldCaptions = {"Name:",  "Address:",  "Port:",
                                                       "Login:", "Password:", "Default Dir:"};
constexpr std::array<int, 6> kFieldLimits = {32, 64, 6, 64, 64, 64};
// Widths at scale 1.0. The constructor replaces them once the scale is known; at 1.25 they become
// 225 and 250.
constexpr int kConnectionNameWidth = 180, kStatusWidth = 200;

} // namespace

SiteManagerWindow::SiteManagerWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromLatin1(kMainTitle));
    setWindowIcon(resourceIcon(128));

    client_ = new QWidget(this);
    setCentralWidget(client_);
    client_->installEventFilter(this);
    // Has to exist before buildControls, which registers each control with it.
    toolTips_ = new ToolTipFilter(this, [this](int id) { return toolTipText(id); });

    buildMenu();
    installGlobalKeys(this);
    buildControls();
    // The captions at their rectangles of the smallest window the table allows.
    std::vector<std::pair<const QWidget*, QRect>> tabled;
    // Needs the controls from buildControls, as their captions are measured against these
    // rectangles.
    for (const auto& [id, rect] : mainLayout(kMainMinimumWidth, kMainMinimumHeight))
        tabled.emplace_back(findControl(client_, id), rect);
    // Connection windows lie within the main window: it grows at least as they need to.
    scale_ = std::max(captionScale(tabled), ConnectionWindow::captionScaleAtAppFont());
    publishLayoutScale(this, scale_);
    // The list was built with unscaled widths, because the scale can only be measured once the
    // controls exist.
    connectionsList_->setColumnWidth(0, scaledSize(QSize(kConnectionNameWidth, 0), scale_).width());
    statusColumn_->setTabledWidth(scaledSize(QSize(kStatusWidth, 0), scale_).width());
    applyMinimumSize();
    clearSiteFields();
    refreshSiteList();
    // Relies on `scale_`, both to grow the default rectangle and for the smallest frame it may
    // place.
    applyStoredPlacement();
    applyPasswordMask();
    PasswordKeeper& passwords = PasswordKeeper::instance();
    // Notes made before this window existed are caught up here, only the latest being shown; the
    // connection below brings the later ones.
    if (!passwords.notes().isEmpty())
        showPasswordNote(passwords.notes().back());
    connect(&passwords, &PasswordKeeper::noteAdded, this, &SiteManagerWindow::showPasswordNote);
    connect(&passwords, &PasswordKeeper::passwordsFound, this,
            &SiteManagerWindow::fillFoundPassword);

    timer_ = new QTimer(this);
    timer_->setInterval(300);
    connect(timer_, &QTimer::timeout, this, &SiteManagerWindow::timerTick);
    timer_->start();

    // Resizes up to this point were ignored by layOut, so the first layout has to be asked for
    // here.
    laidOut = true;
    layOut();
}

SiteManagerWindow::~SiteManagerWindow() = default;

void SiteManagerWindow::buildConnectionsList() {
    connectionsList_ = new QTreeWidget(client_);
    setControlId(connectionsList_, kConnectionsList);
    connectionsList_->setColumnCount(2);
    connectionsList_->setHeaderLabels({QStringLiteral("Connection Name"), QStringLiteral("Status")});
    connectionsList_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connectionsList_->header()->setStretchLastSection(false);
    connectionsList_->header()->setSectionsClickable(false);
    connectionsList_->setColumnWidth(0, kConnectionNameWidth);
    // The status takes the width the list has beyond the name (at least its own).
    statusColumn_ =
        new FreeWidthColumn(connectionsList_, connectionsList_->header(), 1, kStatusWidth);
    connectionsList_->setRootIsDecorated(false);
    connectionsList_->setItemsExpandable(false);
    connectionsList_->setUniformRowHeights(true);
    connectionsList_->setSelectionMode(QAbstractItemView::SingleSelection);
    connectionsList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connectionsList_->setIconSize(QSize(16, 16));
    connectionsList_->setItemDelegateForColumn(1, new TransferDelegate(connectionsList_));
    statusImage(kNotConnectedImage); // the process-wide status images exist from here on
    connect(connectionsList_, &QTreeWidget::itemDoubleClicked, this,
            [this] { showFocusedConnection(); });
    rows_ = new ConnectionRows(connectionsList_);
}

// Creates the controls without positions; layOut places them by the ids set here. A control
// without an id would get neither a place nor a tool tip.
void SiteManagerWindow::buildControls() {
    auto label = [this](int id, const QString& text) {
        auto* l = new QLabel(text, client_);
        setControlId(l, id);
        l->setAccessibleName(accessibleNameFromCaption(text));
        return l;
    };
    siteCountLabel_ = label(kSiteCountLabel, QStringLiteral("FTP Sites"));
    label(kSiteInfoLabel, QStringLiteral("Site Information"));
    label(kConnectionsLabel, QStringLiteral("Current Connections"));

    auto* frame = new QFrame(client_);
    setControlId(frame, kSiteInfoFrame);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setAccessibleName(QStringLiteral("Site Information"));
    // The frame is made after the labels and would otherwise cover them where they overlap.
    frame->lower();

    siteList_ = new QListWidget(client_);
    setControlId(siteList_, kSiteList);
    siteList_->setSelectionMode(QAbstractItemView::SingleSelection);
    siteList_->setUniformItemSizes(true); // one line of text each: a long list lays out at once
    siteList_->setAccessibleName(QStringLiteral("FTP Sites"));
    // Mouse events of an item view arrive at its viewport and key events at the list itself, so
    // eventFilter has to be installed on both.
    siteList_->viewport()->installEventFilter(this);
    siteList_->installEventFilter(this);
    connect(siteList_, &QListWidget::itemDoubleClicked, this, [this] {
        // The fields are loaded first, so that they show the double-clicked site when the
        // connection is opened.
        loadSelectedSite();
        openSiteConnection();
    });

    for (size_t i = 0; i < edits_.size(); ++i) {
        label(kFieldLabels[i], QString::fromLatin1(kFieldCaptions[i]));
        auto* edit = new QLineEdit(client_);
        setControlId(edit, kFieldEdits[i]);
        setTypingLimit(edit, kFieldLimits[i], kFieldEdits[i] == kPortEdit);
        edit->setAccessibleName(accessibleNameFromCaption(QString::fromLatin1(kFieldCaptions[i])));
        edit->installEventFilter(this);
        edits_[i] = edit;
    }
    // Masked text is drawn with character 42, the asterisk. Whether it is masked at all is decided
    // by applyPasswordMask.
    field(kPasswordEdit)->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    auto button = [this](int id, const QString& caption, void (SiteManagerWindow::*command)()) {
        auto* b = new QPushButton(caption, client_);
        setControlId(b, id);
        b->setAutoDefault(false);
        b->setAccessibleName(accessibleNameFromCaption(caption));
        b->installEventFilter(this);
        // The lambda drops the signal's checked argument. A call through a member pointer is still
        // virtual, so a subclass that overrides openSiteConnection gets the Go click.
        connect(b, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
        return b;
    };
    button(kClearButton, QStringLiteral("&Clear"), &SiteManagerWindow::clearSiteFields);
    button(kAnonButton, QStringLiteral("A&non."), &SiteManagerWindow::fillAnonymous);
    button(kSaveButton, QStringLiteral("&Save"), &SiteManagerWindow::saveSite);
    button(kGoButton, QStringLiteral("&Go"), &SiteManagerWindow::openSiteConnection);

    // Made after the buttons: the focus chain follows creation, and the connections list comes
    // last in the tab order (the window starts in the site list).
    buildConnectionsList();
    connectionsList_->setAccessibleName(QStringLiteral("Current Connections"));
    connectionsList_->installEventFilter(this);

    // Every control answers its tool tip when asked; the same text describes it to assistive
    // technology.
    for (QWidget* w : client_->findChildren<QWidget*>()) {
        const int id = controlIdOf(w);
        // The search also returns inner widgets such as viewports and scroll bars, which were
        // given no id.
        if (id == 0)
            continue;
        toolTips_->watch(w);
        w->setAccessibleDescription(toolTipText(id));
    }
}

// Returns null for an id that is not one of the six fields. Callers with a fixed field id use the
// result unchecked, while handleEnter relies on the null to tell other edits apart.
QLineEdit* SiteManagerWindow::field(int controlId) const {
    for (size_t i = 0; i < kFieldEdits.size(); ++i)
        if (kFieldEdits[i] == controlId)
            return edits_[i];
    return nullptr;
}

QSize SiteManagerWindow::minimumFrameSize() const {
    return scaledSize(QSize(kMainMinimumWidth, kMainMinimumHeight), scale_);
}

void SiteManagerWindow::applyMinimumSize() {
    // The frame, not the client area, stays at least the minimum size while the user drags.
    const QMargins m = frameMargins(this);
    const QSize frame = minimumFrameSize();
    // Qt's minimum size leaves out the window frame, so the margins come off: 306 x 331 with
    // margins of 4 left, right and below and 30 on top gives 298 x 297. The lower bound of 0 keeps
    // wide margins from giving a negative size.
    setMinimumSize(std::max(0, frame.width() - m.left() - m.right()),
                   std::max(0, frame.height() - m.top() - m.bottom()));
}

// Starts from the frame the window has now and replaces each edge on its own, so a stored edge
// that does not read as a number leaves just that edge at its present value.
void SiteManagerWindow::applyStoredPlacement() {
    const AppSettings& s = appState().settings;
    QRect r = restoredFrame(this);
    long long left = r.x(), top = r.y(), right = left + r.width(), bottom = top + r.height();
    if (auto v = leadingInt(s.windowLeft))
        left = *v;
    if (auto v = leadingInt(s.windowTop))
        top = *v;
    if (auto v = leadingInt(s.windowRight))
        right = *v;
    if (auto v = leadingInt(s.windowBottom))
        bottom = *v;
    // The rectangle of a settings file made without one is part of the table: at a font the
    // table cannot hold it grows with the rest. A stored rectangle is the user's own and stays.
    AppSettings defaults;
    applyDefaultSettings(defaults);
    // Grows the rectangle only if all four stored texts equal the defaults. Left and top stay as
    // they are, and the narrowing to int is reached only with those default edges.
    if (scale_ != 1.0 && s.windowLeft == defaults.windowLeft && s.windowTop == defaults.windowTop &&
        s.windowRight == defaults.windowRight && s.windowBottom == defaults.windowBottom) {
        const QRect grown = scaledRect(QRect(int(left), int(top), int(right - left),
                                             int(bottom - top)), scale_);
        right = grown.x() + grown.width();
        bottom = grown.y() + grown.height();
    }
    // A rectangle from a settings file must still give a window the user can see.
    std::vector<QRect> screens;
    // The primary screen goes in first because placeOnScreens falls back to the first entry; the
    // loop then skips it so that it is not listed twice.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.push_back(screen->availableGeometry());
    placeFrame(this, placeOnScreens(left, top, right, bottom, screens, minimumFrameSize()));
}

void SiteManagerWindow::layOut() {
    if (!laidOut)
        return;
    // A maximized or minimized window reports its restored rectangle here, so lastLeft and lastTop
    // never hold a maximized position.
    const QRect restored = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    lastLeft = restored.x();
    lastTop = restored.y();
    // The table works in unscaled units. At scale 1.25 a client area of 1000 x 750 is laid out as
    // 800 x 600, and each resulting rectangle is scaled up again.
    for (const auto& [id, rect] :
         mainLayout(unscaled(client_->width(), scale_), unscaled(client_->height(), scale_)))
        if (QWidget* w = findControl(client_, id))
            w->setGeometry(scaledRect(rect, scale_));
    client_->update();
}

// Says whether Enter was used up. A button is clicked through click(), so it runs the same command
// as the mouse would.
bool SiteManagerWindow::handleEnter(QObject* watched) {
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        button->click();
        return true;
    }
    if (watched == siteList_) {
        loadSelectedSite();
        return true;
    }
    if (watched == connectionsList_) {
        showFocusedConnection();
        return true;
    }
    // The field() test limits this to the six site information fields; any other line edit keeps
    // its own Enter.
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && field(controlIdOf(edit))) {
        openSiteConnection();
        return true;
    }
    return false;
}

bool SiteManagerWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == client_)
            layOut();
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Unlike Delete below, Enter is taken with any modifier. If handleEnter returns false, the
        // key goes on to the widget.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return handleEnter(watched);
        // Masking out the keypad flag lets the numeric keypad's Delete count too, while
        // Shift+Delete and Ctrl+Delete do not. In a text field the key falls through and edits as
        // usual.
        if (key->key() == Qt::Key_Delete &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (watched == siteList_) {
                deleteSelectedSite();
                return true;
            }
            if (watched == connectionsList_) {
                closeFocusedConnection();
                return true;
            }
        }
        break;
    }
    // The view has already selected the row on the press, so loadSelectedSite reads the clicked
    // name. The release is not used up and still reaches the list.
    case QEvent::MouseButtonRelease:
        // A click on a name loads it; moving the selection with the keys does not.
        // (The list is this window's focus widget even while the window is not active.)
        if (watched == siteList_->viewport() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            (siteList_->hasFocus() || focusWidget() == siteList_))
            loadSelectedSite();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void SiteManagerWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Repeated from the constructor because the real frame margins may be known only once the
    // window is shown.
    applyMinimumSize();
}

void SiteManagerWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    moveContainedConnections();
}

} // namespace tw::ui
