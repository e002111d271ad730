#include "app/single_instance.h"

#include <QDir>
#include <QStandardPaths>
#include <QWidget>

namespace tw::app {

namespace {

QString lockFileName(const QString& title) {
    QString name = title;
    for (QChar& c : name)
        if (c == u'/' || c == u'\\')
            c = u'_';
    return name + QStringLiteral(".lock");
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString& title, const QString& folder)
    : title_(title) {
    QString dir = folder.isEmpty()
                      ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                      : folder;
    if (dir.isEmpty())
        dir = QDir::tempPath();
    path_ = QDir(dir).filePath(lockFileName(title));
    lock_ = std::make_unique<QLockFile>(path_);
    // Only a dead owner makes the lock stale, never its age: an instance may run for days.
    lock_->setStaleLockTime(0);
}

bool SingleInstanceLock::acquire() {
    if (held_)
        return true;
    held_ = lock_->tryLock(0);
    // Only a lock that another live instance holds refuses the start; a folder where no lock
    // can be made at all leaves the test undecided, and the program runs.
    return held_ || lock_->error() != QLockFile::LockFailedError;
}

void SingleInstanceLock::release() {
    if (held_)
        lock_->unlock();
    held_ = false;
}

void SingleInstanceLock::followTitle(QWidget* window) {
    QObject::connect(window, &QWidget::windowTitleChanged, window, [this](const QString& title) {
        if (title != title_)
            release();
    });
}

} // namespace tw::app
