/*
 * Offers the embedded help page through the desktop's browser, working on an extracted copy, and
 * falls back to a modal text viewer. runHelpTopics goes through a replaceable handler whose
 * default is showHelpTopics. That function checks that the page exists, tries the browser, and
 * opens the viewer only when the try reports failure.
 */
#include "ui/dialogs/help_topics.h"

#include "ui/common/caption_fit.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/window_frame.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace tw::ui {

namespace {

const QString kHelpResource = QStringLiteral(":/help/index.html");

// The function-local static is built on first use, and the returned reference lets setHelpHandler
// replace it in place.
HelpHandler& helpHandler() {
    static HelpHandler handler = [](QWidget* over) { showHelpTopics(over); };
    return handler;
}

} // namespace

bool helpPageAvailable() {
    initResources();
    return QFile::exists(kHelpResource);
}

bool openHelpInBrowser() {
    // A browser cannot read the embedded page: give it a copy in the user's cache folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder + QStringLiteral("/help")))
        return false;
    const QString page = folder + QStringLiteral("/help/index.html");
    // QFile::copy refuses to overwrite, so without this removal a copy left by an earlier call
    // would make the next one fail.
    QFile::remove(page);
    if (!QFile::copy(kHelpResource, page))
        return false;
    // The copy takes over the read-only permissions of the resource; making it writable lets a
    // later call remove it where read-only files cannot be deleted.
    QFile::setPermissions(page, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void showHelpViewer(QWidget* parent) {
    QDialog viewer(parent);
    viewer.setWindowTitle(QString::fromLatin1(kHelpViewerTitle));
    viewer.setWindowIcon(resourceIcon(128));
    auto* layout = new QVBoxLayout(&viewer);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new QTextBrowser(&viewer);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    browser->setAccessibleName(QStringLiteral("Help text"));
    browser->setOpenLinks(false);
    browser->setSource(QUrl(QStringLiteral("qrc") + kHelpResource));
    layout->addWidget(browser);
    // As large as the windows' layout has grown for the font, and never beyond the screen
    // (its frame included): the page scrolls.
    const QSize wanted =
        scaledSize(QSize(560, 480), parent ? layoutScaleOf(parent->window()) : 1.0);
    const QScreen* screen =
        parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room =
        screen ? screen->availableGeometry().size().shrunkBy(frameMargins(&viewer)) : wanted;
    // boundedTo takes the smaller value of each dimension: a wanted 560x480 in a room of 1280x440
    // opens at 560x440.
    viewer.resize(wanted.boundedTo(room));
    viewer.exec();
}

void showHelpTopics(QWidget* parent) {
    if (!helpPageAvailable()) {
        showNotice(parent, QString::fromLatin1(kHelpMissingText),
                   QString::fromLatin1(kHelpViewerTitle));
        return;
    }
    if (!openHelpInBrowser())
        showHelpViewer(parent);
}

void setHelpHandler(HelpHandler handler) {
    // An empty handler restores the default, so the stored function is never empty and
    // runHelpTopics can call it unchecked; calling an empty std::function throws.
    helpHandler() = handler ? std::move(handler)
                            : HelpHandler([](QWidget* over) { showHelpTopics(over); });
}

void runHelpTopics(QWidget* over) {
    helpHandler()(over);
}

} // namespace tw::ui
