/*
 * Builds the Settings dialog from a table of controls, fills it from AppSettings and writes the
 * edits back. The constructor creates, scales and places every table entry, and later code finds
 * the controls by numeric id instead of through members. The password place and transfer options
 * are optional: their setters show the values and keep the pointers, and storeSettings writes
 * through them. Closing runs through done() and closeEvent(), which use finishing_ to tell the
 * close box from the other ways out.
 */
#include "ui/dialogs/settings_dialog.h"

#include "ui/common/controls.h"
#include "ui/common/dialog_units.h"
#include "ui/common/caption_fit.h"
#include "ui/common/qt_text.h"
#include "ui/common/wrap_buttons.h"
#include "ui/dialogs/settings_values.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <array>

namespace tw::ui {

namespace {

// Selects the widget the constructor creates. Choice gets the password places as its items
// whatever its id, so a second choice control would need items of its own.
enum class Kind { Label, RightLabel, Edit, DigitsEdit, Check, WrappedCheck, Choice };

// One row of the table. The rectangle is relative to the dialog, not to the tab page, and is given
// before scaling. The limit is the typing limit of the two edit kinds; the other kinds ignore it.
struct PageControl {
    int id;
    Kind kind;
    const char* text;
    int page; // 0 General, 1 Connection
    QRect rect;
    int limit;
};

// The page controls, in placing order, at their pixel rectangles.
const std::array<PageControl, 25> kControls = {{
    {1014, Kind::RightLabel, "Email Address:", 0, {15, 40, 80, 19}, 0},
    {1005, Kind::Edit, "", 0, {98, 37, 210, 19}, 64},
    {1027, Kind::Check, "Display Passwords", 0, {30, 70, 280, 19}, 0},
    {1046, Kind::WrappedCheck,
     "Drag connection windows with main window if they are completely within the main window", 0,
     {30, 95, 280, 35}, 0},
    {1050, Kind::RightLabel, "Remember passwords:", 0, {15, 143, 110, 19}, 0},
    {1051, Kind::Choice, "", 0, {128, 140, 180, 22}, 0},
    {1015, Kind::RightLabel, "Upload From:", 1, {15, 40, 80, 19}, 0},
    {1006, Kind::Edit, "", 1, {98, 37, 210, 19}, 64},
    {1018, Kind::RightLabel, "Download To:", 1, {15, 65, 80, 19}, 0},
    {1007, Kind::Edit, "", 1, {98, 62, 210, 19}, 64},
    {1019, Kind::RightLabel, "Default number of connect attempts:", 1, {15, 94, 185, 19}, 0},
    {1008, Kind::DigitsEdit, "", 1, {203, 91, 60, 19}, 4},
    {1041, Kind::Check, "Use Proxy:", 1, {30, 120, 70, 19}, 0},
    {1043, Kind::Edit, "", 1, {102, 119, 90, 19}, 64},
    {1044, Kind::RightLabel, "Port:", 1, {194, 122, 30, 19}, 0},
    {1045, Kind::DigitsEdit, "", 1, {226, 119, 60, 19}, 6},
    {1016, Kind::RightLabel, "Disconnect after", 1, {15, 148, 90, 19}, 0},
    {1047, Kind::DigitsEdit, "", 1, {108, 145, 60, 19}, 4},
    {1017, Kind::Label, "minutes of idle time", 1, {171, 148, 110, 19}, 0},
    {1060, Kind::RightLabel, "Simultaneous transfers:", 1, {15, 176, 185, 19}, 0},
    {1061, Kind::DigitsEdit, "", 1, {203, 173, 60, 19}, 2},
    {1062, Kind::RightLabel, "Download limit (KiB/s, 0 for none):", 1, {15, 201, 185, 19}, 0},
    {1063, Kind::DigitsEdit, "", 1, {203, 198, 60, 19}, 8},
    {1064, Kind::RightLabel, "Upload limit (KiB/s, 0 for none):", 1, {15, 226, 185, 19}, 0},
    {1065, Kind::DigitsEdit, "", 1, {203, 223, 60, 19}, 8},
}};

// Which label names each edit field for assistive technology.
int labelFor(int editId) {
    // The proxy host is paired with its check box, as it has no label. Zero means that the control
    // keeps the name made from its own caption.
    switch (editId) {
    case 1005: return 1014;
    case 1006: return 1015;
    case 1007: return 1018;
    case 1008: return 1019;
    case 1043: return 1041;
    case 1045: return 1044;
    case 1047: return 1016;
    case 1051: return 1050;
    case 1061: return 1060;
    case 1063: return 1062;
    case 1065: return 1064;
    default: return 0;
    }
}

} // namespace

// The settings are held by reference and the lock by pointer, so both must outlive the dialog.
SettingsDialog::SettingsDialog(AppSettings& settings, std::mutex* settingsLock, QWidget* parent)
    : QDialog(parent), settings_(settings), settingsLock_(settingsLock) {
    setWindowTitle(QStringLiteral("Settings"));

    // First in the tab order; the page controls lie over it.
    tabs_ = new QTabWidget(this);
    setControlId(tabs_, kTabControl);
    // The pages stay empty and supply only the tabs and the frame. Their order must match
    // PageControl::page, which showTabPage compares with the current index.
    tabs_->addTab(new QWidget, QStringLiteral("General"));
    tabs_->addTab(new QWidget, QStringLiteral("Connection"));
    tabs_->setCurrentIndex(0);
    tabs_->setAccessibleName(QStringLiteral("Settings pages"));

    // Placement waits until every control exists, because captionScale derives a single factor
    // from all of them together.
    std::vector<std::pair<const QWidget*, QRect>> tabled;
    for (const PageControl& c : kControls) {
        QWidget* w = nullptr;
        const QString text = QString::fromLatin1(c.text);
        switch (c.kind) {
        case Kind::Label:
        case Kind::RightLabel: {
            auto* label = new QLabel(text, this);
            label->setAlignment(c.kind == Kind::RightLabel ? Qt::AlignRight | Qt::AlignTop
                                                           : Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case Kind::Edit:
        case Kind::DigitsEdit: {
            auto* e = new QLineEdit(this);
            setTypingLimit(e, c.limit, c.kind == Kind::DigitsEdit);
            w = e;
            break;
        }
        case Kind::Check:
            w = new QCheckBox(text, this);
            break;
        case Kind::WrappedCheck:
            w = new WrapCheckBox(text, this);
            break;
        case Kind::Choice: {
            auto* box = new QComboBox(this);
            // In PasswordPlace order.
            box->addItems({QStringLiteral("In the desktop keyring"),
                           QStringLiteral("In the settings file"),
                           QStringLiteral("Never (always ask)")});
            w = box;
            break;
        }
        }
        setControlId(w, c.id);
        w->setAccessibleName(accessibleNameFromCaption(text));
        tabled.emplace_back(w, c.rect);
    }
    // The page controls stand at their tabled pixels, grown where the font needs more room;
    // the tab control, the buttons and the dialog grow where the font's dialog units would
    // leave them short of those.
    scale_ = captionScale(tabled);
    // Unites the rectangles of both pages, so the dialog keeps one size whichever page is shown.
    QRect pages;
    for (const auto& [w, rect] : tabled) {
        const_cast<QWidget*>(w)->setGeometry(scaledRect(rect, scale_));
        pages |= scaledRect(rect, scale_);
    }
    const DialogBaseUnits base = dialogBaseUnits(font());
    const int gap = scaledRect(QRect(0, 0, 10, 8), scale_).width();
    QRect tabRect = dialogUnitsToPixels(base, QRect(7, 7, 208, 130));
    // With unscaled rectangles the rightmost pixel is 30 + 280 - 1 = 309 and the lowest 223 + 19 -
    // 1 = 241. A gap of 10 then makes the tab control reach at least 319 across and 251 down.
    tabRect.setRight(std::max(tabRect.right(), pages.right() + gap));
    tabRect.setBottom(std::max(tabRect.bottom(), pages.bottom() + gap));
    QRect okRect = dialogUnitsToPixels(base, QRect(111, 144, 50, 14));
    QRect cancelRect = dialogUnitsToPixels(base, QRect(165, 144, 50, 14));
    // The buttons start at least 8 pixels below the tab control's bottom edge. Both move by the
    // same amount, which keeps their spacing, and they move right only when the tab control
    // extends past Cancel.
    const int buttonsTop = std::max(okRect.top(), tabRect.bottom() + 8);
    const int shiftRight = std::max(0, tabRect.right() - cancelRect.right());
    okRect.translate(shiftRight, buttonsTop - okRect.top());
    cancelRect.translate(shiftRight, buttonsTop - cancelRect.top());
    const QSize dluSize = dialogUnitsToPixels(base, QSize(222, 165));
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. Adding the tab
    // control's left and top repeats those margins on the opposite sides.
    setFixedSize(std::max(dluSize.width(), tabRect.right() + 1 + tabRect.left()),
                 std::max(dluSize.height(), cancelRect.bottom() + 1 + tabRect.top()));

    tabs_->setGeometry(tabRect);

    // A second pass, since a label can be found by id only after all controls exist. The proxy
    // names set below must come after it, or this loop would overwrite them.
    for (const PageControl& c : kControls)
        if (int label = labelFor(c.id))
            if (QWidget* named = findControl(this, label))
                findControl(this, c.id)->setAccessibleName(
                    accessibleNameFromCaption(named->accessibleName()));
    // The proxy fields stand beside the check box and a bare "Port:": say whose they are.
    findControl(this, 1043)->setAccessibleName(QStringLiteral("Proxy Host"));
    findControl(this, 1045)->setAccessibleName(QStringLiteral("Proxy Port"));
    findControl(this, 1047)->setAccessibleDescription(QStringLiteral("minutes of idle time"));
    // clicked comes only from the user, not from setChecked(), so the constructor calls
    // updateProxyFields() itself after loading the value.
    connect(check(1041), &QCheckBox::clicked, this, [this] { updateProxyFields(); });

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    setControlId(ok, 1);
    ok->setDefault(true);
    ok->setGeometry(okRect);
    ok->setAccessibleName(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    setControlId(cancel, 2);
    cancel->setGeometry(cancelRect);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    connect(ok, &QPushButton::clicked, this, [this] {
        // Stored before accept(), so the new values are in place when the caller learns of the
        // result.
        storeSettings();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The controls of the two pages overlap, so one group has to be hidden before the dialog first
    // appears.
    showTabPage();
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { showTabPage(); });

    // Fill the controls from the settings.
    SettingsFields f;
    // Only the copy into f is made under the lock; the widgets are filled after it is released.
    if (settingsLock_) {
        std::lock_guard lock(*settingsLock_);
        f = settingsFieldsFrom(settings_);
    } else {
        f = settingsFieldsFrom(settings_);
    }
    edit(1005)->setText(toQt(f.emailAddress));
    edit(1006)->setText(toQt(f.uploadFromDir));
    edit(1007)->setText(toQt(f.downloadToDir));
    edit(1008)->setText(toQt(f.connectAttempts));
    check(1027)->setChecked(f.displayPasswords);
    check(1041)->setChecked(f.useProxy);
    updateProxyFields();
    edit(1043)->setText(toQt(f.proxyHost));
    edit(1045)->setText(toQt(f.proxyPort));
    check(1046)->setChecked(f.dragWithMainWindow);
    edit(1047)->setText(toQt(f.idleMinutes));
    edit(1005)->setFocus();
}

// Callers use the result unchecked, so the id must belong to a control in the table of the
// matching kind.
QLineEdit* SettingsDialog::edit(int id) const { return findControl<QLineEdit>(this, id); }
QCheckBox* SettingsDialog::check(int id) const { return findControl<QCheckBox>(this, id); }

QComboBox* SettingsDialog::passwordChoice() const {
    return findControl<QComboBox>(this, kPasswordPlaceControl);
}

// The pointer is kept for storeSettings, so the target must stay valid until then; null detaches
// it. The combo box index is the enum's value, so the item order in the constructor and
// PasswordPlace must change together.
void SettingsDialog::setPasswordPlace(PasswordPlace* place) {
    passwordPlace_ = place;
    if (place)
        passwordChoice()->setCurrentIndex(static_cast<int>(*place));
}

// As with the password place, the target must stay valid until the settings are stored. With null,
// the three fields keep their text but storeSettings ignores them.
void SettingsDialog::setTransferOptions(TransferOptions* options) {
    transferOptions_ = options;
    if (!options)
        return;
    edit(kSimultaneousControl)->setText(QString::number(options->simultaneous));
    edit(kDownloadLimitControl)->setText(QString::number(options->downloadKiBs));
    edit(kUploadLimitControl)->setText(QString::number(options->uploadKiBs));
}

// Hides everything before showing the current page's group, so controls of both pages are not
// visible over each other during the switch.
void SettingsDialog::showTabPage() {
    const int page = tabs_->currentIndex();
    for (const PageControl& c : kControls)
        findControl(this, c.id)->hide();
    for (const PageControl& c : kControls)
        if (c.page == page)
            findControl(this, c.id)->show();
}

// The fields are only disabled, not cleared: storeSettings still reads them, so the proxy host and
// port survive while the proxy is switched off.
void SettingsDialog::updateProxyFields() {
    const bool on = check(1041)->isChecked();
    edit(1043)->setEnabled(on);
    edit(1045)->setEnabled(on);
}

// Gathers the widgets' values first and takes the lock only for the final write into the settings,
// where storeSettingsFields normalises them. The lock covers settings_ alone.
void SettingsDialog::storeSettings() {
    SettingsFields f;
    f.emailAddress = fromQt(edit(1005)->text());
    f.uploadFromDir = fromQt(edit(1006)->text());
    f.downloadToDir = fromQt(edit(1007)->text());
    f.connectAttempts = fromQt(edit(1008)->text());
    f.displayPasswords = check(1027)->isChecked();
    f.useProxy = check(1041)->isChecked();
    f.proxyHost = fromQt(edit(1043)->text());
    f.proxyPort = fromQt(edit(1045)->text());
    f.idleMinutes = fromQt(edit(1047)->text());
    f.dragWithMainWindow = check(1046)->isChecked();
    if (passwordPlace_)
        *passwordPlace_ = static_cast<PasswordPlace>(passwordChoice()->currentIndex());
    if (transferOptions_) {
        // Out of range is held to it; an empty or unreadable field keeps what was there.
        TransferOptions& o = *transferOptions_;
        // The current value is passed as the fallback. The lower bound is 1 here but 0 for the two
        // limits, whose captions define 0 as no limit.
        o.simultaneous = static_cast<int>(TransferOptions::fieldValue(
            fromQt(edit(kSimultaneousControl)->text()), 1, TransferOptions::kMaxSimultaneous,
            o.simultaneous));
        o.downloadKiBs = static_cast<uint32_t>(TransferOptions::fieldValue(
            fromQt(edit(kDownloadLimitControl)->text()), 0, TransferOptions::kMaxLimitKiBs,
            o.downloadKiBs));
        o.uploadKiBs = static_cast<uint32_t>(TransferOptions::fieldValue(
            fromQt(edit(kUploadLimitControl)->text()), 0, TransferOptions::kMaxLimitKiBs,
            o.uploadKiBs));
    }
    if (settingsLock_) {
        std::lock_guard lock(*settingsLock_);
        storeSettingsFields(f, settings_);
    } else {
        storeSettingsFields(f, settings_);
    }
}

void SettingsDialog::done(int result) {
    // Closing that follows OK, Cancel or Escape is not the close box.
    finishing_ = true;
    // QDialog::done() can itself close the window and so reach closeEvent(); without the flag,
    // Cancel and Escape could then store the edits. It is cleared afterwards so that the close box
    // works if the dialog is shown again.
    QDialog::done(result);
    finishing_ = false;
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // The close box keeps the edits, like OK, and ends with the cancel result.
    if (!finishing_ && isVisible())
        storeSettings();
    // For a visible dialog the base class calls reject(), which leads to done() and sets
    // finishing_, so a nested close event does not store a second time. The edits are stored
    // before this because the dialog is still visible then.
    QDialog::closeEvent(event);
}

} // namespace tw::ui
