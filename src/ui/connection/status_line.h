#pragma once
// The one-line sunken status text at the bottom of the connection window.
#include <QLabel>
#include <string>

namespace tw::ui {

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void setStatus(const std::string& text);
    std::string status() const { return status_; }

private:
    std::string status_;
};

} // namespace tw::ui
