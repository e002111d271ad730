#pragma once
// The single-instance guard: a per-user lock named after the main window's title, held while the
// window carries that title. A second instance finds it held. The lock is a QLockFile in the
// user's runtime folder, so a crashed owner's lock counts as stale.
#include <QLockFile>
#include <QString>
#include <memory>

class QWidget;

namespace tw::app {

class SingleInstanceLock {
public:
    // folder: where the lock lives; empty for the user's runtime folder.
    explicit SingleInstanceLock(const QString& title, const QString& folder = QString());

    // False only when another live instance holds the lock; otherwise this one holds it from
    // then on (unless no lock can be made there at all: held() tells).
    bool acquire();
    void release();
    bool held() const { return held_; }

    // Holds the lock while the window's title is the lock's title and releases it for good when
    // the title changes (the window is closing down).
    void followTitle(QWidget* window);

    QString path() const { return path_; }

private:
    QString title_;
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

} // namespace tw::app
