#pragma once
// The one-line sunken status text at the bottom of the connection window, with the padlock
// that tells whether the connection is encrypted at its right end. The padlock lives inside
// the status line's own rectangle, so the window's tabled layout stays as it is; while it
// shows, the text gives way to it.
#include "engine/connection_view.h"
#include <QLabel>
#include <QStringList>
#include <string>

class QProgressBar;

namespace tw::ui {

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void setStatus(const std::string& text);
    std::string status() const { return status_; }

    // Closed padlock for TLS and SSH, open for clear; its accessible name and tool tip say which.
    void setSecurity(bool encrypted, const std::string& detail);
    void setPadlockShown(bool shown);
    QLabel* padlock() const { return padlock_; }
    bool encrypted() const { return encrypted_; }
    // What the padlock says: "Encrypted connection (TLS): <detail>" or "Not encrypted"; for a
    // detail that names SSH first, "Encrypted connection (SSH): <detail>".
    QString securityText() const;

    // The running transfer's bar, left of the padlock: its percent, busy while the size is
    // unknown, hidden when no transfer runs. It reads barText (its format; the parts at the
    // end give way when the bar is too narrow for all of them); tool tip and accessible
    // description give bytes done of total, the rate and the time left.
    void setTransfer(const engine::TransferProgress& progress);
    QProgressBar* progressBar() const { return bar_; }
    // "1.5 MiB of 3.0 MiB, 120.0 KiB/s, 0:13 left"; without a total: "1.5 MiB, 120.0 KiB/s".
    static QString transferText(const engine::TransferProgress& progress);
    // What the bar shows, in parts: "45%", "1.5 MiB/s", "0:03 left" (joined by " · "); without
    // a total the bytes done come first in place of the percent. No rate yet: no rate and no
    // time left.
    static QStringList barTextParts(const engine::TransferProgress& progress);
    static QString barText(const engine::TransferProgress& progress);
    // The bar's value: 0..100, -1 when busy (no size), -2 when no transfer runs.
    static int percentOf(const engine::TransferProgress& progress);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePadlock(); // and the bar

    std::string status_;
    QLabel* padlock_ = nullptr;
    QProgressBar* bar_ = nullptr;
    bool encrypted_ = false;
    std::string detail_;
};

} // namespace tw::ui
