// The saved-site commands of the site manager window.
#include "ui/main/site_manager_window.h"

#include "core/settings_file.h"
#include "ui/common/app_state.h"
#include "ui/common/controls.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/main/main_ids.h"

#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

namespace tw::ui {

namespace {

// The edit must not be null; field() returns null for an id outside kFieldEdits, so pass only the
// six field ids.
std::string text(const QLineEdit* edit) { return fromQt(edit->text()); }

} // namespace

// Rebuilds the whole list from the stored sites, which drops the selection. Code that needs the
// selected name must read it before calling this.
void SiteManagerWindow::refreshSiteList() {
    siteList_->clear();
    // The list box keeps its names sorted without regard to case, equal names in list order.
    // Sorted once and added at once, a list of 100,000 sites fills as fast as a short one.
    QStringList names;
    for (const SiteEntry& e : appState().sites)
        names.append(toQt(e.name));
    // The stable sort is what keeps equal names in list order: "beta", "Alpha", "ALPHA" become
    // "Alpha", "ALPHA", "beta".
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    siteList_->addItems(names);
    const QString title = QStringLiteral("FTP Sites in list: %1").arg(siteList_->count());
    siteCountLabel_->setText(title);
    siteCountLabel_->setAccessibleName(title);
}

// The list holds only names, so the site is looked up again by its text. With nothing selected, or
// no site found under that name, the fields keep what they show.
void SiteManagerWindow::loadSelectedSite() {
    const QList<QListWidgetItem*> selected = siteList_->selectedItems();
    if (selected.isEmpty())
        return;
    const SiteEntry* e = appState().sites.findSite(fromQt(selected.first()->text()));
    if (!e)
        return;
    field(kNameEdit)->setText(toQt(e->name));
    field(kAddressEdit)->setText(toQt(e->address));
    field(kPortEdit)->setText(toQt(e->port));
    field(kLoginEdit)->setText(toQt(e->login));
    field(kPasswordEdit)->setText(toQt(e->password));
    field(kDefaultDirEdit)->setText(toQt(e->defaultDir));
}

// Updates the site of that name in place or appends a new one. With name and address both empty it
// only refreshes the list and writes nothing. As the lookup goes by name, saving a loaded site
// under a name not yet in the list adds a second site and leaves the first.
void SiteManagerWindow::saveSite() {
    std::string name = text(field(kNameEdit));
    const std::string address = text(field(kAddressEdit));
    if (name.empty() && address.empty()) {
        refreshSiteList();
        return;
    }
    if (name.empty()) {
        // Address "ftp.example.com" with port "21" gives the name "ftp.example.com:21". It is put
        // into the field too and stays there even if the question below is answered No.
        name = address + ":" + text(field(kPortEdit));
        field(kNameEdit)->setText(toQt(name));
    }
    SiteList& sites = appState().sites;
    SiteEntry* entry = sites.findSite(name);
    // Only a different address or port asks first; a changed login, password or directory
    // overwrites the site without a question.
    if (entry && (entry->address != address || entry->port != text(field(kPortEdit)))) {
        if (!askYesNo(this,
                      QStringLiteral("This name already exists in the list, but with a different "
                                     "address.  Are you sure you want to overwrite it?"),
                      QStringLiteral("Save Site?")))
            return;
    }
    if (!entry)
        entry = sites.appendSite();
    entry->name = name;
    entry->address = address;
    entry->port = text(field(kPortEdit));
    entry->login = text(field(kLoginEdit));
    entry->password = text(field(kPasswordEdit));
    entry->defaultDir = text(field(kDefaultDirEdit));
    refreshSiteList();
    saveSitesNow();
}

// A site is saved as soon as it changes: one added before a crash is not lost. The save at
// exit still writes everything.
void SiteManagerWindow::saveSitesNow() {
    // A failed save only shows the notice. The change stays in the list in memory.
    if (!saveAppSettings())
        showNotice(this, QString::fromLatin1(kSaveFailedText),
                   QString::fromLatin1(kSaveFailedCaption));
}

void SiteManagerWindow::deleteSelectedSite() {
    const QList<QListWidgetItem*> selected = siteList_->selectedItems();
    if (selected.isEmpty())
        return;
    // The name is copied before the question is shown, because the item pointer may not outlive a
    // list refresh while the message box runs. The site itself is looked up only after the answer.
    const std::string name = fromQt(selected.first()->text());
    if (!askYesNo(this, QStringLiteral("Are you sure you want to delete the selected site?"),
                  QStringLiteral("Confirm Site Delete")))
        return;
    SiteList& sites = appState().sites;
    SiteEntry* e = sites.findSite(name);
    // Remembered before the removal, since `e` must not be used afterwards. The list is refreshed
    // either way, but the file is written only if a site went.
    const bool removed = e != nullptr;
    if (removed)
        sites.removeSite(e);
    refreshSiteList();
    if (removed)
        saveSitesNow();
}

void SiteManagerWindow::fillAnonymous() {
    field(kLoginEdit)->setText(QStringLiteral("anonymous"));
    field(kPasswordEdit)->setText(toQt(appState().settings.emailAddress));
}

void SiteManagerWindow::clearSiteFields() {
    for (int id : {kNameEdit, kAddressEdit, kLoginEdit, kPasswordEdit, kDefaultDirEdit})
        field(id)->clear();
    // The port goes back to "21" instead of empty; the constructor calls this too, so a new window
    // starts with that port.
    field(kPortEdit)->setText(QStringLiteral("21"));
}

// Runs when the keeper reports found passwords, possibly after the user has edited the fields. It
// fills only an empty Password field, and only while name, address, port and login all still match
// the saved site: with the port changed from 21 to 2121 nothing is filled in.
void SiteManagerWindow::fillFoundPassword() {
    QLineEdit* password = field(kPasswordEdit);
    if (!password->text().isEmpty())
        return;
    const SiteEntry* e = appState().sites.findSite(text(field(kNameEdit)));
    if (e && e->address == text(field(kAddressEdit)) && e->port == text(field(kPortEdit)) &&
        e->login == text(field(kLoginEdit)))
        password->setText(toQt(e->password));
}

void SiteManagerWindow::showPasswordNote(const QString& note) {
    passwordNote_ = note;
    // A label of its own, wrapped: a status message is cut at the window's edge.
    if (!noteLabel_) {
        noteLabel_ = new QLabel(statusBar());
        // Plain text, so that characters such as < in a note are shown and not taken as markup.
        noteLabel_->setTextFormat(Qt::PlainText);
        noteLabel_->setWordWrap(true);
        statusBar()->addWidget(noteLabel_, 1);
    }
    noteLabel_->setText(note);
    statusBar()->setAccessibleName(note);
}

// The setting is text, and only exactly "1" shows the password; an empty or any other value masks
// it.
void SiteManagerWindow::applyPasswordMask() {
    QLineEdit* password = field(kPasswordEdit);
    password->setEchoMode(appState().settings.displayPasswords == "1" ? QLineEdit::Normal
                                                                       : QLineEdit::Password);
    password->update();
}

} // namespace tw::ui
