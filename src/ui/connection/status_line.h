#pragma once
// The one-line sunken status text at the bottom of the connection window, with the padlock
// that tells whether the connection is encrypted at its right end. The padlock lives inside
// the status line's own rectangle, so the window's tabled layout stays as it is; while it
// shows, the text gives way to it.
#include <QLabel>
#include <string>

namespace tw::ui {

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void setStatus(const std::string& text);
    std::string status() const { return status_; }

    // Closed padlock for TLS, open for clear; its accessible name and tool tip say which.
    void setSecurity(bool encrypted, const std::string& detail);
    void setPadlockShown(bool shown);
    QLabel* padlock() const { return padlock_; }
    bool encrypted() const { return encrypted_; }
    // What the padlock says: "Encrypted connection (TLS): <detail>" or "Not encrypted".
    QString securityText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePadlock();

    std::string status_;
    QLabel* padlock_ = nullptr;
    bool encrypted_ = false;
    std::string detail_;
};

} // namespace tw::ui
